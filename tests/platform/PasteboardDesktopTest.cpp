#include "platform/Pasteboard.h"
#include "support/ClipboardOwnerProcess.h"
#include "support/QtPrinting.h"
#include "support/TestSupport.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <gtest/gtest.h>

namespace {

QStringList offer(const char* target, const char* value) {
    return {QStringLiteral("--offer"), QString::fromLatin1(target), QString::fromLatin1(value)};
}

QStringList offerSize(const char* target, qsizetype bytes) {
    return {QStringLiteral("--offer-size"), QString::fromLatin1(target), QString::number(bytes)};
}

Pasteboard::SizeLimits textLimit(qsizetype bytes) {
    Pasteboard::SizeLimits limits;
    limits.text = bytes;
    return limits;
}

// Takes the clipboard with the owner and waits until we have heard of it.
bool ownAndWait(Pasteboard& pasteboard, ClipboardOwnerProcess& owner) {
    const qint64 before = pasteboard.changeCount();
    return owner.isReady() && owner.own() &&
           TestSupport::waitUntil([&] { return pasteboard.changeCount() > before; });
}

// Log lines written while the scope lives.
class LogRecorder final {
public:
    LogRecorder() {
        lines().clear();
        m_previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext&, const QString& text) { lines().append(text); });
    }
    ~LogRecorder() { qInstallMessageHandler(m_previous); }
    static QStringList& lines() {
        static QStringList recorded;
        return recorded;
    }

private:
    QtMessageHandler m_previous;
};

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

// The owner's value over the reader's bound is given up unread: xclip offers 50 MB by INCR, and the
// size hint alone ends the read. A value under the bound still comes through whole, chunk by chunk.
TEST(PasteboardDesktop, ReadsAtMostTheBoundAndTakesIncrementalTransfersWhole) {
    Pasteboard pasteboard;
    const qint64 start = pasteboard.changeCount();
    ASSERT_TRUE(TestSupport::copyWithXclip(QStringLiteral("UTF8_STRING"), QByteArray(50'000'000, 'x')));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return pasteboard.changeCount() > start; }));
    Pasteboard::Reading large = pasteboard.beginReading(textLimit(614'401));
    EXPECT_EQ(large.types(), QStringList{QStringLiteral("text/plain")});
    EXPECT_EQ(large.string(), std::nullopt);
    EXPECT_FALSE(large.timedOut());

    // xclip sends anything over about a megabyte by INCR.
    const QByteArray text = QByteArray(3'000'000, 'y') + "end";
    const qint64 next = pasteboard.changeCount();
    ASSERT_TRUE(TestSupport::copyWithXclip(QStringLiteral("UTF8_STRING"), text));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return pasteboard.changeCount() > next; }));
    EXPECT_EQ(pasteboard.beginReading(textLimit(text.size())).data(QStringLiteral("text/plain")), text);
    EXPECT_EQ(pasteboard.beginReading(textLimit(text.size() - 1)).data(QStringLiteral("text/plain")),
              std::nullopt);

    // An owner whose size hint understates what it sends is cut off at the bound, and the next read
    // is not disturbed by the rest of its chunks.
    struct Case {
        const char* name;
        QStringList incr;
        qsizetype limit;
        bool whole;
    };
    const Case cases[] = {
        {"honest, under the bound", {QStringLiteral("--incr"), QStringLiteral("1000")}, 10'000, true},
        {"honest, at the bound", {QStringLiteral("--incr"), QStringLiteral("1000")}, 5'000, true},
        {"honest, over the bound", {QStringLiteral("--incr"), QStringLiteral("1000")}, 4'999, false},
        {"understated",
         {QStringLiteral("--incr"), QStringLiteral("1000"), QStringLiteral("--incr-hint"),
          QStringLiteral("10")},
         4'000,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClipboardOwnerProcess owner(offerSize("UTF8_STRING", 5'000) + c.incr);
        ASSERT_TRUE(ownAndWait(pasteboard, owner));
        Pasteboard::Reading reading = pasteboard.beginReading(textLimit(c.limit));
        const std::optional<QByteArray> value = reading.data(QStringLiteral("text/plain"));
        EXPECT_EQ(value, c.whole ? std::optional<QByteArray>(QByteArray(5'000, 'a')) : std::nullopt);
        EXPECT_FALSE(reading.timedOut());
        ASSERT_TRUE(TestSupport::copyWithXclip(QStringLiteral("UTF8_STRING"), "after"));
        ASSERT_TRUE(TestSupport::waitUntil([&] { return pasteboard.string() == QStringLiteral("after"); }));
    }
}

// An owner that never answers costs one deadline per change, not one per type, and is named in the
// log; the change is dropped.
TEST(PasteboardDesktop, AnOwnerThatNeverAnswersLosesTheChangeAfterOneDeadline) {
    Pasteboard pasteboard;
    for (const char* silent : {"TARGETS", "text/html"}) {
        SCOPED_TRACE(silent);
        ClipboardOwnerProcess owner(offer("UTF8_STRING", "text") + offer("text/html", "<b>text</b>") +
                                    offer("image/png", "not really") +
                                    QStringList{QStringLiteral("--ignore"), QString::fromLatin1(silent)});
        ASSERT_TRUE(ownAndWait(pasteboard, owner));
        const LogRecorder log;
        QElapsedTimer elapsed;
        elapsed.start();
        Pasteboard::Reading reading = pasteboard.beginReading();
        const std::optional<QByteArray> html = reading.data(QStringLiteral("text/html"));
        const std::optional<QString> text = reading.string();
        const std::optional<QByteArray> png = reading.data(QStringLiteral("image/png"));
        EXPECT_TRUE(reading.timedOut());
        EXPECT_EQ(html, std::nullopt);
        EXPECT_EQ(text, std::nullopt);
        EXPECT_EQ(png, std::nullopt);
        EXPECT_LT(elapsed.elapsed(), 1900);
        ASSERT_EQ(LogRecorder::lines().size(), 1) << LogRecorder::lines().join(u'\n').toStdString();
        EXPECT_TRUE(LogRecorder::lines()[0].contains(QStringLiteral("class \"PellaroTestOwner\"")))
            << LogRecorder::lines()[0].toStdString();
        EXPECT_TRUE(LogRecorder::lines()[0].contains(QString::number(owner.processId())));
    }
}

// Each reading knows which copy it reads: a copy made before we heard of it counts as the new one
// at once, and the announcement that follows names no newer copy.
TEST(PasteboardDesktop, NumbersEachCopyOnce) {
    Pasteboard pasteboard;
    ClipboardOwnerProcess first(offer("UTF8_STRING", "first"));
    ClipboardOwnerProcess second(offer("UTF8_STRING", "second"));
    ASSERT_TRUE(ownAndWait(pasteboard, first));
    const quint64 firstCopy = pasteboard.beginReading().ownership();
    EXPECT_NE(firstCopy, 0u);
    EXPECT_EQ(pasteboard.beginReading().ownership(), firstCopy);

    ASSERT_TRUE(second.isReady() && second.ownWithoutEvents());
    const qint64 heard = pasteboard.changeCount();
    Pasteboard::Reading early = pasteboard.beginReading();
    EXPECT_EQ(early.string(), QStringLiteral("second"));
    EXPECT_GT(early.ownership(), firstCopy);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return pasteboard.changeCount() > heard; }));
    EXPECT_EQ(pasteboard.beginReading().ownership(), early.ownership());

    // The same window taking the clipboard again is a new copy.
    ASSERT_TRUE(ownAndWait(pasteboard, second));
    EXPECT_GT(pasteboard.beginReading().ownership(), early.ownership());
}

// A copy made between the question for the types and the one for a value would give one copy's
// types with the other's value: a plain text's types with a concealed secret. The reading stops
// there; the second copy, read on its own, is marked.
TEST(PasteboardDesktop, AReadingStopsWhenTheClipboardChangesOwnerMidway) {
    Pasteboard pasteboard;
    ClipboardOwnerProcess owner(
        offer("UTF8_STRING", "user name") +
        QStringList{QStringLiteral("--reown-on"), QStringLiteral("UTF8_STRING")} +
        QStringList{QStringLiteral("--then-offer"), QStringLiteral("UTF8_STRING"), QStringLiteral("secret")} +
        QStringList{QStringLiteral("--then-offer"), QStringLiteral("org.nspasteboard.ConcealedType"),
                    QString()});
    ASSERT_TRUE(ownAndWait(pasteboard, owner));
    const qint64 heard = pasteboard.changeCount();
    Pasteboard::Reading mixed = pasteboard.beginReading();
    EXPECT_EQ(mixed.types(), QStringList{QStringLiteral("text/plain")});
    EXPECT_EQ(mixed.string(), std::nullopt);
    EXPECT_TRUE(mixed.superseded());
    EXPECT_FALSE(mixed.timedOut());

    ASSERT_TRUE(TestSupport::waitUntil([&] { return pasteboard.changeCount() > heard; }));
    Pasteboard::Reading second = pasteboard.beginReading();
    EXPECT_TRUE(second.types().contains(QStringLiteral("org.nspasteboard.ConcealedType")));
    EXPECT_EQ(second.string(), QStringLiteral("secret"));
    EXPECT_FALSE(second.superseded());
    EXPECT_GT(second.ownership(), mixed.ownership());
}

// Our own write is read from Qt's data: asking ourselves over X would wait on our own blocked loop.
TEST(PasteboardDesktop, ReadsItsOwnWriteBackWithoutAskingOverX) {
    Pasteboard pasteboard;
    Pasteboard::Item item;
    item.setData(QStringLiteral("application/x-example"), "example bytes");
    item.setString(QStringLiteral("grüße"));
    ASSERT_TRUE(pasteboard.write(item));
    ASSERT_TRUE(QGuiApplication::clipboard()->ownsClipboard());
    QElapsedTimer elapsed;
    elapsed.start();
    Pasteboard::Reading reading = pasteboard.beginReading(textLimit(100));
    EXPECT_TRUE(reading.types().contains(QStringLiteral("application/x-example")));
    EXPECT_EQ(reading.data(QStringLiteral("application/x-example")), QByteArray("example bytes"));
    EXPECT_EQ(reading.string(), QStringLiteral("grüße"));
    EXPECT_FALSE(reading.timedOut());
    EXPECT_LT(elapsed.elapsed(), 500);
    // Our own data keeps to the bounds too.
    EXPECT_EQ(pasteboard.beginReading(textLimit(3)).string(), std::nullopt);
}
