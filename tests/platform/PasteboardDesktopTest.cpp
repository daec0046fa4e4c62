#include "platform/Pasteboard.h"
#include "support/ClipboardOwnerProcess.h"
#include "support/QtPrinting.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

QStringList offer(const char* target, const char* value) {
    return {QStringLiteral("--offer"), QString::fromLatin1(target), QString::fromLatin1(value)};
}

} // namespace

TEST(PasteboardDesktop, CountsChangesAndReportsTheOwnersTypes) {
    Pasteboard pasteboard;
    const qint64 start = pasteboard.changeCount();
    ASSERT_TRUE(TestSupport::copyWithXclip(QStringLiteral("UTF8_STRING"), "from xclip"));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return pasteboard.changeCount() > start; }));
    EXPECT_EQ(pasteboard.types(), QStringList{QStringLiteral("text/plain")});
    EXPECT_EQ(pasteboard.string(), QStringLiteral("from xclip"));

    ClipboardOwnerProcess owner(offer("UTF8_STRING", "several") +
                                offer("org.nspasteboard.TransientType", "") +
                                offer("text/html", "<b>several</b>"));
    ASSERT_TRUE(owner.isReady());
    const qint64 beforeOwner = pasteboard.changeCount();
    ASSERT_TRUE(owner.own());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return pasteboard.changeCount() > beforeOwner; }));
    EXPECT_EQ(pasteboard.types(),
              (QStringList{QStringLiteral("text/plain"), QStringLiteral("org.nspasteboard.TransientType"),
                           QStringLiteral("text/html")}));
    EXPECT_EQ(pasteboard.data(QStringLiteral("text/html")), QByteArray("<b>several</b>"));
    EXPECT_EQ(pasteboard.data(QStringLiteral("image/png")), std::nullopt);
}

TEST(PasteboardDesktop, ReportsAPasswordManagersSecretAsConcealed) {
    Pasteboard pasteboard;
    const std::vector<std::pair<const char*, bool>> hints{{"secret", true}, {"public", false}};
    for (const auto& [hint, concealed] : hints) {
        ClipboardOwnerProcess owner(offer("UTF8_STRING", "hunter2") +
                                    offer("x-kde-passwordManagerHint", hint));
        ASSERT_TRUE(owner.isReady());
        const qint64 before = pasteboard.changeCount();
        ASSERT_TRUE(owner.own());
        ASSERT_TRUE(TestSupport::waitUntil([&] { return pasteboard.changeCount() > before; }));
        EXPECT_EQ(pasteboard.types().contains(Pasteboard::concealedType), concealed) << hint;
    }
}

TEST(PasteboardDesktop, WritesAnItemOthersCanRead) {
    Pasteboard pasteboard;
    const qint64 before = pasteboard.changeCount();
    ASSERT_TRUE(TestSupport::copyWithXclip(QStringLiteral("UTF8_STRING"), "someone else's"));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return pasteboard.changeCount() > before; }));

    Pasteboard::Item item;
    item.setData(QStringLiteral("application/x-example"), "example bytes");
    item.setString(QStringLiteral("grüße"));
    const qint64 seen = pasteboard.changeCount();
    ASSERT_TRUE(pasteboard.write(item));
    EXPECT_GT(pasteboard.changeCount(), seen);
    const QList<QByteArray> targets = TestSupport::readWithXclip(QStringLiteral("TARGETS")).split('\n');
    EXPECT_TRUE(targets.contains("application/x-example"));
    EXPECT_TRUE(targets.contains("UTF8_STRING"));
    EXPECT_EQ(TestSupport::readWithXclip(QStringLiteral("application/x-example")), "example bytes");
    EXPECT_EQ(TestSupport::readWithXclip(QStringLiteral("UTF8_STRING")), QStringLiteral("grüße").toUtf8());

    // Once another application takes the clipboard, the count rises again and its content is what we read.
    const qint64 written = pasteboard.changeCount();
    ASSERT_TRUE(TestSupport::copyWithXclip(QStringLiteral("UTF8_STRING"), "taken back"));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return pasteboard.changeCount() > written; }));
    EXPECT_EQ(pasteboard.string(), QStringLiteral("taken back"));
}

TEST(PasteboardDesktop, TakesTheClipboardRightAfterAnotherApplicationsCopy) {
    // Written before Qt has heard of the other copy, our first offer carries an older timestamp than
    // the current owner's; the write must still end up holding the clipboard.
    Pasteboard pasteboard;
    for (int round = 0; round < 5; ++round) {
        ClipboardOwnerProcess other(offer("UTF8_STRING", "other"));
        ASSERT_TRUE(other.isReady());
        ASSERT_TRUE(other.ownWithoutEvents());
        Pasteboard::Item item;
        item.setString(QStringLiteral("ours %1").arg(round));
        EXPECT_TRUE(pasteboard.write(item)) << round;
    }
    EXPECT_EQ(TestSupport::readWithXclip(QStringLiteral("UTF8_STRING")), "ours 4");
}
