#include "shell/UpdateChecker.h"

#include "relay/ServiceEndpoints.h"
#include "shell/UpdateCheckError.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <qcoro/qcoronetworkreply.h>

namespace {

QUrl makeManifestURL() {
    QUrl url = defaultServiceBaseURL();
    url.setPath(QStringLiteral("/downloads/mac/latest.json"));
    return url;
}

// Runs one check and drops its outcome: what matters reached the owner through onReleaseChange.
QCoro::Task<> runDetached(UpdateChecker* checker) {
    try {
        co_await checker->check();
    } catch (const UpdateCheckError&) {
    }
}

} // namespace

UpdateChecker::UpdateChecker(UserDefaults defaults)
    : m_manifestURL(makeManifestURL()), m_defaults(std::move(defaults)),
      m_network(std::make_unique<QNetworkAccessManager>()), m_alive(std::make_shared<bool>(true)) {}

UpdateChecker::~UpdateChecker() {
    *m_alive = false;
    // A reply deleted unfinished would leave its check suspended for ever; aborting finishes it.
    if (m_reply)
        m_reply->abort();
}

bool UpdateChecker::isCheckDue(Timestamp now) const {
    const std::optional<Timestamp> last = m_defaults.dateValue(lastUpdateCheckKey);
    if (!last)
        return true;
    const double elapsed = now.secondsSince(*last);
    return elapsed < 0 || elapsed >= checkIntervalSeconds;
}

void UpdateChecker::checkForUpdatesIfNeeded() {
    if (m_reply || !isCheckDue(Timestamp::now()))
        return;
    runDetached(this);
}

QCoro::Task<std::optional<PellaroRelease>> UpdateChecker::check() {
    QNetworkRequest request(m_manifestURL);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferNetwork);
    request.setTransferTimeout(requestTimeoutMilliseconds);
    QNetworkReply* reply = m_network->get(request);
    m_reply = reply;

    // The body is kept only up to the cap; a longer one is cut off at once instead of read whole.
    QByteArray body;
    bool tooLarge = false;
    const auto take = [reply, &body, &tooLarge] {
        body += reply->read(maximumManifestBytes + 1 - body.size());
        if (body.size() > maximumManifestBytes && !tooLarge) {
            tooLarge = true;
            reply->abort();
        }
    };
    QObject::connect(reply, &QNetworkReply::readyRead, reply, take);

    const std::shared_ptr<bool> alive = m_alive;
    co_await reply;
    if (!*alive) {
        reply->deleteLater();
        co_return std::nullopt;
    }
    if (!tooLarge)
        take();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    reply->deleteLater();
    m_reply = nullptr;

    // An answer has a status code, whatever Qt reports as its error; no status means no answer.
    if (!status.isValid())
        throw UpdateCheckError(UpdateCheckError::Kind::transport);
    m_defaults.setDate(lastUpdateCheckKey, Timestamp::now());
    const int code = status.toInt();
    if (code < 200 || code > 299)
        co_return std::nullopt;

    const std::optional<PellaroRelease> release = tooLarge ? std::nullopt : PellaroRelease::fromJson(body);
    if (!release)
        throw UpdateCheckError(UpdateCheckError::Kind::unreadableManifest);
    if (release->downloadURL.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0)
        throw UpdateCheckError(UpdateCheckError::Kind::insecureDownload);

    const std::optional<PellaroRelease> newer =
        currentBuild() < release->build ? release : std::optional<PellaroRelease>();
    if (onReleaseChange)
        onReleaseChange(newer);
    co_return newer;
}

qint64 UpdateChecker::currentBuild() {
    return buildNumber(QStringLiteral(PELLARO_BUILD_NUMBER));
}

qint64 UpdateChecker::buildNumber(QStringView text) {
    QStringView digits = text;
    if (digits.startsWith(u'+') || digits.startsWith(u'-'))
        digits = digits.mid(1);
    if (digits.isEmpty())
        return 0;
    for (const QChar c : digits) {
        if (c < u'0' || c > u'9')
            return 0;
    }
    // toLongLong() itself would take white space and other forms; only the digits checked above
    // reach it, and a value beyond 64 bits fails it.
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    return ok ? value : 0;
}
