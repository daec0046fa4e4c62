// Feeds arbitrary bytes to the request-head parser the way connections deliver them: in two reads
// split at a point the first byte chooses, the end of the head searched again after each read.
//
// Invariants: the resumed search finds the terminator where a search of the whole finds it; a
// parsed head has an upper-case method and a target; a Host that passes the check gives a URL whose
// authority is exactly that Host.
#include "lan/HttpRequestHead.h"
#include "lan/UrlHost.h"
#include "platform/UriReference.h"

#include <QByteArray>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const qsizetype split = qsizetype(data[0]) * qsizetype(size - 1) / 255;
    const QByteArrayView input(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));

    QByteArray buffer = input.first(split).toByteArray();
    qsizetype end = HttpRequestHead::findTerminator(buffer);
    if (end < 0) {
        const qsizetype resumeFrom = std::max<qsizetype>(0, buffer.size() - 3);
        buffer.append(input.sliced(split));
        end = HttpRequestHead::findTerminator(buffer, resumeFrom);
    }
    if (end != HttpRequestHead::findTerminator(input))
        std::abort();

    const QByteArrayView block = end < 0 ? input : input.first(end);
    const std::optional<HttpRequestHead> head = HttpRequestHead::parse(block);
    if (!head)
        return 0;
    if (head->method.isEmpty() || head->target.isEmpty() || head->method != head->method.toUpper())
        std::abort();
    if (const std::optional<QString> host = head->host(); host && UrlHost::isValid(*host)) {
        const std::optional<UriReference> url =
            UriReference::parse(QStringLiteral("http://") + *host + QStringLiteral("/api/files/key"));
        if (!url || url->authority != *host || url->path != QStringLiteral("/api/files/key"))
            std::abort();
    }
    return 0;
}
