#include "relay/ServiceEndpoints.h"

#include "platform/Log.h"

#include <QHostAddress>
#include <QStringList>

namespace {

const QString relayDefault = QStringLiteral("wss://relay.pellaro.invalid");
const QString serviceDefault = QStringLiteral("https://pellaro.invalid");
const char* const relayVariable = "PELLARO_RELAY_URL";
const char* const serviceVariable = "PELLARO_SERVICE_URL";

// An endpoint is a scheme, a host and an optional port: anything more (user info, a path, a query, a
// fragment) would change where the relay connection and the update checker append their own paths.
bool isBareEndpoint(const QUrl& url, const QStringList& schemes) {
    return url.isValid() && schemes.contains(url.scheme()) && !url.host().isEmpty() &&
           url.userInfo().isEmpty() && url.path().isEmpty() && !url.hasQuery() && !url.hasFragment() &&
           url.port() != 0;
}

bool isLoopbackHost(const QString& host) {
    if (host.compare(QLatin1StringView("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// Cleartext is for a relay on this machine only (tests, a developer's own relay): anyone on the path
// of a ws:// link elsewhere could inject deletions or a reset snapshot.
bool isAcceptedScheme(const QUrl& url) {
    return url.scheme() != QLatin1StringView("ws") || isLoopbackHost(url.host());
}

QUrl endpoint(const char* variable, const QString& fallback, const QStringList& schemes,
              const char* expectation) {
    const QString text = qEnvironmentVariable(variable);
    if (text.isEmpty())
        return QUrl(fallback);
    const QUrl url(text, QUrl::StrictMode);
    if (isBareEndpoint(url, schemes) && isAcceptedScheme(url))
        return url;
    // The value itself stays out of the log: it may carry credentials someone pasted into it.
    qCWarning(logApplication, "Ignoring %s: expected %s with a host and an optional port only", variable,
              expectation);
    return QUrl(fallback);
}

} // namespace

QUrl defaultRelayURL() {
    static const QUrl url =
        endpoint(relayVariable, relayDefault, {QStringLiteral("ws"), QStringLiteral("wss")},
                 "wss://, or ws:// to a loopback host,");
    return url;
}

QUrl defaultServiceBaseURL() {
    static const QUrl url = endpoint(serviceVariable, serviceDefault, {QStringLiteral("https")}, "https://");
    return url;
}
