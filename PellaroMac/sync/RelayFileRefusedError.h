#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

// The relay's file host refused a transfer for good: a 4xx answer other than 408 and 429. Asking
// again gets the same answer, so the item it belongs to ends there instead of being retried.
class RelayFileRefusedError final : public std::exception {
public:
    // The text of the failure as the user sees it ("Clipboard file upload failed.") and the status.
    RelayFileRefusedError(QString text, int status);

    int status() const { return m_status; }
    const QString& localizedDescription() const { return m_text; }
    const char* what() const noexcept override { return m_what.constData(); }

    // Whether an HTTP status is such a refusal.
    static bool isRefusal(int status) {
        return status >= 400 && status <= 499 && status != 408 && status != 429;
    }

private:
    QString m_text;
    int m_status;
    QByteArray m_what;
};
