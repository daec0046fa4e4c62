#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

// Another application on the test display, played by pellaro-test-clipboard-owner: a window with the
// WM_CLASS, _NET_WM_PID and properties of its arguments that activates itself and takes the clipboard
// on request. Every wait keeps our event loop turning, so the program can read from us meanwhile.
class ClipboardOwnerProcess final {
public:
    explicit ClipboardOwnerProcess(const QStringList& arguments);
    ~ClipboardOwnerProcess();
    ClipboardOwnerProcess(const ClipboardOwnerProcess&) = delete;
    ClipboardOwnerProcess& operator=(const ClipboardOwnerProcess&) = delete;

    // Whether its window is up; window() is its id then.
    bool isReady() const { return m_window != 0; }
    quint32 window() const { return m_window; }
    qint64 processId() const { return m_process.processId(); }

    // Asks the window manager to activate its window; true once the window manager reports it active.
    bool activate();
    // Takes the CLIPBOARD selection with the targets it offers.
    bool own();
    // The same, but waits for the answer without turning our event loop, so Qt has not yet heard of
    // the new owner when this returns.
    bool ownWithoutEvents();
    // Ends the program and waits for it.
    void quit();

private:
    bool runCommand(const QByteArray& command, const QByteArray& expected);
    QByteArray readLine();

    QProcess m_process;
    quint32 m_window = 0;
};

namespace TestSupport {
// Places one type on the clipboard through xclip, which keeps serving it in the background.
bool copyWithXclip(const QString& type, const QByteArray& data);
// One type of the clipboard as xclip reads it; "TARGETS" lists the types.
QByteArray readWithXclip(const QString& type);
} // namespace TestSupport
