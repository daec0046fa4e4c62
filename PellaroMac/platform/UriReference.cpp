/*
 * Checks a text against the RFC 3986 grammar for URI references and cuts it into scheme,
 * authority, path, query and fragment. One pass over the whole text first rules out foreign
 * characters and broken escapes, and the later checks rely on it. The parser then peels parts off
 * a shrinking view: scheme from the front, fragment and query from the back, then authority and
 * path. A failure at any step gives nullopt rather than a partial result, and accepted parts are
 * copied as written, without decoding.
 */
#include "platform/UriReference.h"

#include <QList>
#include <algorithm>

namespace {

bool isAlpha(QChar c) {
    // Compares ASCII ranges directly, because QChar::isLetter also accepts letters of other
    // scripts.
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z');
}

bool isDigit(QChar c) {
    const char16_t u = c.unicode();
    return u >= u'0' && u <= u'9';
}

bool isHexDigit(QChar c) {
    const char16_t u = c.unicode();
    return isDigit(c) || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
}

bool isUnreserved(QChar c) {
    return isAlpha(c) || isDigit(c) || c == u'-' || c == u'.' || c == u'_' || c == u'~';
}

bool isSubDelim(QChar c) {
    switch (c.unicode()) {
    case u'!':
    case u'$':
    case u'&':
    case u'\'':
    case u'(':
    case u')':
    case u'*':
    case u'+':
    case u',':
    case u';':
    case u'=':
        return true;
    default:
        return false;
    }
}

bool isGenDelim(QChar c) {
    switch (c.unicode()) {
    case u':':
    case u'/':
    case u'?':
    case u'#':
    case u'[':
    case u']':
    case u'@':
        return true;
    default:
        return false;
    }
}

// Every character is one the grammar can produce at all, and every "%" starts a full escape. The
// productions below then only decide where each character may stand.
bool hasOnlyUriCharacters(QStringView text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'%') {
            // In "%4" i + 2 equals the size of 2, so a cut-off escape fails before text[i + 2] is
            // read.
            if (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2]))
                return false;
            i += 2;
            continue;
        }
        if (!isUnreserved(c) && !isSubDelim(c) && !isGenDelim(c))
            return false;
    }
    return true;
}

// Escapes were checked as a whole first, so a "%" here is always the start of a valid one.
template <typename Allowed>
bool consistsOf(QStringView text, Allowed allowed, bool percentEscapes) {
    // An empty text passes, so callers that need a character test for that themselves. The flag
    // judges only the "%"; its two hex digits go through allowed, so a set used with escapes must
    // include them.
    return std::all_of(text.begin(), text.end(),
                       [&](QChar c) { return c == u'%' ? percentEscapes : allowed(c); });
}

// The brackets pass the check over the whole text but are missing here, so a path, query or
// fragment holding "[" or "]" is refused.
bool isPathCharacter(QChar c) {
    return isUnreserved(c) || isSubDelim(c) || c == u':' || c == u'@';
}

bool isSegment(QStringView segment) {
    return consistsOf(segment, isPathCharacter, true);
}

bool isPathAbsoluteOrEmpty(QStringView path) {
    if (path.isEmpty())
        return true;
    if (path.front() != u'/')
        return false;
    const QList<QStringView> segments = path.mid(1).split(u'/');
    return std::all_of(segments.begin(), segments.end(), isSegment);
}

// path-rootless (after a scheme) or path-noscheme (in a relative reference, whose first segment may
// hold no ":" so that it cannot be read as a scheme).
bool isPathWithoutRoot(QStringView path, bool firstSegmentMayHoldColon) {
    const QList<QStringView> segments = path.split(u'/');
    if (segments.front().isEmpty())
        return false;
    if (!firstSegmentMayHoldColon && segments.front().contains(u':'))
        return false;
    return std::all_of(segments.begin(), segments.end(), isSegment);
}

bool isQueryOrFragment(QStringView text) {
    return consistsOf(
        text, [](QChar c) { return isPathCharacter(c) || c == u'/' || c == u'?'; }, true);
}

bool isScheme(QStringView text) {
    if (text.isEmpty() || !isAlpha(text.front()))
        return false;
    return consistsOf(
        text, [](QChar c) { return isAlpha(c) || isDigit(c) || c == u'+' || c == u'-' || c == u'.'; }, false);
}

bool isDecimalOctet(QStringView text) {
    // With at most three digits, toInt cannot fail or overflow. "0" and "255" pass; "256" and "01"
    // do not.
    if (text.isEmpty() || text.size() > 3 || !consistsOf(text, isDigit, false))
        return false;
    if (text.size() > 1 && text.front() == u'0')
        return false;
    return text.toInt() <= 255;
}

bool isIPv4Address(QStringView text) {
    const QList<QStringView> octets = text.split(u'.');
    return octets.size() == 4 && std::all_of(octets.begin(), octets.end(), isDecimalOctet);
}

bool isHex16(QStringView text) {
    return !text.isEmpty() && text.size() <= 4 && consistsOf(text, isHexDigit, false);
}

// Counts the 16-bit pieces of colon-separated groups; -1 when a group is malformed. Only the very
// last group of the address may be a dotted IPv4 address, which stands for two pieces.
int countHex16Pieces(QStringView groups, bool mayEndInIPv4) {
    // Either side of "::" may be empty, as in "::1". Splitting an empty view would give one empty
    // group and so -1.
    if (groups.isEmpty())
        return 0;
    const QList<QStringView> parts = groups.split(u':');
    int pieces = 0;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (isHex16(parts[i]))
            pieces += 1;
        else if (mayEndInIPv4 && i == parts.size() - 1 && isIPv4Address(parts[i]))
            pieces += 2;
        else
            return -1;
    }
    return pieces;
}

bool isIPv6Address(QStringView text) {
    const qsizetype elision = text.indexOf(u"::");
    if (elision < 0)
        return countHex16Pieces(text, true) == 8;
    const QStringView before = text.left(elision);
    const QStringView after = text.mid(elision + 2);
    if (after.contains(u"::"))
        return false;
    const int left = countHex16Pieces(before, false);
    const int right = countHex16Pieces(after, true);
    return left >= 0 && right >= 0 && left + right <= 7;
}

bool isIPvFuture(QStringView text) {
    // The shortest form is "v1.a". The dot tests below keep at least one character on each side of
    // the dot.
    if (text.size() < 4 || (text.front() != u'v' && text.front() != u'V'))
        return false;
    const qsizetype dot = text.indexOf(u'.');
    if (dot < 2 || dot == text.size() - 1)
        return false;
    return consistsOf(text.mid(1, dot - 1), isHexDigit, false) &&
           consistsOf(
               text.mid(dot + 1), [](QChar c) { return isUnreserved(c) || isSubDelim(c) || c == u':'; },
               false);
}

bool isRegisteredName(QStringView text) {
    return consistsOf(
        text, [](QChar c) { return isUnreserved(c) || isSubDelim(c); }, true);
}

bool isAuthority(QStringView authority) {
    QStringView hostAndPort = authority;
    // Splits at the first "@". A second one lands in the host or port, where no check allows it.
    const qsizetype at = authority.indexOf(u'@');
    if (at >= 0) {
        const QStringView userinfo = authority.left(at);
        if (!consistsOf(
                userinfo, [](QChar c) { return isUnreserved(c) || isSubDelim(c) || c == u':'; }, true))
            return false;
        hostAndPort = authority.mid(at + 1);
    }

    QStringView port;
    bool hasPort = false;
    if (hostAndPort.startsWith(u'[')) {
        // The literal is cut out before the port is looked for, since it holds colons of its own.
        // For "[::1]:80" close is 4, the literal "::1" and the port "80".
        const qsizetype close = hostAndPort.indexOf(u']');
        if (close < 0)
            return false;
        const QStringView literal = hostAndPort.mid(1, close - 1);
        if (!isIPv6Address(literal) && !isIPvFuture(literal))
            return false;
        const QStringView rest = hostAndPort.mid(close + 1);
        if (!rest.isEmpty()) {
            if (rest.front() != u':')
                return false;
            hasPort = true;
            port = rest.mid(1);
        }
    } else {
        // A registered name (or IPv4 address, which is one syntactically) holds no ":".
        const qsizetype colon = hostAndPort.indexOf(u':');
        const QStringView host = colon < 0 ? hostAndPort : hostAndPort.left(colon);
        if (!isRegisteredName(host))
            return false;
        if (colon >= 0) {
            hasPort = true;
            port = hostAndPort.mid(colon + 1);
        }
    }
    // The port may be empty, as in "host:", and its value has no upper limit here.
    return !hasPort || consistsOf(port, isDigit, false);
}

} // namespace

std::optional<UriReference> UriReference::parse(QStringView text) {
    if (!hasOnlyUriCharacters(text))
        return std::nullopt;

    UriReference reference;
    QStringView rest = text;

    // A scheme is whatever precedes the first ":" when no "/", "?" or "#" comes before it. Should
    // that prefix not be a valid scheme, the text cannot be a relative reference either: the first
    // segment of a relative path may hold no ":".
    const qsizetype schemeEnd = rest.indexOf(u':');
    if (schemeEnd >= 0) {
        const QStringView prefix = rest.left(schemeEnd);
        // In "a/b:c" the colon belongs to a later path segment, so no scheme is taken.
        if (!prefix.contains(u'/') && !prefix.contains(u'?') && !prefix.contains(u'#')) {
            if (!isScheme(prefix))
                return std::nullopt;
            reference.scheme = prefix.toString();
            rest = rest.mid(schemeEnd + 1);
        }
    }

    // The fragment must go before the query is looked for, since it may hold "?" itself: "a#b?c"
    // has the fragment "b?c" and no query. A second "#" fails isQueryOrFragment.
    const qsizetype hash = rest.indexOf(u'#');
    if (hash >= 0) {
        const QStringView fragment = rest.mid(hash + 1);
        if (!isQueryOrFragment(fragment))
            return std::nullopt;
        reference.fragment = fragment.toString();
        rest = rest.left(hash);
    }
    const qsizetype question = rest.indexOf(u'?');
    if (question >= 0) {
        const QStringView query = rest.mid(question + 1);
        if (!isQueryOrFragment(query))
            return std::nullopt;
        // Set even when nothing follows the "?", so "a?" has an empty query and "a" has none.
        reference.query = query.toString();
        rest = rest.left(question);
    }

    // With query and fragment gone, only "/" can end the authority: "//host:80/a" gives "host:80"
    // and "/a".
    if (rest.startsWith(u"//")) {
        const QStringView afterSlashes = rest.mid(2);
        const qsizetype pathStart = afterSlashes.indexOf(u'/');
        const QStringView authority = pathStart < 0 ? afterSlashes : afterSlashes.left(pathStart);
        const QStringView path = pathStart < 0 ? QStringView() : afterSlashes.mid(pathStart);
        if (!isAuthority(authority) || !isPathAbsoluteOrEmpty(path))
            return std::nullopt;
        reference.authority = authority.toString();
        reference.path = path.toString();
        return reference;
    }

    // A path starting with "//" was taken as an authority above and cannot get here. After a
    // scheme the first segment may hold colons: "urn:a:b" gives the path "a:b".
    const bool pathValid = rest.isEmpty() || rest.front() == u'/'
                               ? isPathAbsoluteOrEmpty(rest)
                               : isPathWithoutRoot(rest, reference.scheme.has_value());
    if (!pathValid)
        return std::nullopt;
    reference.path = rest.toString();
    return reference;
}
