#include "platform/Base64.h"

#include <QList>
#include <gtest/gtest.h>

TEST(Base64, EncodesWithPaddingAndDecodesBack) {
    struct Case {
        QByteArray bytes;
        const char* text;
    };
    // RFC 4648 section 10, plus bytes that use "+" and "/".
    const QList<Case> cases = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xfb\xff\xbf", "+/+/"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(base64Text(c.bytes), QLatin1String(c.text));
        EXPECT_EQ(decodeBase64Strict(QString::fromLatin1(c.text)), c.bytes) << c.text;
    }
}

TEST(Base64, StrictDecodingRefusesWhatLenientDecodersAccept) {
    const QList<const char16_t*> refused = {
        u"Zg",        // padding missing
        u"Zg=",       // padding short
        u"Zm9",       // length not a multiple of four
        u"Zg===",     // too much padding
        u"====",      // padding only
        u"Z===",      // three padding characters
        u"Zm=v",      // padding inside
        u"Zg==Zg==",  // padding before the end
        u"Zm9v\n",    // line break
        u"Zm 9v",     // space inside
        u" Zm9v",     // leading space
        u"-_-_",      // URL-safe alphabet
        u"Zm9*",      // not in the alphabet
        u"Zm9\u00e9", // non-ASCII letter
        u"Zh==",      // non-zero bits after the last byte: not the canonical text of "f"
        u"Zm9=",      // likewise for "fo"
    };
    for (const char16_t* text : refused)
        EXPECT_FALSE(decodeBase64Strict(QStringView(text))) << QStringView(text).toString().toStdString();
}
