/*
 * Runs the transfer window's view from the outside, through keys, clicks, menus and drag events,
 * and checks what reaches the store, its manifest on disk and the relay. The fixture's open()
 * builds the model and then the view over the model and its transfer store; sync stays off until a
 * test turns it on. Sending is either real, against a test relay, or replaced by the store's send
 * handlers, which are coroutines, so results arrive through the event loop and are waited for.
 * Confirmations and choosers are closures on the view.
 */
#include "ClipboardAppModel.h"
#include "history/ClipboardNotifications.h"
#include "platform/OptionalTextAlert.h"
#include "relay/RoomConnectionError.h"
#include "support/NotificationRecorder.h"
#include "support/QtPrinting.h"
#include "support/ScopedEnvironment.h"
#include "support/SyncTestSupport.h"
#include "support/TemporaryHome.h"
#include "support/TestRelay.h"
#include "support/TestSupport.h"
#include "transfer/MacTransferStore.h"
#include "windows/MacTransferBubble.h"
#include "windows/TransferFolderSection.h"
#include "windows/TransferMessageList.h"
#include "windows/TransferView.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QWindow>
#include <gtest/gtest.h>
#include <memory>
#include <qcorotimer.h>

// The transfer window's view over a model of a home of each test's own, the real transfer store in
// that home and the session's keyring.

using namespace TestSupport;

namespace {

// The seconds decide where a message stands in time, so tests pass rising values to make the last
// one the newest.
RoomMessage text(const QString& id, double seconds, const QString& body, bool isMine = false) {
    RoomMessage message;
    message.id = id;
    message.timestamp = Timestamp::fromSecondsSince1970(seconds);
    message.isMine = isMine;
    message.content = MessageContent::text(body);
    return message;
}

QStringList menuTitles(QMenu* menu) {
    QStringList titles;
    for (QAction* action : menu->actions())
        titles.append(action->isSeparator() ? QStringLiteral("-") : action->text());
    return titles;
}

// Reads the file on disk and not the store's memory, so it shows what would survive a restart. A
// file that can't be opened gives an empty list, which is why a check for a missing id goes
// together with one for the number of ids.
QStringList manifestIDs(const MacTransferStore& store) {
    QFile file(store.manifestURL().toLocalFile());
    QStringList ids;
    if (!file.open(QIODevice::ReadOnly))
        return ids;
    for (const QJsonValue& entry : QJsonDocument::fromJson(file.readAll()).array())
        ids.append(entry.toObject().value(QStringLiteral("id")).toString());
    return ids;
}

// A text send that fails after a moment, as a relay that is not joined fails it.
QCoro::Task<bool> failingSend(QString, QString) {
    // The pause keeps the send under way long enough for a test to look at the disabled buttons
    // and type more before the failure arrives.
    co_await QCoro::sleepFor(std::chrono::milliseconds(150));
    throw RoomConnectionError::disconnected();
}

// Owns the model and the view, and sends drops to the window. A test that needs a relay passes its
// address to open().
class TransferViewTest : public ::testing::Test {
protected:
    // Sync is stopped and settled while the view and the model still exist; then the view goes
    // before the model it refers to.
    void TearDown() override {
        stopSyncAndSettle(model.get());
        view.reset();
        model.reset();
    }

    // The address must be in the environment before the model is built. The view gets the transfer
    // store of that same model, so store() and the window work on the same messages.
    void open(const QByteArray& relayURL = closedRelayURL()) {
        relay = std::make_unique<ScopedEnvironment>("PELLARO_RELAY_URL", relayURL);
        model = std::make_unique<ClipboardAppModel>(QStringList{QStringLiteral("pellaro")});
        view = std::make_unique<TransferView>(*model, model->transfer());
        view->resize(520, 640);
        view->show();
    }

    MacTransferStore& store() { return model->transfer(); }

    // Sends a drag and drop of the URLs to the view's window at a point of the widget, as the
    // window system delivers them.
    bool drop(QWidget* over, const QList<QUrl>& urls) {
        // Lives on the stack, which is enough because sendEvent delivers both events before it
        // returns.
        QMimeData data;
        data.setUrls(urls);
        // The events go to the window, not to the widget, so the widget's centre is translated
        // into the view's coordinates, and finding the right target is left to Qt.
        const QPointF at = over->mapTo(view.get(), over->rect().center());
        QWindow* window = view->windowHandle();
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window, &enter);
        entered = enter.isAccepted();
        // Read between the two events, since the overlay is meant to be there only while something
        // is dragged over the view.
        overlayShown = view->dropOverlay()->isVisible();
        QDropEvent event(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window, &event);
        return event.isAccepted();
    }

    TemporaryHome home;
    std::unique_ptr<ScopedEnvironment> relay;
    std::unique_ptr<ClipboardAppModel> model;
    std::unique_ptr<TransferView> view;
    // What the last drop() saw on entering; its return value tells about the drop itself.
    bool entered = false;
    bool overlayShown = false;
};

} // namespace

TEST_F(TransferViewTest, WithSyncOffThePlaceholderExplainsPairingAndDropsAreRefused) {
    open();
    EXPECT_TRUE(view->pairingPlaceholder()->isVisible());
    EXPECT_FALSE(view->conversation()->isVisible());
    EXPECT_FALSE(view->badgeView()->isVisible());
    EXPECT_EQ(view->badgeText(), "");
    EXPECT_EQ(view->statusColorRole(), "secondary");
    EXPECT_EQ(view->statusText(), "Pair with your iPhone to transfer over LAN or Cloud");

    const QString file = home.path() + QStringLiteral("/note.txt");
    // Opening for writing creates an empty file, and the temporary object closes it at the end of
    // the statement.
    QFile(file).open(QIODevice::WriteOnly);
    QList<QString> sent;
    // Records instead of sending, so a file that slipped through would be seen in the list.
    store().sendFileHandler = [&sent](QString, QUrl url, QString, QString,
                                      qint64) -> QCoro::Task<MacTransferStore::SentFile> {
        sent.append(url.fileName());
        co_return MacTransferStore::SentFile{};
    };
    EXPECT_FALSE(drop(view->pairingPlaceholder(), {QUrl::fromLocalFile(file)}));
    EXPECT_FALSE(overlayShown);
    // Gives the event loop time to start a send, because an empty list straight after the drop
    // would prove little.
    spinEventLoop(std::chrono::milliseconds(50));
    EXPECT_TRUE(sent.isEmpty());

    // "Enable Sync & Pair" turns sync on and asks for the settings window.
    NotificationRecorder recorder({NotificationName::showSettings});
    // The recorder above is created before this click, so the notification can't be missed.
    view->pairingPlaceholder()->findChild<QPushButton*>(QStringLiteral("enableSync"))->click();
    EXPECT_TRUE(model->cloudSyncEnabled());
    ASSERT_TRUE(recorder.settle());
    EXPECT_EQ(recorder.count(NotificationName::showSettings), 1);
    EXPECT_TRUE(view->conversation()->isVisible());
    EXPECT_TRUE(view->badgeView()->isVisible());
}

TEST_F(TransferViewTest, WithTheRelayUnreachableAFailedSendReturnsTheDraftBeforeWhatWasTypedMeanwhile) {
    open();
    model->setCloudSyncEnabled(true);
    ASSERT_TRUE(waitUntil([&] {
        // The connection may be retrying or have given up for the moment when the test looks, so
        // either state counts as unreachable.
        return view->statusColorRole() == "orange" ||
               view->statusText() == TransferView::Status::disconnected().text();
    }));
    EXPECT_NE(view->badgeText(), "");

    // Blanks: Send stays off and Return does nothing.
    view->setDraftText(QStringLiteral("  \n "));
    EXPECT_FALSE(view->sendButton()->isEnabled());
    // Return must follow the same rule as the Send button, which is off for a draft of blanks.
    QTest::keyClick(view->composer(), Qt::Key_Return);
    EXPECT_FALSE(store().isSending());

    store().sendTextHandler = failingSend;
    view->setDraftText(QStringLiteral("hello"));
    EXPECT_TRUE(view->sendButton()->isEnabled());
    QTest::keyClick(view->composer(), Qt::Key_Return);
    // The field is emptied when the send starts, not when it ends, which leaves it free for the
    // next text.
    EXPECT_EQ(view->draftText(), "");
    EXPECT_TRUE(store().isSending());
    EXPECT_FALSE(view->sendButton()->isEnabled());
    EXPECT_FALSE(view->attachButton()->isEnabled());
    // Typed while failingSend is still pausing: the buttons are off, but the composer keeps taking
    // text.
    QTest::keyClicks(view->composer(), QStringLiteral("more"));
    ASSERT_TRUE(waitUntil([&] { return !store().isSending(); }));
    // The failed draft comes back in front, with a line break between it and the text typed since,
    // so neither is lost.
    EXPECT_EQ(view->draftText(), "hello\nmore");
    ASSERT_NE(view->alert()->box(), nullptr);
    EXPECT_EQ(view->alert()->box()->windowTitle(), "Transfer");
    EXPECT_EQ(view->alert()->box()->text(), RoomConnectionError::disconnected().localizedDescription());
    // Closing the box must clear the store's error as well as the window's.
    view->alert()->box()->button(QMessageBox::Ok)->click();
    EXPECT_EQ(store().errorMessage(), std::nullopt);

    // Into an empty field the draft returns alone; Shift+Return breaks a line.
    view->setDraftText(QStringLiteral("again"));
    view->sendDraft();
    // The draft is empty from the moment sending starts, so text in the field again means that the
    // failure has been dealt with.
    ASSERT_TRUE(waitUntil([&] { return !store().isSending() && !view->draftText().isEmpty(); }));
    // Nothing was typed meanwhile, so no line break may be added.
    EXPECT_EQ(view->draftText(), "again");
    QTest::keyClick(view->composer(), Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(view->draftText(), "again\n");
    // Two sends failed and neither left a message in the conversation.
    EXPECT_TRUE(store().messages().isEmpty());
}

TEST_F(TransferViewTest, JoinedToTheRelayTheDotTurnsGreenAndADraftGoesOutAsOneMessage) {
    TestRelay testRelay;
    open(testRelay.baseURL().toString().toUtf8());
    model->setCloudSyncEnabled(true);
    ASSERT_TRUE(waitUntil([&] { return view->statusColorRole() == "green"; }, std::chrono::seconds(30)))
        << view->statusText().toStdString();

    // The blanks around the text are there to be trimmed: the manifest must hold "hello over the
    // relay".
    view->setDraftText(QStringLiteral("  hello over the relay \n"));
    view->sendDraft();
    ASSERT_TRUE(waitUntil([&] { return store().messages().size() == 1; }, std::chrono::seconds(20)))
        << store().errorMessage().value_or(QString()).toStdString();
    // Counted at the relay, so a draft sent twice would show even if the conversation listed it
    // once.
    EXPECT_EQ(testRelay.receivedFrames(QStringLiteral("msg")).size(), 1);
    EXPECT_EQ(view->draftText(), "");
    QFile manifest(store().manifestURL().toLocalFile());
    ASSERT_TRUE(manifest.open(QIODevice::ReadOnly));
    const QJsonArray entries = QJsonDocument::fromJson(manifest.readAll()).array();
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries.first().toObject().value(QStringLiteral("text")).toString(), "hello over the relay");
}

TEST_F(TransferViewTest, DroppedFilesSendOneByOneInOrderAlsoOverTheComposer) {
    open();
    model->setCloudSyncEnabled(true);
    QStringList sent;
    // Each file gets a key of its own made from its name, and the name is noted on the way, which
    // records the order of sending.
    store().sendFileHandler = [&sent](QString, QUrl, QString name, QString,
                                      qint64) -> QCoro::Task<MacTransferStore::SentFile> {
        sent.append(name);
        co_return MacTransferStore::SentFile{QStringLiteral("key-") + name, false};
    };
    QStringList files;
    // Each file object closes at the end of its pass, so the content is on disk before the drop.
    for (const QString& name : QStringList{"a.txt", "b.txt", "c.txt"}) {
        const QString path = home.path() + QLatin1Char('/') + name;
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write("x");
        files.append(path);
    }
    // Dropped on the composer's viewport, a text field that could take the links as text; the
    // draft staying empty shows that it didn't. The web address among the files is no local file,
    // so it is passed over and three of the four URLs are sent.
    EXPECT_TRUE(
        drop(view->composer()->viewport(), {QUrl::fromLocalFile(files[0]), QUrl("https://example.com/x"),
                                            QUrl::fromLocalFile(files[1]), QUrl::fromLocalFile(files[2])}));
    EXPECT_TRUE(entered);
    EXPECT_TRUE(overlayShown);
    EXPECT_FALSE(view->dropOverlay()->isVisible());
    ASSERT_TRUE(waitUntil([&] { return store().messages().size() == 3; }));
    EXPECT_EQ(sent, (QStringList{"a.txt", "b.txt", "c.txt"}));
    EXPECT_EQ(view->draftText(), "");
}

TEST_F(TransferViewTest, BubblesUpdateInPlaceAndDeleteFromTheManifestAtOnce) {
    open();
    model->setCloudSyncEnabled(true);
    // Ids m0 to m149 get the times 1000 to 1149, so m149 is the newest and belongs at the bottom.
    for (int index = 0; index < 150; ++index)
        store().upsert(
            text(QStringLiteral("m%1").arg(index), 1'000 + index, QStringLiteral("message %1").arg(index)));
    // Writes the manifest now, so that the deletion below is checked against a file that held all
    // 150 messages.
    store().persist();
    TransferMessageList* list = view->messageList();
    ASSERT_TRUE(waitUntil([&] { return list->isScrolledToBottom() && list->builtBubble("m149"); }));
    // Only the bubbles near the visible part exist.
    EXPECT_LT(list->builtBubbles().size(), 40);
    EXPECT_TRUE(view->clearButton()->isVisible());

    MacTransferBubble* last = list->builtBubble("m149");
    // Long enough that the "Copied" feedback can't run out during the test; if it is gone after
    // the update, the bubble was rebuilt.
    last->copiedFeedbackMilliseconds = 60'000;
    last->copyText();
    RoomMessage changed = store().messages().last();
    changed.viaLAN = true;
    store().upsert(changed);
    // The same pointer means the same widget: the change was applied to the existing bubble, which
    // therefore keeps its feedback.
    EXPECT_EQ(list->builtBubble("m149"), last);
    EXPECT_TRUE(last->copied());
    EXPECT_TRUE(last->showsLANMarker());

    // The menu belongs to the test, which triggers its last action, the one that deletes the
    // message, and frees the menu before waiting for the bubble to go.
    std::unique_ptr<QMenu> menu(last->makeContextMenu());
    menu->actions().last()->trigger();
    EXPECT_FALSE(manifestIDs(store()).contains("m149"));
    // Checked with no wait in between: the deletion has to be on disk when the action returns. 150
    // less one leaves 149.
    EXPECT_EQ(manifestIDs(store()).size(), 149);
    menu.reset();
    ASSERT_TRUE(waitUntil([&] { return list->builtBubble("m149") == nullptr; }));

    // A new message scrolls to it.
    list->verticalScrollBar()->setValue(0);
    // The list was moved to the top just before, so ending at the bottom must come from this
    // message. Its time, 5000, is later than the 1149 of the newest one so far.
    store().upsert(text(QStringLiteral("new"), 5'000, QStringLiteral("newest")));
    ASSERT_TRUE(waitUntil([&] { return list->isScrolledToBottom() && list->builtBubble("new"); }));

    // Clearing asks first.
    int asked = 0;
    bool confirm = false;
    view->clearConfirmation = [&](QWidget*) {
        ++asked;
        return confirm;
    };
    view->clearButton()->click();
    // Declined, so nothing is removed: 149 were left after the deletion and the new one makes 150.
    EXPECT_EQ(store().messages().size(), 150);
    confirm = true;
    view->clearButton()->click();
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(store().messages().isEmpty());
    EXPECT_FALSE(view->clearButton()->isVisible());
    EXPECT_TRUE(list->emptyState()->isVisible());
    EXPECT_TRUE(TransferView::clearConfirmationText().contains("Files in the save folder stay."));
}

TEST_F(TransferViewTest, TheFolderMenuChangesTheFolderBothWindowsShow) {
    open();
    // Stands for the settings window: a second view of the same store, whose text must change
    // along with the menu's choice.
    TransferFolderSection settingsSection(store());
    // The titles are made when the menu is rebuilt, so each comparison of the menu comes after
    // such a call.
    view->rebuildFolderMenu();
    const QString defaultPath = store().downloadDirectory().toLocalFile();
    EXPECT_EQ(menuTitles(view->folderMenu()),
              (QStringList{settingsSection.shownPath(), "-", "Open Save Folder", "Change Save Folder…"}));
    EXPECT_EQ(view->folderButton()->toolTip(), "Auto-save folder: " + settingsSection.shownPath());

    const QString chosen = home.path() + QStringLiteral("/Phone Files");
    ASSERT_TRUE(QDir().mkpath(chosen));
    QString startedIn;
    view->folderChooser = [&](QWidget*, const QUrl& start) -> std::optional<QUrl> {
        startedIn = start.toLocalFile();
        return QUrl::fromLocalFile(chosen);
    };
    // Entry 3 is "Change Save Folder…": the path is 0, the separator 1 and "Open Save Folder" 2.
    // Adding an entry above it would shift this index.
    view->folderMenu()->actions().at(3)->trigger();
    EXPECT_EQ(startedIn, defaultPath);
    EXPECT_EQ(settingsSection.shownPath(), "~/Phone Files");
    // The tooltip follows the store by itself; the menu hasn't been rebuilt yet.
    EXPECT_EQ(view->folderButton()->toolTip(), "Auto-save folder: ~/Phone Files");
    view->rebuildFolderMenu();
    ASSERT_EQ(menuTitles(view->folderMenu()).last(), "Reset Default Folder");

    // A folder of the store's own is refused, with the line that says why.
    QStringList refusals;
    view->refusalPresenter = [&](QWidget*, const QString& message) { refusals.append(message); };
    view->folderChooser = [&](QWidget*, const QUrl&) -> std::optional<QUrl> {
        return store().filesDirectory();
    };
    view->folderMenu()->actions().at(3)->trigger();
    EXPECT_EQ(refusals, QStringList{TransferFolderSection::insideStoreText()});
    // The refusal leaves the folder chosen before, not the default.
    EXPECT_EQ(store().downloadDirectory().toLocalFile(), chosen);

    // With a chosen folder in use, the last entry is the reset, as the titles above showed.
    view->folderMenu()->actions().last()->trigger();
    EXPECT_EQ(store().downloadDirectory().toLocalFile(), defaultPath);
    view->rebuildFolderMenu();
    // Back at the default there is nothing to reset, so that entry is gone and the change entry is
    // last again.
    EXPECT_EQ(menuTitles(view->folderMenu()).last(), "Change Save Folder…");
}
