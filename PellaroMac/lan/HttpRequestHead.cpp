/*
 * Turns the bytes of a request head into a value: parse decodes the block, splits it into lines,
 * takes method and target from the first and headers from the rest, then derives path and query
 * from the target. findTerminator tells a caller where the block to pass ends.
 */
#include "lan/HttpRequestHead.h"

#include "platform/UriReference.h"

#include <QByteArray>
#include <QList>
#include <QStringDecoder>
#include <algorithm>

namespace {

// Only spaces and tabs: other white space inside a header line is part of its value.
QStringView trimSpacesAndTabs(QStringView text) {
    const auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (!text.isEmpty() && blank(text.front()))
        text = text.mid(1);
    while (!text.isEmpty() && blank(text.back()))
        text.chop(1);
    return text;
}

// A plus sign stays a plus, and decoded bytes that are not valid UTF-8 become replacement
// characters instead of failing the request.
QString percentDecoded(QStringView text) {
    return QString::fromUtf8(QByteArray::fromPercentEncoding(text.toUtf8()));
}

} // namespace

std::optional<QString> HttpRequestHead::host() const {
    return header(QStringLiteral("host"));
}

std::optional<QString> HttpRequestHead::header(const QString& lowerCaseName) const {
    const auto found = headers.constFind(lowerCaseName);
    if (found == headers.constEnd())
        return std::nullopt;
    return *found;
}

std::optional<HttpRequestHead> HttpRequestHead::parse(QByteArrayView block) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(block);
    if (decoder.hasError())
        return std::nullopt;

    const QList<QStringView> lines = QStringView(text).split(u"\r\n");
    // Repeated spaces count as one, and a third part such as the HTTP version is neither required
    // nor checked.
    const QList<QStringView> requestLine = lines.front().split(u' ', Qt::SkipEmptyParts);
    if (requestLine.size() < 2)
        return std::nullopt;

    HttpRequestHead head;
    head.method = requestLine[0].toString().toUpper();
    head.target = requestLine[1].toString();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(u':');
        // A line without a colon is skipped and does not fail the request.
        if (colon < 0)
            continue;
        head.headers.insert(trimSpacesAndTabs(lines[i].left(colon)).toString().toLower(),
                            trimSpacesAndTabs(lines[i].mid(colon + 1)).toString());
    }

    // The target is read as the path and query of a URL on a fixed origin, so an absolute form
    // ("http://elsewhere/x") or "*" lands on paths no route serves.
    const QString url = QStringLiteral("http://localhost") + head.target;
    const std::optional<UriReference> reference = UriReference::parse(url);
    // The request is still accepted, with an empty query.
    if (!reference) {
        head.path = head.target;
        return head;
    }
    head.path = percentDecoded(reference->path);
    if (reference->query) {
        // Split before decoding, so an encoded separator stays in its value: "a=1%262" gives
        // "1&2". The first equals sign divides an item, so "a=b=c" gives "b=c".
        for (QStringView item : QStringView(*reference->query).split(u'&')) {
            const qsizetype equals = item.indexOf(u'=');
            if (equals < 0)
                continue;
            head.query.insert(percentDecoded(item.left(equals)), percentDecoded(item.mid(equals + 1)));
        }
    }
    return head;
}

qsizetype HttpRequestHead::findTerminator(QByteArrayView bytes, qsizetype from) {
    // Lets a caller pass its previous size minus three even when that is negative: 2 gives -1,
    // which becomes 0. With 10 earlier bytes the search starts at 7, so a terminator split across
    // two reads is still found.
    from = std::clamp<qsizetype>(from, 0, bytes.size());
    return bytes.indexOf(terminator, from);
}
