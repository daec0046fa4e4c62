#pragma once

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

class QWidget;

// An alert that shows an optional text while it is present: a window-modal message box over one
// window of ours, in plain text (the text can come from outside: a relay's message, a file name).
// While the window is hidden, the alert waits for it to show. Any way the box ends (its button, the
// window closing under it) clears the text through the setter. Call refresh() whenever the text
// changes.
class OptionalTextAlert final : public QObject {
    Q_OBJECT
public:
    using TextProvider = std::function<std::optional<QString>()>;
    using ClearHandler = std::function<void()>;

    OptionalTextAlert(QWidget* window, QString title, TextProvider textProvider, ClearHandler clearHandler);
    ~OptionalTextAlert() override;

    // Shows, updates or takes down the box to match the text.
    void refresh();

    // The box while it is up; null otherwise.
    QMessageBox* box() const { return m_box; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void dismissed();

    QWidget* m_window;
    QString m_title;
    TextProvider m_textProvider;
    ClearHandler m_clearHandler;
    QPointer<QMessageBox> m_box;
    bool m_closingByRefresh = false;
};
