#include "platform/UriReference.h"
#include "support/QtPrinting.h"

#include <gtest/gtest.h>

namespace {

struct Parsed {
    const char* text;
    std::optional<QString> scheme;
    std::optional<QString> authority;
    QString path;
    std::optional<QString> query;
    std::optional<QString> fragment;
};

} // namespace

TEST(UriReference, SplitsConformingReferencesIntoTheirComponents) {
    const Parsed cases[] = {
        {"https://example.com/a/b?q=1&r#top", "https", "example.com", "/a/b", "q=1&r", "top"},
        {"mailto:someone@example.com", "mailto", {}, "someone@example.com", {}, {}},
        {"tel:+1-555-0100", "tel", {}, "+1-555-0100", {}, {}},
        {"HTTPS://EXAMPLE.COM", "HTTPS", "EXAMPLE.COM", "", {}, {}},
        {"ftp://user:pa%20ss@ftp.example.com:21/file%2Fname",
         "ftp",
         "user:pa%20ss@ftp.example.com:21",
         "/file%2Fname",
         {},
         {}},
        {"http://[2001:db8::7]:8080/c=GB?objectClass?one",
         "http",
         "[2001:db8::7]:8080",
         "/c=GB",
         "objectClass?one",
         {}},
        {"urn:oasis:names:tc:xml:4.1.2", "urn", {}, "oasis:names:tc:xml:4.1.2", {}, {}},
        {"a+b-c.d:x", "a+b-c.d", {}, "x", {}, {}},
        {"http://example.com:", "http", "example.com:", "", {}, {}},
        {"file:///etc/hosts", "file", "", "/etc/hosts", {}, {}},
        {"//example.org/p", {}, "example.org", "/p", {}, {}},
        {"../g;x=1/./y", {}, {}, "../g;x=1/./y", {}, {}},
        {"a/b:c", {}, {}, "a/b:c", {}, {}},
        {"?q#f/?", {}, {}, "", "q", "f/?"},
        {"example.com", {}, {}, "example.com", {}, {}},
        {"", {}, {}, "", {}, {}},
    };
    for (const Parsed& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        SCOPED_TRACE(text.toStdString());
        const std::optional<UriReference> parsed = UriReference::parse(text);
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(parsed->scheme, c.scheme);
        EXPECT_EQ(parsed->authority, c.authority);
        EXPECT_EQ(parsed->path, c.path);
        EXPECT_EQ(parsed->query, c.query);
        EXPECT_EQ(parsed->fragment, c.fragment);
    }
}

TEST(UriReference, RefusesTextsOutsideTheGrammar) {
    const char* cases[] = {
        // Characters the grammar never produces.
        "a b",
        "https://example.com/\n",
        "https://exa mple.com",
        "http://ex\u00e4mple.com",
        "http://example.com/{x}",
        "a|b",
        "a^b",
        "a\\b",
        "\"quoted\"",
        "<http://example.com>",
        "a`b",
        // Broken percent escapes.
        "100%",
        "%4",
        "%4g",
        "http://example.com/%zz",
        // Schemes: a letter first, then letters, digits, "+", "-", ".".
        "1http://example.com",
        ":nothing",
        "ht_tp://example.com",
        "-a:b",
        // Authority.
        "http://example.com:80a/",
        "http://a@b@c/",
        "http://[::1",
        "http://[::1]x/",
        "http://ex[ample].com/",
        "http://[::1%25eth0]/",
        "//a:b:c",
        // Gen-delims where the grammar has none.
        "http://example.com/a[b]",
        "http://example.com/?a[b]",
        "http://example.com/#a#b",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(QString::fromUtf8(text).toStdString());
        EXPECT_FALSE(UriReference::parse(QString::fromUtf8(text)).has_value());
    }
}

TEST(UriReference, ChecksIpLiteralsByTheirGrammar) {
    const std::pair<const char*, bool> cases[] = {
        {"::", true},
        {"::1", true},
        {"1::", true},
        {"1:2:3:4:5:6:7:8", true},
        {"1:2:3:4:5:6:192.0.2.1", true},
        {"::ffff:192.0.2.1", true},
        {"1::2:3:4:5:6:7", true},
        {"FE80::abcd", true},
        {"v7.fe80::a+b", true},
        {"V1a.x", true},
        {"1:2:3:4:5:6:7", false},
        {"1:2:3:4:5:6:7:8:9", false},
        {"1:2:3:4:5:6:7::8", false},
        {"1:2:3:4:5:6:7:192.0.2.1", false},
        {":1::", false},
        {"1:::2", false},
        {"1::2::3", false},
        {"12345::", false},
        {"g::", false},
        {"192.0.2.1::", false},
        {"::256.0.0.1", false},
        {"::01.0.0.1", false},
        {"::1.2.3", false},
        {"", false},
        {"v.x", false},
        {"v1.", false},
        {"v1x", false},
    };
    for (const auto& [literal, valid] : cases) {
        const QString text = QStringLiteral("http://[%1]/").arg(QLatin1String(literal));
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(UriReference::parse(text).has_value(), valid);
    }
}
