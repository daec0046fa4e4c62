/*
 * Drives a real ClipboardHistoryView over a real ClipboardAppModel and checks what the user would
 * meet: cards, selection, clipboard content and alerts. The fixture seeds the store first, then
 * builds the model on it and the view on the model, so a test calls open() or
 * openStandardHistory() before it touches either. Input goes in as key events, clicks, setter
 * calls or posted notifications. Results are read back from the view, the model, the process-wide
 * clipboard and a NotificationRecorder. Posts arrive through the event loop, so a test settles its
 * recorder before it counts them.
 */
#include "ClipboardAppModel.h"
#include "history/ClipboardHistoryStore.h"
#include "history/ClipboardMonitor.h"
#include "history/ClipboardNotifications.h"
#include "panel/ClipboardCard.h"
#include "panel/ClipboardCardStrip.h"
#include "panel/ClipboardHistoryView.h"
#include "panel/PanelCircleButton.h"
#include "panel/PanelEmptyState.h"
#include "panel/PanelFilterTab.h"
#include "panel/PanelSearchField.h"
#include "platform/SymbolIcon.h"
#include "shell/ApplicationKeyMonitor.h"
#include "shell/ShellNotifications.h"
#include "support/ClipFixtures.h"
#include "support/NotificationRecorder.h"
#include "support/QtPrinting.h"
#include "support/TemporaryHome.h"
#include "support/TestSupport.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>
#include <memory>

// The panel's view over a model of a home of each test's own: the real history store (its key in the
// session's keyring) and Qt's in-process clipboard of the offscreen platform, where no synthetic
// keys can be sent, so every paste takes the road that asks for permission.

using namespace TestSupport;

namespace {

// Seeded newest first: each clip a minute older than the one before it.
QList<ClipboardClip> aged(QList<ClipboardClip> clips) {
    // Read once for the whole list, so the gaps between clips are exact and don't depend on how
    // long the loop takes.
    const Timestamp now = Timestamp::now();
    for (qsizetype i = 0; i < clips.size(); ++i) {
        // The first clip is already a minute old: three clips get now - 60 s, now - 120 s and now
        // - 180 s. List order is thus age order, with no two clips tied.
        clips[i].createdAt = now.addingSeconds(-60.0 * static_cast<double>(i + 1));
        // Both times are equal, so the order comes out the same whichever of them a sort goes by.
        clips[i].updatedAt = clips[i].createdAt;
    }
    return clips;
}

// Keeps the order of the clips, so comparing the result with a list checks the order as well as
// the content.
QStringList displayTexts(const QList<ClipboardClip>& clips) {
    QStringList texts;
    for (const ClipboardClip& clip : clips)
        texts.append(clip.displayText());
    return texts;
}

QString clipboardText() {
    return QGuiApplication::clipboard()->text(QClipboard::Clipboard);
}

// A notification the view posts while it handles another arrives one turn later than that one:
// settling twice sees both.
bool settleChain(NotificationRecorder& recorder) {
    return recorder.settle() && recorder.settle();
}

// Tells a clip written by a paste from text that a test put there with setText, which lacks this
// format. The pointer is tested first because the clipboard may have no data to offer.
bool clipboardCarriesMarker() {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    return data && data->hasFormat(ClipboardMonitor::clipIDPasteboardType);
}

// Gives each test a fresh home, model and view. The model and view stay null until open() has run.
class ClipboardHistoryViewTest : public ::testing::Test {
protected:
    // The clipboard belongs to the process, not to the fixture, so text left by an earlier test
    // could otherwise pass for a paste of this one.
    void SetUp() override { QGuiApplication::clipboard()->clear(QClipboard::Clipboard); }

    // Must return void, because ASSERT_TRUE leaves the function with a bare return.
    void open(const QList<ClipboardClip>& clips) {
        {
            // The inner block ends this store's life before the model is built, so the clips are
            // saved by the time the model lists them.
            ClipboardHistoryStore store;
            for (const ClipboardClip& clip : clips)
                store.save(clip);
        }
        model = std::make_unique<ClipboardAppModel>(QStringList{QStringLiteral("pellaro")});
        view = std::make_unique<ClipboardHistoryView>(*model);
        view->resize(1180, 340);
        view->show();
        // The tests ask whether child widgets are visible and send mouse and key events, which
        // needs the window to be really up.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }

    // The standard history: two texts, a link, a pinned text, a second link, an image and a file.
    void openStandardHistory() {
        // A source whose names no query below meets.
        const ClipSource source{std::nullopt, QStringLiteral("Pad"), QStringLiteral("Desk")};
        // The pinned note is seeded fourth, four minutes old, so its place at the head of the list
        // can only come from the pin and not from its age.
        open(aged({
            textClip(QStringLiteral("first text"), source),
            textClip(QStringLiteral("https://example.com/one"), source),
            textClip(QStringLiteral("second text"), source),
            withPin(textClip(QStringLiteral("pinned note"), source)),
            textClip(QStringLiteral("https://example.com/two"), source),
            fileClip(QStringLiteral("report.pdf"), "%PDF", QStringLiteral("application/pdf"), source),
        }));
    }

    // Delivers one key press directly to the view and has it handled before returning, so results
    // can be checked at once. A key event starts out accepted and QWidget's own handler ignores
    // it, so false means that nothing took the key.
    bool sendKey(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QKeyEvent event(QEvent::KeyPress, key, modifiers);
        QApplication::sendEvent(view.get(), &event);
        return event.isAccepted();
    }

    // Searches the model's full list, not the filtered one, so a selection hidden by a tab or
    // query would still be reported. The result is nullopt both when nothing is selected and when
    // the selected clip has left the model; a test that must tell these apart compares
    // selectedID() instead.
    std::optional<QString> selectedText() const {
        for (const ClipboardClip& clip : model->clips()) {
            if (view->selectedID() == clip.id)
                return clip.displayText();
        }
        return std::nullopt;
    }

    QStringList listed() const { return displayTexts(view->filteredClips()); }

    // Members are destroyed in reverse order: the view goes before the model it refers to, and the
    // home goes last, after everything that works in it.
    TemporaryHome home;
    std::unique_ptr<ClipboardAppModel> model;
    std::unique_ptr<ClipboardHistoryView> view;
};

} // namespace

TEST_F(ClipboardHistoryViewTest, EmptyStatesNameTheTabOrTheSearch) {
    open({});
    ASSERT_TRUE(view->filteredClips().isEmpty());
    EXPECT_FALSE(view->cardStrip()->isVisible());
    EXPECT_TRUE(view->emptyState()->isVisible());
    EXPECT_EQ(view->emptyState()->title(), QStringLiteral("Nothing here yet"));
    EXPECT_EQ(view->emptyState()->symbolName(), QStringLiteral("clock.arrow.circlepath"));
    EXPECT_EQ(view->emptyState()->description(),
              QStringLiteral("Copy something and it will appear as a card."));
    EXPECT_EQ(view->selectedID(), std::nullopt);

    // The symbol depends on the tab. The pinned tab stays chosen until the end of the test.
    view->selectFilter(ClipboardHistoryFilter::pinned);
    EXPECT_EQ(view->emptyState()->symbolName(), QStringLiteral("pin.fill"));

    // White space is a search for the empty state, and shows the clear button.
    QToolButton* clear = view->searchField()->clearButton();
    EXPECT_FALSE(clear->isVisible());
    // Three spaces are a query that isn't empty, so the state switches from the tab's wording to
    // that of a search.
    view->setQuery(QStringLiteral("   "));
    EXPECT_EQ(view->emptyState()->title(), QStringLiteral("No matches"));
    EXPECT_EQ(view->emptyState()->symbolName(), QStringLiteral("magnifyingglass"));
    EXPECT_EQ(view->emptyState()->description(), QStringLiteral("Try another search term."));
    EXPECT_TRUE(clear->isVisible());
    clear->click();
    EXPECT_EQ(view->query(), QString());
    EXPECT_FALSE(clear->isVisible());
    // Still on the pinned tab, so this also shows that it shares its title with the clipboard tab
    // and differs in the symbol.
    EXPECT_EQ(view->emptyState()->title(), QStringLiteral("Nothing here yet"));
}

TEST_F(ClipboardHistoryViewTest, HeaderShowsTabsWithTheirKeysAndTheTwoButtons) {
    open({});
    const QStringList titles{QStringLiteral("Clipboard"), QStringLiteral("Text"),  QStringLiteral("Links"),
                             QStringLiteral("Images"),    QStringLiteral("Files"), QStringLiteral("Pinned")};
    // The titles stand in the order of allCases, and the key is the index plus one: index 0 is
    // "Clipboard" with the badge "Alt+1" and the tooltip "Clipboard — Alt-1". The badge joins with
    // a plus sign, the tooltip with a hyphen.
    for (int i = 0; i < 6; ++i) {
        const PanelFilterTab* tab =
            view->filterTab(ClipboardHistoryFilters::allCases[static_cast<size_t>(i)]);
        EXPECT_EQ(tab->text(), titles[i]);
        EXPECT_EQ(tab->badgeText(), QStringLiteral("Alt+%1").arg(i + 1));
        EXPECT_EQ(tab->toolTip(), QStringLiteral("%1 — Alt-%2").arg(titles[i]).arg(i + 1));
        EXPECT_EQ(tab->isSelected(), i == 0);
    }
    EXPECT_EQ(view->searchField()->lineEdit()->placeholderText(), QStringLiteral("Search"));
    EXPECT_EQ(view->searchField()->lineEdit()->width(), 145);
    EXPECT_EQ(SymbolIcon::symbolName(view->transferButton()), QStringLiteral("arrow.left.arrow.right"));
    EXPECT_EQ(view->transferButton()->toolTip(), QStringLiteral("Transfer…"));

    // The pause button flips capture, and shows what a click would do next.
    EXPECT_EQ(SymbolIcon::symbolName(view->pauseButton()), QStringLiteral("pause.fill"));
    EXPECT_EQ(view->pauseButton()->toolTip(), QStringLiteral("Pause capture"));
    view->pauseButton()->click();
    // The click is handled before click() returns, so the model's state and the button's new look
    // are checked without waiting.
    EXPECT_TRUE(model->isPaused());
    EXPECT_EQ(SymbolIcon::symbolName(view->pauseButton()), QStringLiteral("play.fill"));
    EXPECT_EQ(view->pauseButton()->toolTip(), QStringLiteral("Resume capture"));
    view->pauseButton()->click();
    EXPECT_FALSE(model->isPaused());

    NotificationRecorder recorder({NotificationName::hideHistory, NotificationName::showTransfer});
    view->transferButton()->click();
    ASSERT_TRUE(recorder.settle());
    // An ASSERT, since the next lines index into the list and would read past its end if a post
    // were absent.
    ASSERT_EQ(recorder.posts().size(), 2u);
    // The order matters here: the panel is told to hide before the transfer window is asked for.
    EXPECT_EQ(recorder.posts()[0].first, NotificationName::hideHistory);
    EXPECT_EQ(recorder.posts()[1].first, NotificationName::showTransfer);
    // An invalid QVariant means the post carries no object.
    EXPECT_FALSE(recorder.posts()[1].second.isValid());
}

TEST_F(ClipboardHistoryViewTest, TabsAndSearchMoveTheSelectionToTheFirstCard) {
    openStandardHistory();
    // Pinned first, then newest first, as the model lists them; shown, the first card is selected.
    const QStringList all{QStringLiteral("pinned note"),
                          QStringLiteral("first text"),
                          QStringLiteral("https://example.com/one"),
                          QStringLiteral("second text"),
                          QStringLiteral("https://example.com/two"),
                          QStringLiteral("report.pdf")};
    // The expectations below rest on this order, so the test stops here if it differs.
    ASSERT_EQ(listed(), all);
    EXPECT_EQ(selectedText(), QStringLiteral("pinned note"));
    EXPECT_TRUE(view->panelFocused());

    view->selectFilter(ClipboardHistoryFilter::links);
    EXPECT_EQ(listed(), QStringList({QStringLiteral("https://example.com/one"),
                                     QStringLiteral("https://example.com/two")}));
    EXPECT_EQ(selectedText(), QStringLiteral("https://example.com/one"));
    EXPECT_TRUE(view->filterTab(ClipboardHistoryFilter::links)->isSelected());
    EXPECT_FALSE(view->filterTab(ClipboardHistoryFilter::clipboard)->isSelected());

    // The tab already chosen changes nothing, so a moved selection stays.
    ASSERT_TRUE(sendKey(Qt::Key_Right));
    // Moves off the first card on purpose: had the selection stayed there, the repeated
    // selectFilter below could reset it unnoticed.
    EXPECT_EQ(selectedText(), QStringLiteral("https://example.com/two"));
    view->selectFilter(ClipboardHistoryFilter::links);
    EXPECT_EQ(selectedText(), QStringLiteral("https://example.com/two"));

    // Every edit of the query selects the first match, or nothing.
    view->selectFilter(ClipboardHistoryFilter::clipboard);
    // The queries are in capitals while the clips are in lower case, so matching must ignore case.
    // "TE" finds "note" and both "text" clips but neither link, since "te" occurs in none of their
    // addresses. " report " matches only if the outer spaces are dropped.
    const struct {
        QString query;
        QStringList listed;
        std::optional<QString> selected;
    } edits[] = {
        {QStringLiteral("T"), all, QStringLiteral("pinned note")},
        {QStringLiteral("TE"),
         {QStringLiteral("pinned note"), QStringLiteral("first text"), QStringLiteral("second text")},
         QStringLiteral("pinned note")},
        {QStringLiteral("TEXT"),
         {QStringLiteral("first text"), QStringLiteral("second text")},
         QStringLiteral("first text")},
        {QStringLiteral("TEXTS"), {}, std::nullopt},
        {QStringLiteral(" report "), {QStringLiteral("report.pdf")}, QStringLiteral("report.pdf")},
        {QString(), all, QStringLiteral("pinned note")},
    };
    // The edits run in sequence on one view. "TEXTS" leaves nothing selected, so the row after it
    // also shows that a selection comes back once there is a match.
    for (const auto& edit : edits) {
        SCOPED_TRACE(edit.query.toStdString());
        view->setQuery(edit.query);
        EXPECT_EQ(listed(), edit.listed);
        EXPECT_EQ(selectedText(), edit.selected);
    }

    // A change of the model's list leaves the selection alone, even when its clip is gone.
    ASSERT_TRUE(sendKey(Qt::Key_Right));
    // Right arrow went from index 0 to index 1, so this is the ID of the very clip taken from
    // index 1 and deleted next.
    const std::optional<QUuid> selected = view->selectedID();
    // A copy, so it stays usable after the list it came from has changed.
    const ClipboardClip gone = view->filteredClips()[1];
    model->deleteClip(gone);
    EXPECT_EQ(view->filteredClips().size(), all.size() - 1);
    // Compared by ID, because selectedText() can no longer find the deleted clip.
    EXPECT_EQ(view->selectedID(), selected);
    EXPECT_FALSE(model->alertMessage().has_value());
}

TEST_F(ClipboardHistoryViewTest, ArrowKeysMoveTheSelectionWithinTheList) {
    openStandardHistory();
    // Taken while no query is set, so positions refer to the full list of six, index 0 to 5.
    const QList<ClipboardClip> clips = view->filteredClips();
    const auto positionOfSelection = [&]() -> int {
        for (qsizetype i = 0; i < clips.size(); ++i) {
            if (view->selectedID() == clips[i].id)
                return static_cast<int>(i);
        }
        return -1;
    };

    // The target is the current index plus or minus one, held within the list: from 5, Right would
    // give 6 and stays at 5; from 0, Left would give -1 and stays at 0. With no selection the
    // count starts at 0, so Right lands on 1.
    const struct {
        std::optional<int> from;
        int key;
        int to;
    } moves[] = {
        // Nothing selected counts as the first card.
        {std::nullopt, Qt::Key_Right, 1},
        {std::nullopt, Qt::Key_Left, 0},
        {0, Qt::Key_Left, 0},
        {2, Qt::Key_Right, 3},
        {2, Qt::Key_Left, 1},
        {5, Qt::Key_Right, 5},
        {3, Qt::Key_Up, 3},
        {3, Qt::Key_Down, 3},
    };
    for (const auto& move : moves) {
        SCOPED_TRACE(testing::Message() << (move.from ? *move.from : -1) << " key " << move.key);
        // Sets the start for each row, so no row depends on where the one before it ended.
        view->setSelectedID(move.from ? std::optional<QUuid>(clips[*move.from].id) : std::nullopt);
        // The key counts as handled even when the selection can't move, as for Up, Down and the
        // two ends.
        EXPECT_TRUE(sendKey(move.key));
        EXPECT_EQ(positionOfSelection(), move.to);
    }

    // With a single card, right arrow from nothing selects that card.
    view->setQuery(QStringLiteral("report"));
    // setQuery has just selected the only match, so the selection must be cleared to start from
    // nothing. Right then aims at index 1 and is held at 0.
    view->setSelectedID(std::nullopt);
    sendKey(Qt::Key_Right);
    EXPECT_EQ(selectedText(), QStringLiteral("report.pdf"));
}

TEST_F(ClipboardHistoryViewTest, ReturnAndCtrlDigitsPasteTheCardUnderTheCurrentTabAndSearch) {
    openStandardHistory();
    // Lives to the end of the test. It turns the Ctrl+digit presses into notifications that the
    // view answers, which is why those cases settle twice.
    ApplicationKeyMonitor keys;
    keys.install();
    NotificationRecorder recorder(
        {NotificationName::showAccessibilityPermission, NotificationName::hideHistory});

    // Return pastes the selected card; without the right to send keys it is left on the clipboard and
    // the permission is asked for.
    view->selectFilter(ClipboardHistoryFilter::text);
    // The text tab lists the pinned note first and selects it, so one step right reaches "first
    // text".
    ASSERT_TRUE(sendKey(Qt::Key_Right));
    ASSERT_EQ(selectedText(), QStringLiteral("first text"));
    EXPECT_TRUE(sendKey(Qt::Key_Return));
    EXPECT_EQ(clipboardText(), QStringLiteral("first text"));
    EXPECT_TRUE(clipboardCarriesMarker());
    EXPECT_FALSE(model->accessibilityTrusted());
    EXPECT_TRUE(model->needsAccessibilityPermission());
    // One turn is enough here: Return goes straight to the view, so the permission request is the
    // first post and not an answer to another.
    ASSERT_TRUE(recorder.settle());
    EXPECT_EQ(recorder.count(NotificationName::showAccessibilityPermission), 1);

    // Ctrl+n takes the n-th card of the list under the tab and the query, not of the history.
    const struct {
        ClipboardHistoryFilter filter;
        QString query;
        int key;
        QString pasted;
    } cases[] = {
        {ClipboardHistoryFilter::links, QString(), Qt::Key_1, QStringLiteral("https://example.com/one")},
        {ClipboardHistoryFilter::links, QString(), Qt::Key_2, QStringLiteral("https://example.com/two")},
        {ClipboardHistoryFilter::clipboard, QStringLiteral("text"), Qt::Key_2, QStringLiteral("second text")},
        {ClipboardHistoryFilter::clipboard, QString(), Qt::Key_6, QStringLiteral("report.pdf")},
    };
    // Each case checks that the card is pasted by its position in the visible list and that the
    // selection stays put. On the links tab, Ctrl+2 pastes the second link while the first remains
    // selected.
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.pasted.toStdString());
        view->selectFilter(testCase.filter);
        view->setQuery(testCase.query);
        const std::optional<QUuid> selection = view->selectedID();
        // Replaces both the text and the marker of the previous paste, so a key press that pasted
        // nothing can't pass on leftovers.
        QGuiApplication::clipboard()->setText(QStringLiteral("someone else's"));
        QTest::keyClick(view.get(), static_cast<Qt::Key>(testCase.key), Qt::ControlModifier);
        ASSERT_TRUE(settleChain(recorder));
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        // A file clip arrives as one local file URL and is judged by its file name; other clips
        // are judged by their text.
        const QString pasted = data->hasUrls() && data->urls().size() == 1 && data->urls()[0].isLocalFile()
                                   ? data->urls()[0].fileName()
                                   : clipboardText();
        // Compares only the end, so a file name with something in front of "report.pdf" still
        // counts.
        EXPECT_TRUE(pasted.endsWith(testCase.pasted)) << pasted.toStdString();
        EXPECT_TRUE(clipboardCarriesMarker());
        EXPECT_EQ(view->selectedID(), selection);
    }
    // One request from Return and one from each of the four cases.
    EXPECT_EQ(recorder.count(NotificationName::showAccessibilityPermission), 5);

    // Out of range, a non-integer object, and Return without a selection paste nothing.
    view->selectFilter(ClipboardHistoryFilter::links);
    QGuiApplication::clipboard()->setText(QStringLiteral("someone else's"));
    QTest::keyClick(view.get(), Qt::Key_5, Qt::ControlModifier);
    // The links tab shows two cards, so index 0 and index 1 both exist. The string "0" and the
    // double 1.0 would paste if they were converted to an integer; -1 is the right type but out of
    // range.
    NotificationCenter::defaultCenter()->post(NotificationName::pasteIndex, QStringLiteral("0"));
    NotificationCenter::defaultCenter()->post(NotificationName::pasteIndex, -1);
    NotificationCenter::defaultCenter()->post(NotificationName::pasteIndex, 1.0);
    view->setSelectedID(std::nullopt);
    // Return is still taken by the view when there is no card to paste.
    EXPECT_TRUE(sendKey(Qt::Key_Return));
    ASSERT_TRUE(settleChain(recorder));
    EXPECT_EQ(clipboardText(), QStringLiteral("someone else's"));
    EXPECT_EQ(recorder.count(NotificationName::showAccessibilityPermission), 5);
    // No paste so far has hidden the panel, so the count of one after Escape comes from that key
    // alone.
    EXPECT_EQ(recorder.count(NotificationName::hideHistory), 0);

    // Escape is the key monitor's: it hides the panel before the view sees it.
    QTest::keyClick(view.get(), Qt::Key_Escape);
    ASSERT_TRUE(recorder.settle());
    EXPECT_EQ(recorder.count(NotificationName::hideHistory), 1);
}

TEST_F(ClipboardHistoryViewTest, AltDigitsAndTheNotificationSelectFilters) {
    openStandardHistory();
    ApplicationKeyMonitor keys;
    keys.install();
    NotificationRecorder recorder({NotificationName::selectFilterIndex});
    for (int i = 0; i < 6; ++i) {
        // Qt's digit key codes are consecutive, so Key_1 + i runs from 1 to 6, which gives indexes
        // 0 to 5.
        QTest::keyClick(view.get(), static_cast<Qt::Key>(Qt::Key_1 + i), Qt::AltModifier);
        ASSERT_TRUE(recorder.settle());
        EXPECT_EQ(view->selectedFilter(), ClipboardHistoryFilters::allCases[static_cast<size_t>(i)]);
    }
    // The loop ended on index 5, the pinned tab, which must stay. 6 is one past the last tab.
    // Converted to integers, "2" would choose the links tab and the empty variant the first one,
    // so a change of tab would give either away.
    for (const QVariant& ignored : {QVariant(6), QVariant(-1), QVariant(QStringLiteral("2")), QVariant()}) {
        NotificationCenter::defaultCenter()->post(NotificationName::selectFilterIndex, ignored);
        ASSERT_TRUE(recorder.settle());
        EXPECT_EQ(view->selectedFilter(), ClipboardHistoryFilter::pinned);
    }
    EXPECT_EQ(listed(), QStringList({QStringLiteral("pinned note")}));
}

TEST_F(ClipboardHistoryViewTest, CardMenuPinsDeletesAndPastes) {
    openStandardHistory();
    NotificationRecorder recorder({NotificationName::showAccessibilityPermission});
    // Looked up again after each change rather than kept, because the cards are rebuilt when the
    // model's list changes and an old pointer may then dangle.
    const auto cardFor = [&](const QString& text) -> ClipboardCard* {
        for (ClipboardCard* card : view->cardStrip()->builtCards()) {
            if (card->clip().displayText() == text)
                return card;
        }
        return nullptr;
    };
    // Builds the card's menu without showing it and fires the action with exactly this title.
    // False means there is no such entry, so asking for "Unpin" also checks that the entry's title
    // has changed.
    const auto trigger = [](ClipboardCard* card, const QString& title) {
        const std::unique_ptr<QMenu> menu(card->makeContextMenu());
        for (QAction* action : menu->actions()) {
            if (action->text() == title) {
                action->trigger();
                return true;
            }
        }
        return false;
    };

    // trigger() dereferences the card, so the test stops here if there is none.
    ASSERT_NE(cardFor(QStringLiteral("second text")), nullptr);
    ASSERT_TRUE(trigger(cardFor(QStringLiteral("second text")), QStringLiteral("Pin")));
    // Pinned clips come first; the rebuilt card shows the pin and offers Unpin.
    EXPECT_LT(displayTexts(model->clips()).indexOf(QStringLiteral("second text")), 2);
    // Pinning moved the clip, so its card is fetched anew before it is read.
    ASSERT_NE(cardFor(QStringLiteral("second text")), nullptr);
    EXPECT_TRUE(cardFor(QStringLiteral("second text"))->showsPin());
    ASSERT_TRUE(trigger(cardFor(QStringLiteral("second text")), QStringLiteral("Unpin")));
    EXPECT_FALSE(cardFor(QStringLiteral("second text"))->showsPin());

    ASSERT_TRUE(trigger(cardFor(QStringLiteral("first text")), QStringLiteral("Delete")));
    EXPECT_EQ(displayTexts(model->clips()).indexOf(QStringLiteral("first text")), -1);
    EXPECT_EQ(cardFor(QStringLiteral("first text")), nullptr);

    ASSERT_TRUE(trigger(cardFor(QStringLiteral("https://example.com/two")), QStringLiteral("Paste")));
    // The clipboard is written within the triggered action; only the permission request needs a
    // turn of the event loop.
    EXPECT_EQ(clipboardText(), QStringLiteral("https://example.com/two"));
    ASSERT_TRUE(recorder.settle());
    EXPECT_EQ(recorder.count(NotificationName::showAccessibilityPermission), 1);

    // A double click pastes, a click selects.
    QTest::mouseClick(cardFor(QStringLiteral("report.pdf")), Qt::LeftButton, {},
                      ClipboardCard::cardRect().center());
    EXPECT_EQ(selectedText(), QStringLiteral("report.pdf"));
    // The last text pasted was the second link, so "second text" can only come from this double
    // click.
    QTest::mouseDClick(cardFor(QStringLiteral("second text")), Qt::LeftButton, {},
                       ClipboardCard::cardRect().center());
    EXPECT_EQ(clipboardText(), QStringLiteral("second text"));
}

TEST_F(ClipboardHistoryViewTest, AFailedClipboardWriteStopsThePasteWithAnAlert) {
    openStandardHistory();
    NotificationRecorder recorder({NotificationName::showAccessibilityPermission});
    // File clips are handed over as a file in our temporary folder; a plain file in its place makes
    // that copy, and with it the clipboard write, fail.
    const QString folder = ClipboardMonitor::temporaryFolder();
    // Earlier pastes may have left a real folder here, and a file can't be created under a name
    // that a directory holds.
    QDir(folder).removeRecursively();
    // Opening a file for writing doesn't create directories, so the parent must exist first.
    QDir().mkpath(QFileInfo(folder).path());
    {
        // The block closes the file, but it stays on disk and occupies the folder's path.
        QFile blocker(folder);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    // Known content, to show that a failed write leaves the clipboard as it was.
    QGuiApplication::clipboard()->setText(QStringLiteral("someone else's"));

    view->setQuery(QStringLiteral("report"));
    // The query has already selected its only match, the file clip, so Return pastes that one.
    ASSERT_TRUE(sendKey(Qt::Key_Return));
    // The paste has failed by the time sendKey returns. The blocker goes at once, before any
    // ASSERT below can end the test and leave it behind for later pastes.
    QFile::remove(folder);

    EXPECT_EQ(model->alertMessage(), QStringLiteral("Pellaro could not copy this item to the clipboard."));
    EXPECT_EQ(clipboardText(), QStringLiteral("someone else's"));
    // The failed write ends the paste before the permission step, so neither the flag nor the
    // notification appears.
    EXPECT_FALSE(model->needsAccessibilityPermission());
    ASSERT_TRUE(recorder.settle());
    EXPECT_EQ(recorder.count(NotificationName::showAccessibilityPermission), 0);

    // The alert shows the message as it is; its one button clears it.
    ASSERT_TRUE(waitUntil([&] { return view->alert() && view->alert()->isVisible(); }));
    QMessageBox* alert = view->alert();
    EXPECT_EQ(alert->windowTitle(), QStringLiteral("Pellaro"));
    EXPECT_EQ(alert->text(), QStringLiteral("Pellaro could not copy this item to the clipboard."));
    ASSERT_EQ(alert->buttons().size(), 1);
    EXPECT_EQ(alert->buttons()[0]->text(), QStringLiteral("OK"));
    // The click clears the model's message at once, while the alert itself may take some turns to
    // go. That is why the message is checked directly and the alert is waited for.
    alert->buttons()[0]->click();
    EXPECT_EQ(model->alertMessage(), std::nullopt);
    EXPECT_TRUE(waitUntil([&] { return !view->alert(); }));
}

TEST_F(ClipboardHistoryViewTest, AlertShowsAnyMessageAsPlainTextAndGoesWithIt) {
    open({});
    // The tags and the ampersand would vanish or change the look if the text were read as markup.
    const QString message = QStringLiteral("The relay said <b>no</b> & closed");
    model->setAlertMessage(message);
    ASSERT_TRUE(waitUntil([&] { return view->alert() && view->alert()->isVisible(); }));
    EXPECT_EQ(view->alert()->text(), message);
    EXPECT_EQ(view->alert()->textFormat(), Qt::PlainText);
    // Dismissed in another way than its button, the message is cleared all the same.
    view->alert()->reject();
    EXPECT_EQ(model->alertMessage(), std::nullopt);
    // The same message is set again next, so the first alert must be gone or the wait for the
    // second would be met by the old one.
    ASSERT_TRUE(waitUntil([&] { return !view->alert(); }));

    // Cleared by the model, the alert goes away.
    model->setAlertMessage(message);
    ASSERT_TRUE(waitUntil([&] { return view->alert() && view->alert()->isVisible(); }));
    model->setAlertMessage(std::nullopt);
    // Being hidden is enough here; the alert object may outlive its disappearance.
    EXPECT_TRUE(waitUntil([&] { return !view->alert() || !view->alert()->isVisible(); }));
}
