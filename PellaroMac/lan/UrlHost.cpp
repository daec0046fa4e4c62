/*
 * Checks the text by splitting it at the closing bracket or, without brackets, at the first colon,
 * then testing host and port separately. One failing piece refuses the whole text; nothing is
 * trimmed or repaired.
 */
#include "lan/UrlHost.h"

#include <QHostAddress>
#include <QList>
#include <algorithm>

namespace {

bool isAsciiDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}

// An IPv4 literal passes here too, as four labels of digits. Split keeps empty pieces, so "a..b"
// and a trailing dot are refused.
bool isDnsName(QStringView name) {
    if (name.isEmpty() || name.size() > 253)
        return false;
    const QList<QStringView> labels = name.split(u'.');
    return std::all_of(labels.begin(), labels.end(), [](QStringView label) {
        return !label.isEmpty() && label.size() <= 63 && std::all_of(label.begin(), label.end(), [](QChar c) {
            return isAsciiDigit(c) || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'-';
        });
    });
}

bool isIPv6Literal(QStringView literal) {
    // Qt's parser alone lets trailing bytes through. Scope identifiers would need escaping inside
    // a URL, and a LAN address never needs one.
    const bool onlyAddressCharacters = std::all_of(literal.begin(), literal.end(), [](QChar c) {
        return isAsciiDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F') || c == u':' ||
               c == u'.';
    });
    if (literal.isEmpty() || !onlyAddressCharacters)
        return false;
    QHostAddress address;
    return address.setAddress(literal.toString()) && address.protocol() == QAbstractSocket::IPv6Protocol;
}

bool isPort(QStringView text) {
    // Five digits reach 99999 at most, so toInt cannot overflow.
    if (text.isEmpty() || text.size() > 5 || !std::all_of(text.begin(), text.end(), isAsciiDigit))
        return false;
    const int port = text.toInt();
    return port >= 1 && port <= 65535;
}

} // namespace

namespace UrlHost {

bool isValid(QStringView hostAndPort) {
    QStringView host = hostAndPort;
    QStringView port;
    // Kept apart from `port` so that "host:", with nothing after the colon, is refused instead of
    // counting as having no port.
    bool hasPort = false;
    if (host.startsWith(u'[')) {
        const qsizetype close = host.indexOf(u']');
        if (close < 0 || !isIPv6Literal(host.mid(1, close - 1)))
            return false;
        const QStringView rest = host.mid(close + 1);
        if (!rest.isEmpty()) {
            if (rest.front() != u':')
                return false;
            hasPort = true;
            port = rest.mid(1);
        }
    } else {
        // An unbracketed IPv6 address fails: "fe80::1" splits into "fe80" and ":1", which is no
        // port.
        const qsizetype colon = host.indexOf(u':');
        if (colon >= 0) {
            hasPort = true;
            port = host.mid(colon + 1);
            host = host.left(colon);
        }
        if (!isDnsName(host))
            return false;
    }
    return !hasPort || isPort(port);
}

} // namespace UrlHost
