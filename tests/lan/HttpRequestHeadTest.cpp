/*
 * Fixes how the raw head of an HTTP request is split into method, target, decoded path, query
 * items and headers, and which host strings may be placed in a URL. Parsing works on a block that
 * has already been cut off before its blank line; findTerminator locates that cut while bytes are
 * still arriving. Parsing is lenient about spacing and a missing version, but refuses a block
 * without a target or with invalid UTF-8. The host check is strict and accepts only plain names
 * and address literals with an optional port.
 */
#include "lan/HttpRequestHead.h"
#include "lan/UrlHost.h"

#include <QList>
#include <gtest/gtest.h>

namespace {

TEST(HttpRequestHeadTest, ReadsRequestLinesAsTheServerRoutesThem) {
    struct Case {
        const char* block;
        // An absent method marks a block that parse must refuse; target and path are then not
        // compared.
        std::optional<QString> method;
        QString target;
        QString path;
    };
    // Lower-case methods are raised to upper case and a run of spaces counts as one separator. The
    // target keeps its percent escapes while the path is decoded and loses the query, so
    // a%20b%2Fc?x=1 becomes "a b/c" in the path.
    const QList<Case> cases = {
        {"GET /health HTTP/1.1", QStringLiteral("GET"), QStringLiteral("/health"), QStringLiteral("/health")},
        {"get /health", QStringLiteral("GET"), QStringLiteral("/health"), QStringLiteral("/health")},
        {"GET   /ws    HTTP/1.1 extra", QStringLiteral("GET"), QStringLiteral("/ws"), QStringLiteral("/ws")},
        {"PUT /api/files/a%20b%2Fc?x=1", QStringLiteral("PUT"), QStringLiteral("/api/files/a%20b%2Fc?x=1"),
         QStringLiteral("/api/files/a b/c")},
        // No valid URI reference: the raw target is the path.
        {"GET /api/files/%zz", QStringLiteral("GET"), QStringLiteral("/api/files/%zz"),
         QStringLiteral("/api/files/%zz")},
        {"GET /api/files/\xc3\xa9", QStringLiteral("GET"), QStringLiteral("/api/files/\u00e9"),
         QStringLiteral("/api/files/\u00e9")},
        // An absolute form lands on the fixed origin's path.
        {"GET http://elsewhere/health", QStringLiteral("GET"), QStringLiteral("http://elsewhere/health"),
         QStringLiteral("//elsewhere/health")},
        {"GET", std::nullopt, {}, {}},
        {"", std::nullopt, {}, {}},
        {"GET /health\xff", std::nullopt, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.block);
        const std::optional<HttpRequestHead> head = HttpRequestHead::parse(QByteArrayView(c.block));
        // Compares both directions, so the skip below is reached only for blocks that were
        // expected to be refused.
        ASSERT_EQ(head.has_value(), c.method.has_value());
        if (!head)
            continue;
        EXPECT_EQ(head->method, *c.method);
        EXPECT_EQ(head->target, c.target);
        EXPECT_EQ(head->path, c.path);
    }
}

TEST(HttpRequestHeadTest, HeadersAreLowerCasedTrimmedAndTheLaterOneWins) {
    const std::optional<HttpRequestHead> head = HttpRequestHead::parse("GET / HTTP/1.1\r\n"
                                                                       "Host: first\r\n"
                                                                       "X-Pellaro-AUTH:\t token \t\r\n"
                                                                       "no colon here\r\n"
                                                                       "\r\n"
                                                                       "  Content-Type : a: b\r\n"
                                                                       "HOST: second:8080");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->host(), QStringLiteral("second:8080"));
    EXPECT_EQ(head->header(QStringLiteral("x-pellaro-auth")), QStringLiteral("token"));
    EXPECT_EQ(head->header(QStringLiteral("content-type")), QStringLiteral("a: b"));
    // Three names remain: the two Host lines share one entry, the line without a colon is dropped,
    // and the empty line is skipped without ending the headers.
    EXPECT_EQ(head->headers.size(), 3);
    EXPECT_FALSE(HttpRequestHead::parse("GET /")->host());
}

TEST(HttpRequestHeadTest, QueryItemsNeedAValueAndTheLaterOneWins) {
    // An item without "=" is dropped, but one with an empty value is kept. The value tw%6F decodes
    // to "two" and replaces the earlier "one".
    const std::optional<HttpRequestHead> head =
        HttpRequestHead::parse("GET /health?auth=one&flag&auth=tw%6F&empty=&a+b=c+d");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->path, QStringLiteral("/health"));
    EXPECT_EQ(head->query.value(QStringLiteral("auth")), QStringLiteral("two"));
    EXPECT_FALSE(head->query.contains(QStringLiteral("flag")));
    EXPECT_TRUE(head->query.contains(QStringLiteral("empty")));
    // "+" is not a space in a URI query.
    EXPECT_EQ(head->query.value(QStringLiteral("a+b")), QStringLiteral("c+d"));
}

TEST(HttpRequestHeadTest, FindsTheTerminatorAcrossResumedSearches) {
    const QByteArray bytes("GET / HTTP/1.1\r\nHost: x\r\n\r\nbody");
    EXPECT_EQ(HttpRequestHead::findTerminator(bytes), 23);
    EXPECT_EQ(HttpRequestHead::findTerminator(bytes, 21), 23);
    // A search that starts inside the terminator misses it. A caller resuming after new bytes must
    // therefore step back up to three bytes.
    EXPECT_EQ(HttpRequestHead::findTerminator(bytes, 24), -1);
    // With 26 bytes the last byte of the terminator has not arrived yet.
    EXPECT_EQ(HttpRequestHead::findTerminator(bytes.left(26)), -1);
    EXPECT_EQ(HttpRequestHead::findTerminator(bytes, 1000), -1);
}

TEST(UrlHostTest, OnlyNamesAndLiteralsWithAPortMayGoIntoAURL) {
    // Ports run from 1 to 65535 in plain digits, without a sign. IPv6 needs brackets and takes no
    // zone, brackets take no bare IPv4 address, and user info, paths, queries, empty labels,
    // spaces and non-ASCII letters are refused.
    const QList<std::pair<const char*, bool>> cases = {
        {"192.168.1.20:51234", true},
        {"mac.local", true},
        {"my-mac.local:80", true},
        {"[fe80::1]:8080", true},
        {"[::1]", true},
        {"127.0.0.1:65535", true},
        {"", false},
        {"host:", false},
        {"host:0", false},
        {"host:65536", false},
        {"host:+80", false},
        {"evil.example@192.168.1.2", false},
        {"host/path", false},
        {"host?x", false},
        {"a..b", false},
        {".host", false},
        {"h\u00e9st", false},
        {"host name", false},
        {"[fe80::1%25eth0]:80", false},
        {"[fe80::1", false},
        {"[fe80::1\x01;@evil]:80", false},
        {"[::ffff:192.168.1.2]", true},
        {"[192.168.1.1]", false},
        {"[::1]x", false},
        {"fe80::1", false},
    };
    for (const auto& [text, valid] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(UrlHost::isValid(QString::fromUtf8(text)), valid);
    }
}

} // namespace
