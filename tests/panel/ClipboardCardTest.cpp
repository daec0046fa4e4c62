/*
 * Tests the clip card, the cache that supplies its pictures and application icons, and the strip
 * that shows cards in a scrolling row. The card tests build a card from a clip and read back what
 * it shows, or trigger its menu and click on it while callbacks record what arrives. The cache
 * tests count decodes to tell a kept picture from a fresh one, and use retain() to let entries go.
 * The strip tests set a size and a clip list, then scroll, select, show or hide. Cards and strip
 * are given the cache's address, so each test declares the cache before them and it outlives them.
 */
#include "panel/ClipboardCard.h"
#include "panel/ClipPreviewCache.h"
#include "panel/ClipboardCardStrip.h"
#include "platform/Paths.h"
#include "support/ClipFixtures.h"
#include "support/QtPrinting.h"
#include "support/TemporaryHome.h"
#include "support/TestImages.h"
#include "support/TestSupport.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

using namespace TestSupport;

namespace {

const QColor kTextAccent = QColor::fromRgbF(0.08f, 0.55f, 0.98f);
const QColor kLinkAccent = QColor::fromRgbF(0.14f, 0.78f, 0.38f);
const QColor kImageAccent = QColor::fromRgbF(1.0f, 0.29f, 0.36f);
const QColor kFileAccent = QColor::fromRgbF(0.48f, 0.36f, 0.96f);
const QColor kTextBackground = QColor::fromRgbF(1, 1, 1, 0.94f);
const QColor kFileBackground = QColor::fromRgbF(0.98f, 0.97f, 1.0f, 0.94f);
// Black at zero opacity, so its rgba() is 0 in all four channels. The comparison covers the colour
// as well as the opacity.
const QColor kClear = QColor(Qt::transparent);

// The card receives a pointer to previews, which therefore has to live at least as long as the
// card. The shortcut is the number in the Ctrl badge: 1 gives "Ctrl+1", and nullopt gives an empty
// badge.
std::unique_ptr<ClipboardCard> makeCard(const ClipboardClip& clip, ClipPreviewCache& previews,
                                        std::optional<int> shortcut = std::nullopt) {
    return std::make_unique<ClipboardCard>(clip, shortcut, false, &previews);
}

// Separators are written as "---", so that their position in the menu is compared along with the
// titles.
QStringList actionTitles(QMenu* menu) {
    QStringList titles;
    for (QAction* action : menu->actions())
        titles.append(action->isSeparator() ? QStringLiteral("---") : action->text());
    return titles;
}

// Compares the whole text exactly, so even a mnemonic ampersand in a menu title would make it a
// different one. The result is null when no title matches.
QAction* action(QMenu* menu, const QString& title) {
    for (QAction* action : menu->actions()) {
        if (action->text() == title)
            return action;
    }
    return nullptr;
}

} // namespace

// Title, accent and tile symbol change together, with one set each for text, link, image and file.
// The body varies apart from them: a link shares the style and background of a text, and an image
// whose bytes do not decode keeps the clear background while its body style becomes "file" or
// "text".
TEST(ClipboardCardTest, PresentationFollowsTheEffectiveKind) {
    ClipPreviewCache previews;
    const struct {
        const char* name;
        ClipboardClip clip;
        QString title;
        QColor accent;
        QString tileSymbol;
        QString bodyStyle;
        QColor bodyBackground;
        QString bodyText;
    } cases[] = {
        {"text", textClip(QStringLiteral("Hello there")), QStringLiteral("Text"), kTextAccent,
         QStringLiteral("text.bubble.fill"), QStringLiteral("text"), kTextBackground,
         QStringLiteral("Hello there")},
        {"link", textClip(QStringLiteral("https://example.com")), QStringLiteral("Link"), kLinkAccent,
         QStringLiteral("safari.fill"), QStringLiteral("text"), kTextBackground,
         QStringLiteral("https://example.com")},
        {"image", imageClip(encodedImage("PNG", QSize(400, 300))), QStringLiteral("Image"), kImageAccent,
         QStringLiteral("photo.fill"), QStringLiteral("image"), kClear, QString()},
        // A file of an image type that decodes is an image card in every respect.
        {"image file", fileClip(QStringLiteral("a.png"), encodedImage("PNG"), QStringLiteral("image/png")),
         QStringLiteral("Image"), kImageAccent, QStringLiteral("photo.fill"), QStringLiteral("image"), kClear,
         QString()},
        // One that does not decode keeps the image colours and title over the file body.
        {"broken image file", fileClip(QStringLiteral("b.png"), "not an image", QStringLiteral("image/png")),
         QStringLiteral("Image"), kImageAccent, QStringLiteral("photo.fill"), QStringLiteral("file"), kClear,
         QStringLiteral("b.png")},
        // An image clip that does not decode shows its name, else "Clipboard image", as text.
        {"broken image", imageClip(QByteArray("junk"), QStringLiteral("Shot.png")), QStringLiteral("Image"),
         kImageAccent, QStringLiteral("photo.fill"), QStringLiteral("text"), kClear,
         QStringLiteral("Shot.png")},
        {"unnamed broken image", imageClip(QByteArray("junk")), QStringLiteral("Image"), kImageAccent,
         QStringLiteral("photo.fill"), QStringLiteral("text"), kClear, QStringLiteral("Clipboard image")},
        {"file", fileClip(QStringLiteral("report.pdf"), "%PDF", QStringLiteral("application/pdf")),
         QStringLiteral("File"), kFileAccent, QStringLiteral("folder.fill"), QStringLiteral("file"),
         kFileBackground, QStringLiteral("report.pdf")},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const auto card = makeCard(testCase.clip, previews);
        EXPECT_EQ(card->kindTitle(), testCase.title);
        // rgba() packs each channel into 8 bits, so differences in the finer values QColor stores
        // inside do not count. An opacity of 0.94, for example, is compared as 240 out of 255.
        EXPECT_EQ(card->accentColor().rgba(), testCase.accent.rgba());
        EXPECT_EQ(card->tileSymbolName(), testCase.tileSymbol);
        EXPECT_EQ(card->bodyStyleName(), testCase.bodyStyle);
        EXPECT_EQ(card->bodyBackground().rgba(), testCase.bodyBackground.rgba());
        // Qt treats a null QString and an empty one as equal, so the image cases pass whichever of
        // the two bodyText() returns.
        EXPECT_EQ(card->bodyText(), testCase.bodyText);
    }
}

TEST(ClipboardCardTest, FooterShowsSourceSyncStateAndBadge) {
    ClipPreviewCache previews;
    const struct {
        ClipboardSyncState state;
        QString symbol;
    } states[] = {
        {ClipboardSyncState::pending, QStringLiteral("icloud.and.arrow.up")},
        {ClipboardSyncState::synced, QStringLiteral("checkmark.icloud")},
        {ClipboardSyncState::remote, QStringLiteral("icloud.and.arrow.down")},
        {ClipboardSyncState::localOnly, QStringLiteral("internaldrive")},
    };
    for (const auto& state : states) {
        const auto card = makeCard(withSyncState(textClip(QStringLiteral("x")), state.state), previews);
        EXPECT_EQ(card->syncSymbolName(), state.symbol);
    }

    // A clip from another device names its application; without one the device stands in.
    const ClipboardClip remote =
        withSyncState(textClip(QStringLiteral("x"),
                               ClipSource{std::nullopt, QStringLiteral("Pellaro"), QStringLiteral("Phone")}),
                      ClipboardSyncState::remote);
    // The temporary card lives until the end of the full expression, long enough for its label to
    // be read.
    EXPECT_EQ(makeCard(remote, previews)->sourceLabel(), QStringLiteral("Pellaro"));
    EXPECT_EQ(makeCard(textClip(QStringLiteral("x"),
                                ClipSource{std::nullopt, std::nullopt, QStringLiteral("Desk")}),
                       previews)
                  ->sourceLabel(),
              QStringLiteral("Desk"));

    EXPECT_EQ(makeCard(remote, previews, 1)->badgeText(), QStringLiteral("Ctrl+1"));
    EXPECT_EQ(makeCard(remote, previews)->badgeText(), QString());
}

TEST(ClipboardCardTest, PinnedClipsShowThePinAndOfferUnpin) {
    ClipPreviewCache previews;
    // The title names what a click will do, not the present state, so the pinned clip offers
    // "Unpin". The other entries and their order stay the same in both passes.
    for (const bool pinned : {true, false}) {
        SCOPED_TRACE(pinned);
        const auto card = makeCard(withPin(textClip(QStringLiteral("x")), pinned), previews);
        EXPECT_EQ(card->showsPin(), pinned);
        // The caller owns the menu and deletes it here. It must not be a child of the card, which
        // would delete it a second time; the next test also keeps a menu longer than its card.
        const std::unique_ptr<QMenu> menu(card->makeContextMenu());
        EXPECT_EQ(
            actionTitles(menu.get()),
            QStringList({QStringLiteral("Paste"), pinned ? QStringLiteral("Unpin") : QStringLiteral("Pin"),
                         QStringLiteral("---"), QStringLiteral("Delete")}));
    }
}

TEST(ClipboardCardTest, MenuClicksAndDoubleClicksReachTheirCallbacks) {
    ClipPreviewCache previews;
    auto card = makeCard(textClip(QStringLiteral("x")), previews);
    // Each callback adds its own name, so a single comparison checks which ones ran, how often and
    // in what order.
    QStringList calls;
    card->onSelect = [&] { calls.append(QStringLiteral("select")); };
    card->onPaste = [&] { calls.append(QStringLiteral("paste")); };
    card->onPin = [&] { calls.append(QStringLiteral("pin")); };
    card->onDelete = [&] { calls.append(QStringLiteral("delete")); };
    card->show();

    const std::unique_ptr<QMenu> menu(card->makeContextMenu());
    action(menu.get(), QStringLiteral("Paste"))->trigger();
    action(menu.get(), QStringLiteral("Pin"))->trigger();
    // The menu keeps working after its card is gone, as when Delete rebuilds the strip.
    card.reset();
    // The card is already destroyed, so the action must reach the callback without going through
    // it. The call still has to arrive as the third entry.
    action(menu.get(), QStringLiteral("Delete"))->trigger();
    EXPECT_EQ(calls, QStringList({QStringLiteral("paste"), QStringLiteral("pin"), QStringLiteral("delete")}));

    calls.clear();
    // A new card is needed because the first was destroyed above. Only the two callbacks that
    // mouse clicks can be expected to reach are set this time.
    card = makeCard(textClip(QStringLiteral("x")), previews);
    card->onSelect = [&] { calls.append(QStringLiteral("select")); };
    card->onPaste = [&] { calls.append(QStringLiteral("paste")); };
    card->show();
    const QPoint middle = ClipboardCard::cardRect().center();
    QTest::mouseClick(card.get(), Qt::LeftButton, {}, middle);
    EXPECT_EQ(calls, QStringList({QStringLiteral("select")}));
    QTest::mouseDClick(card.get(), Qt::LeftButton, {}, middle);
    // Only the number of pastes is fixed. QTest sends a double click as a press and release
    // followed by the double click itself, so further "select" entries may appear, and their
    // number is left open.
    EXPECT_EQ(calls.count(QStringLiteral("paste")), 1);
    // The shadow's margin is no part of the card.
    const QStringList before = calls;
    QTest::mouseClick(card.get(), Qt::LeftButton, {}, QPoint(2, 2));
    QTest::mouseDClick(card.get(), Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_EQ(calls, before);
}

// Both points in time are passed in, so the result does not depend on the clock or on how long the
// test takes.
TEST(ClipboardCardTest, AgeIsWordedBySize) {
    const Timestamp now = Timestamp::fromSecondsSince1970(1'700'000'000);
    // Ages are cut down to whole units and not rounded: 59.9 seconds stay "59 sec", 3599 seconds
    // are 59.98 minutes and give "59 min", and 30 days are 4.29 weeks and give "4 weeks". Each
    // unit takes over exactly at its limit, as at 60, 3600 and 86,400 seconds. Only days and weeks
    // have a plural form.
    const struct {
        double secondsAgo;
        QString text;
    } cases[] = {
        {-5, QStringLiteral("0 sec")},
        {0, QStringLiteral("0 sec")},
        {59.9, QStringLiteral("59 sec")},
        {60, QStringLiteral("1 min")},
        {3599, QStringLiteral("59 min")},
        {3600, QStringLiteral("1 hr")},
        {86'399, QStringLiteral("23 hr")},
        {86'400, QStringLiteral("1 day")},
        {3 * 86'400, QStringLiteral("3 days")},
        {7 * 86'400, QStringLiteral("1 week")},
        {30 * 86'400, QStringLiteral("4 weeks")},
    };
    for (const auto& testCase : cases) {
        // The clip's time is now minus the age. With an age of -5 it lies five seconds in the
        // future, and that is shown as "0 sec", not as a negative number.
        EXPECT_EQ(ClipboardCard::relativeTimeText(now.addingSeconds(-testCase.secondsAgo), now),
                  testCase.text)
            << testCase.secondsAgo;
    }
}

// An empty tileSymbolName() is the sign that an application icon fills the tile; without an icon
// the symbol of the clip's kind is used. The source's identifier, org.example.Editor, leads to the
// desktop file of that name, and its Icon line leads to the picture.
TEST(ClipboardCardTest, ApplicationIconTakesTheTileAndIsLookedUpOncePerApplication) {
    TemporaryHome home;
    const QString iconPath = home.path() + QStringLiteral("/editor.png");
    {
        // The inner block closes the file at its end, which puts the whole PNG on disk before a
        // card needs it.
        QFile icon(iconPath);
        ASSERT_TRUE(icon.open(QIODevice::WriteOnly));
        icon.write(encodedImage("PNG", QSize(32, 32), Qt::blue));
    }
    const QString applications = Paths::dataHome() + QStringLiteral("/applications");
    ASSERT_TRUE(QDir().mkpath(applications));
    QFile entry(applications + QStringLiteral("/org.example.Editor.desktop"));
    ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
    // Icon holds an absolute path, so the lookup does not depend on an icon theme being installed.
    entry.write("[Desktop Entry]\nType=Application\nName=Editor\nExec=true\nIcon=" + iconPath.toUtf8() +
                "\n");
    // Closing writes out the buffered text, without which the lookup could find an empty file. The
    // object is kept because entry.remove() needs its path later.
    entry.close();

    ClipPreviewCache previews;
    const ClipSource editor{QStringLiteral("org.example.Editor")};
    EXPECT_EQ(makeCard(textClip(QStringLiteral("a"), editor), previews)->tileSymbolName(), QString());
    // Once looked up, the icon stays for as long as a clip of the application is listed.
    ASSERT_TRUE(entry.remove());
    // The desktop file no longer exists, so a new lookup would find no icon. That this other clip
    // still gets one shows that the icon is kept by application and not by clip.
    const ClipboardClip later = textClip(QStringLiteral("b"), editor);
    EXPECT_EQ(makeCard(later, previews)->tileSymbolName(), QString());
    // The list passed in holds no clip of the editor, so its icon is dropped. The next card has to
    // look again, finds no desktop file and falls back to the text symbol.
    previews.retain({textClip(QStringLiteral("c"))});
    EXPECT_EQ(makeCard(later, previews)->tileSymbolName(), QStringLiteral("text.bubble.fill"));
}

TEST(ClipPreviewCacheTest, ImagesAreDecodedOnceToTheBodySize) {
    ClipPreviewCache previews;
    // A body of 190 by 149 at a ratio of 2 needs 380 by 298 pixels. The wide image is limited by
    // its height: 298 / 600 is about 0.497, which gives roughly 795 by 298 before the sides are
    // cropped. The tiny one is enlarged by 59.6 to 596 by 298 and cropped in the same way.
    const ClipboardClip wide = imageClip(encodedImage("PNG", QSize(1600, 600), Qt::green));
    const ClipboardClip tiny = imageClip(encodedImage("BMP", QSize(10, 5), Qt::green));
    for (const ClipboardClip& clip : {wide, tiny}) {
        const QPixmap thumbnail = previews.thumbnail(clip, QSize(190, 149), 2.0);
        ASSERT_FALSE(thumbnail.isNull());
        // Covered and cropped: exactly the body, in device pixels.
        EXPECT_EQ(thumbnail.size(), QSize(380, 298));
        EXPECT_EQ(thumbnail.devicePixelRatio(), 2.0);
    }
    // The count is a running total of attempts: 2 for these images, still 2 after the repeats, 3
    // once the junk bytes have failed, and still 3 after the text clip.
    EXPECT_EQ(previews.decodeCount(), 2);
    for (int i = 0; i < 3; ++i)
        previews.thumbnail(wide, QSize(190, 149), 2.0);
    EXPECT_EQ(previews.decodeCount(), 2);

    // Bytes that make no image are tried once, not at every rebuild.
    const ClipboardClip broken = imageClip(QByteArray("junk"));
    EXPECT_TRUE(previews.thumbnail(broken, QSize(190, 149), 1.0).isNull());
    EXPECT_TRUE(previews.thumbnail(broken, QSize(190, 149), 1.0).isNull());
    EXPECT_EQ(previews.decodeCount(), 3);
    // Texts and files of other types have no preview and cost nothing.
    EXPECT_TRUE(previews.thumbnail(textClip(QStringLiteral("x")), QSize(190, 149), 1.0).isNull());
    EXPECT_EQ(previews.decodeCount(), 3);

    // Only the wide image is in the new list, so the tiny one goes, and the failed attempt leaves
    // nothing that counts as a thumbnail.
    previews.retain({wide});
    EXPECT_EQ(previews.thumbnailCount(), 1);
}

TEST(ClipboardCardStripTest, BuildsOnlyTheCardsNearTheVisiblePart) {
    ClipPreviewCache previews;
    ClipboardCardStrip strip(&previews);
    // The strip gets its size and is shown before the clips arrive, because the visible width
    // decides how many cards are built.
    strip.resize(1180, 260);
    strip.show();
    QList<ClipboardClip> clips;
    for (int i = 0; i < 500; ++i)
        clips.append(textClip(QStringLiteral("clip %1").arg(i)));
    strip.setClips(clips);

    const QList<ClipboardCard*> cards = strip.builtCards();
    ASSERT_GE(cards.size(), 3);
    EXPECT_LT(cards.size(), 20);
    EXPECT_EQ(cards[0]->clip(), clips[0]);
    // Card i carries the badge of Ctrl+(i+1) for the first nine.
    EXPECT_EQ(cards[0]->badgeText(), QStringLiteral("Ctrl+1"));
    // Index 9 is the tenth card and the first without a badge. Centring it brings its left
    // neighbour, index 8 with "Ctrl+9", into the built range as well. Scrolling can remove cards,
    // so the pointers in the earlier list are not used again and cards are looked up by id.
    strip.horizontalScrollBar()->setValue(strip.centredScrollValue(9));
    ASSERT_NE(strip.builtCard(clips[8].id), nullptr);
    ASSERT_NE(strip.builtCard(clips[9].id), nullptr);
    EXPECT_EQ(strip.builtCard(clips[8].id)->badgeText(), QStringLiteral("Ctrl+9"));
    EXPECT_EQ(strip.builtCard(clips[9].id)->badgeText(), QString());

    // Scrolled to the end, the last cards are built and the first ones gone.
    strip.horizontalScrollBar()->setValue(strip.horizontalScrollBar()->maximum());
    EXPECT_NE(strip.builtCard(clips.back().id), nullptr);
    EXPECT_EQ(strip.builtCard(clips.front().id), nullptr);
    // Still below 20 after two jumps, so cards left behind are taken down and do not pile up.
    EXPECT_LT(strip.builtCards().size(), 20);
}

TEST(ClipboardCardStripTest, SelectingACardScrollsItToTheCentreAndClearingDoesNot) {
    ClipPreviewCache previews;
    ClipboardCardStrip strip(&previews);
    strip.resize(800, 260);
    strip.show();
    QList<ClipboardClip> clips;
    for (int i = 0; i < 40; ++i)
        clips.append(textClip(QStringLiteral("clip %1").arg(i)));
    strip.setClips(clips);

    strip.setSelectedID(clips[25].id);
    // A value above 0 proves that the strip has to move from its start, so the wait below cannot
    // succeed without a scroll.
    const int centred = strip.centredScrollValue(25);
    ASSERT_GT(centred, 0);
    // The scroll need not finish at once, so the event loop runs until it arrives. The card is
    // asked for only afterwards, since one far from the visible part may not be built yet.
    ASSERT_TRUE(waitUntil([&] { return strip.horizontalScrollBar()->value() == centred; }));
    ClipboardCard* selected = strip.builtCard(clips[25].id);
    ASSERT_NE(selected, nullptr);
    // The card's middle is the strip's middle.
    const QRect onScreen = selected->geometry().translated(-centred, 0);
    // The card's geometry counts from the start of the scrolled row, so taking off the scroll
    // value gives its place in the viewport. One pixel of tolerance covers the halves lost when
    // center() and the division by 2 work in whole numbers.
    EXPECT_NEAR(onScreen.center().x(), strip.viewport()->width() / 2, 1);
    EXPECT_TRUE(selected->isSelected());
    // The progress reaches its end over time and is waited for as well. It has to stop at exactly
    // 1.0, while the other built cards stay at exactly 0.0.
    ASSERT_TRUE(waitUntil([&] { return selected->selectionProgress() == 1.0; }));
    for (ClipboardCard* card : strip.builtCards()) {
        if (card != selected) {
            EXPECT_EQ(card->selectionProgress(), 0.0);
        }
    }

    strip.setSelectedID(std::nullopt);
    // Gives a scroll started by the clearing time to show itself. Checked at once, the bar would
    // still stand at the old value even if it were about to move.
    spinEventLoop(std::chrono::milliseconds(300));
    EXPECT_EQ(strip.horizontalScrollBar()->value(), centred);
    EXPECT_FALSE(selected->isSelected());
}

// The refreshing follows visibility alone: clips set before the first show() do not start it. The
// second show() proves that it starts again after hide() has stopped it.
TEST(ClipboardCardStripTest, KeepsTimesCurrentOnlyWhileShown) {
    ClipPreviewCache previews;
    ClipboardCardStrip strip(&previews);
    strip.setClips({textClip(QStringLiteral("aging"))});
    EXPECT_FALSE(strip.isRefreshingTimes()) << "a strip never shown wakes nobody";
    strip.show();
    EXPECT_TRUE(strip.isRefreshingTimes());
    strip.hide();
    EXPECT_FALSE(strip.isRefreshingTimes());
    strip.show();
    EXPECT_TRUE(strip.isRefreshingTimes());
}
