#pragma once

#include <QByteArrayView>
#include <QHash>
#include <QString>
#include <optional>

// One HTTP/1.1 request head as the LAN server reads it: bytes in, a value out, nothing else
// touched, so it can be fuzzed on its own.
struct HttpRequestHead {
    // The four bytes that end a head.
    static constexpr QByteArrayView terminator{"\r\n\r\n"};

    // Upper-cased as sent.
    QString method;
    // The request target exactly as sent.
    QString target;
    // Lower-cased names, values trimmed of spaces and tabs; a later header replaces an earlier one.
    QHash<QString, QString> headers;
    // The percent-decoded path of the target, or the raw target when it is no valid URI reference.
    QString path;
    // Query items that have a value, decoded; a later item replaces an earlier one.
    QHash<QString, QString> query;

    // The "host" header as received, none when the request has none.
    std::optional<QString> host() const;
    std::optional<QString> header(const QString& lowerCaseName) const;

    // Parses the block before the terminator. None for a block that is not UTF-8 or whose request
    // line lacks a method and a target: the server answers 400.
    static std::optional<HttpRequestHead> parse(QByteArrayView block);

    // Where the terminator starts in bytes, searching from `from` on; -1 when it is not there yet.
    // A caller that keeps appending can pass its previous size minus three, so no byte is scanned
    // twice.
    static qsizetype findTerminator(QByteArrayView bytes, qsizetype from = 0);
};
