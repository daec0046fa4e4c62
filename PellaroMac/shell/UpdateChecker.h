#pragma once

#include "platform/Timestamp.h"
#include "platform/UserDefaults.h"
#include "shell/PellaroRelease.h"

#include <QPointer>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class QNetworkAccessManager;
class QNetworkReply;

// Asks the product web endpoint at most once a day for the latest release and tells its owner
// whether that release is newer than this build. Nothing is downloaded or installed.
class UpdateChecker final {
public:
    static inline const QString lastUpdateCheckKey = QStringLiteral("lastUpdateCheck");
    static constexpr double checkIntervalSeconds = 86'400;
    static constexpr qint64 maximumManifestBytes = 64 * 1024;
    static constexpr int requestTimeoutMilliseconds = 15'000;

    explicit UpdateChecker(UserDefaults defaults = UserDefaults::standard());
    ~UpdateChecker();
    UpdateChecker(const UpdateChecker&) = delete;
    UpdateChecker& operator=(const UpdateChecker&) = delete;

    // Told the outcome of every check that gets as far as a decision: the newer release, or none.
    std::function<void(const std::optional<PellaroRelease>&)> onReleaseChange;

    // defaultServiceBaseURL() with /downloads/mac/latest.json.
    const QUrl& manifestURL() const { return m_manifestURL; }

    // Starts a check when one is due and none is running; returns at once.
    void checkForUpdatesIfNeeded();
    // Due unless the endpoint last answered less than a day before now. A stored time later than now
    // (a clock set back) counts as due, so a wrong clock cannot silence the check.
    bool isCheckDue(Timestamp now) const;

    // One check: the newer release or none. Throws UpdateCheckError for a transport failure (nothing
    // written), an unreadable manifest or a download URL that is not https (both written).
    QCoro::Task<std::optional<PellaroRelease>> check();

    // This build's number; the text given to the build, read as buildNumber() reads it.
    static qint64 currentBuild();
    // An optional sign and decimal digits only, within 64 bits; anything else is 0.
    static qint64 buildNumber(QStringView text);

private:
    QUrl m_manifestURL;
    UserDefaults m_defaults;
    std::unique_ptr<QNetworkAccessManager> m_network;
    QPointer<QNetworkReply> m_reply;
    // Cleared by the destructor, so a check resumed by the abort there touches nothing of ours.
    std::shared_ptr<bool> m_alive;
};
