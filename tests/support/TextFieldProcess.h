#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>

// An application with one text field on the test display, played by pellaro-test-text-field. Every
// wait keeps our event loop turning.
class TextFieldProcess final {
public:
    explicit TextFieldProcess(const QString& title);
    ~TextFieldProcess();
    TextFieldProcess(const TextFieldProcess&) = delete;
    TextFieldProcess& operator=(const TextFieldProcess&) = delete;

    bool isReady() const { return m_window != 0; }
    quint32 window() const { return m_window; }

    // Asks the window manager to activate the window; true once it is the active window.
    bool activate();
    // From now on the program takes the activation back whenever the other window becomes active.
    bool guardAgainst(quint32 otherWindow);
    // The field's text as last reported (reads what has arrived so far).
    QString text();

private:
    bool runCommand(const QByteArray& command, const QByteArray& expected);
    // The next line that is not a report of the field's text.
    QByteArray readAnswer();
    void readReports();

    QProcess m_process;
    quint32 m_window = 0;
    QString m_text;
    QList<QByteArray> m_answers;
};
