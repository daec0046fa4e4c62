/*
 * Vets what a relay grants for a transfer, by its text alone: nothing is looked up, sent or kept.
 * checkUploadSlot runs checkURL first, then looks at the method and at each header through the
 * small helpers. The first thing out of line ends the check with the same invalidResponse error,
 * so a caller that gets control back may use the whole grant.
 */
#include "sync/RelayFileGrant.h"

#include "relay/RoomConnectionError.h"

#include <QStringList>

namespace RelayFileGrant {

namespace {

// ASCII ranges are spelled out because Qt's own letter test would also accept characters such as
// "é".
bool isTokenCharacter(QChar c) {
    const char16_t u = c.unicode();
    if ((u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z'))
        return true;
    // Colon and space are missing from the set, so a name cannot end early inside its header line.
    return QStringView(u"!#$%&'*+-.^_`|~").contains(c);
}

bool isHeaderName(const QString& name) {
    if (name.isEmpty())
        return false;
    for (const QChar c : name) {
        if (!isTokenCharacter(c))
            return false;
    }
    return true;
}

bool isOwnedByHttp(const QString& name) {
    static const QStringList owned{QStringLiteral("host"), QStringLiteral("cookie"),
                                   QStringLiteral("connection"), QStringLiteral("content-length"),
                                   QStringLiteral("transfer-encoding")};
    // Header names ignore case, and the list is in lower case: "Content-Length" has to match
    // "content-length".
    const QString lower = name.toLower();
    return owned.contains(lower) || lower.startsWith(QStringLiteral("proxy-"));
}

// A line break inside a value would start a new header line of the relay's choosing.
bool hasLineBreakOrNul(const QString& text) {
    return text.contains(u'\r') || text.contains(u'\n') || text.contains(QChar(u'\0'));
}

} // namespace

void checkURL(const QUrl& url, const QUrl& relayURL) {
    const QString scheme = url.scheme();
    const bool testRelay = relayURL.scheme() == QLatin1StringView("ws");
    const bool schemeAllowed =
        scheme == QLatin1StringView("https") || (testRelay && scheme == QLatin1StringView("http"));
    if (!url.isValid() || !schemeAllowed || url.host().isEmpty() || !url.userInfo().isEmpty())
        throw RoomConnectionError::invalidResponse();
}

void checkUploadSlot(const UploadDescriptor& slot, const QUrl& relayURL) {
    checkURL(slot.url, relayURL);
    // The comparison is case-sensitive, so "put" is refused.
    if (slot.method != QLatin1StringView("PUT") && slot.method != QLatin1StringView("POST"))
        throw RoomConnectionError::invalidResponse();
    if (!slot.headers)
        return;
    for (auto header = slot.headers->cbegin(); header != slot.headers->cend(); ++header) {
        if (!isHeaderName(header.key()) || isOwnedByHttp(header.key()) || hasLineBreakOrNul(header.value()))
            throw RoomConnectionError::invalidResponse();
    }
}

} // namespace RelayFileGrant
