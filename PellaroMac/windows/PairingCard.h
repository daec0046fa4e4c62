#pragma once

#include "sync/ClipboardSyncCoordinator.h"

#include <QString>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <optional>

class PairingQRView;
class QLabel;
class QPushButton;
class SymbolLabel;

// Pairs this computer with the user's other devices: the sync code as text and, as a QR code, the
// pairing URL that carries it; buttons to copy the code and to ask for a new one; a link to type a
// code from another device; the sync status and the LAN server's endpoint; and a warning over all of
// it while the code was typed by hand. It holds no state of its own: the settings page hands it the
// model's values, and its buttons call the page's closures.
class PairingCard final : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString codeText READ codeText)
    Q_PROPERTY(QString copyButtonTitle READ copyButtonTitle)
    Q_PROPERTY(bool showsLegacyWarning READ showsLegacyWarning)
    Q_PROPERTY(QString statusText READ statusText)
    Q_PROPERTY(QString statusSymbolName READ statusSymbolName)
    Q_PROPERTY(QString statusColorRole READ statusColorRole)
    Q_PROPERTY(QString localServerText READ localServerText)

public:
    using Status = ClipboardSyncCoordinator::Status;
    using LocalServerInfo = ClipboardSyncCoordinator::LocalServerInfo;

    struct Values {
        QString code = {};
        std::optional<QUrl> pairingURL = std::nullopt;
        Status status = {};
        std::optional<LocalServerInfo> localServerInfo = std::nullopt;
        bool isLegacyCode = false;
        bool didCopyCode = false;

        bool operator==(const Values&) const = default;
    };

    explicit PairingCard(QWidget* parent = nullptr);

    std::function<void()> onCopy;
    std::function<void()> onRegenerate;
    std::function<void()> onEnterCode;

    // Redraws only the parts whose values changed.
    void setValues(const Values& values);
    const Values& values() const { return m_values; }

    static QString statusSymbolName(const Status& status);
    static QString statusColorRole(const Status& status);
    // "Local LAN Server: <address>:<port>"; none without a port or an address.
    static std::optional<QString> localServerLine(const std::optional<LocalServerInfo>& info);

    QString codeText() const;
    QString copyButtonTitle() const;
    bool showsLegacyWarning() const;
    QString statusText() const;
    QString statusSymbolName() const;
    QString statusColorRole() const;
    // Empty while the line is hidden.
    QString localServerText() const;

    QPushButton* copyButton() const { return m_copyButton; }
    QPushButton* regenerateButton() const { return m_regenerateButton; }
    QPushButton* saferCodeButton() const { return m_saferCodeButton; }
    QPushButton* enterCodeButton() const { return m_enterCodeButton; }
    PairingQRView* qrView() const { return m_qrView; }

private:
    void apply(const Values& values, bool force);
    static void run(const std::function<void()>& action);

    Values m_values;
    QWidget* m_warning;
    QPushButton* m_saferCodeButton;
    QLabel* m_code;
    QPushButton* m_copyButton;
    QPushButton* m_regenerateButton;
    QPushButton* m_enterCodeButton;
    SymbolLabel* m_status;
    SymbolLabel* m_localServer;
    PairingQRView* m_qrView;
};
