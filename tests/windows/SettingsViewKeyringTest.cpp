/*
 * Drives the settings page as a user would, by clicking switches and buttons, then checks both the
 * page and the model behind it. The fixture's open() builds the model and the view over a relay
 * address taken from the environment, so anything the model should find at start, such as a stored
 * code or desktop entries, is put in place before that call. Dialogs that would block, such as the
 * confirmation and the file chooser, are replaced by closures on the view. Sync results arrive
 * later through the event loop, so those checks wait.
 */
#include "ClipboardAppModel.h"
#include "platform/Keychain.h"
#include "platform/OptionalTextAlert.h"
#include "platform/Pasteboard.h"
#include "platform/Paths.h"
#include "relay/SyncCode.h"
#include "support/DesktopEntryFiles.h"
#include "support/QtPrinting.h"
#include "support/ScopedEnvironment.h"
#include "support/SyncTestSupport.h"
#include "support/TemporaryHome.h"
#include "support/TestRelay.h"
#include "support/TestSupport.h"
#include "windows/PairingCard.h"
#include "windows/PairingQRView.h"
#include "windows/SettingsView.h"
#include "windows/SwitchRow.h"
#include "windows/ToggleSwitch.h"
#include "windows/TransferFolderSection.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QDialog>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>
#include <memory>

// The settings page over a model of a home of each test's own, the real history store and the
// session's keyring, on the offscreen platform's clipboard.

using namespace TestSupport;

namespace {

// Saved in the keyring before open() by tests that need to know the code in advance; without it,
// turning sync on makes a new one.
const QString kCode = QStringLiteral("PO1-AAAAA-BBBBB-CCCCC-DDDDD-EEEEE");

QString account() {
    return QString::fromLatin1(Keychain::syncCodeAccount);
}

// Separators become "-", so one comparison of lists checks titles, order and grouping together.
QStringList menuTitles(QMenu* menu) {
    QStringList titles;
    for (QAction* action : menu->actions())
        titles.append(action->isSeparator() ? QStringLiteral("-") : action->text());
    return titles;
}

class SettingsViewTest : public ::testing::Test {
protected:
    // The keyring entry and the clipboard lie outside the temporary home, so they are cleared by
    // hand or one test's code would carry over into the next.
    void SetUp() override {
        deleteKeychainItem(account());
        QGuiApplication::clipboard()->clear(QClipboard::Clipboard);
    }
    // Order matters: sync is stopped and allowed to settle first, then the view goes, since it was
    // built on a reference to the model, then the model. The keyring entry is deleted last, when
    // no model is left that could write it again.
    void TearDown() override {
        stopSyncAndSettle(model.get());
        view.reset();
        model.reset();
        deleteKeychainItem(account());
    }

    // The environment variable is set before the model is built, and the relay member keeps it set
    // for the rest of the test. By default the address is one where nothing listens.
    void open(const QByteArray& relayURL = closedRelayURL()) {
        relay = std::make_unique<ScopedEnvironment>("PELLARO_RELAY_URL", relayURL);
        model = std::make_unique<ClipboardAppModel>(QStringList{QStringLiteral("pellaro")});
        view = std::make_unique<SettingsView>(*model);
        view->resize(SettingsView::pageWidth, 560);
        view->show();
    }

    // A click flips the switch, so this turns sync on only when it is off; a second call would
    // turn it off again.
    void turnSyncOn() { QTest::mouseClick(view->cloudSyncRow()->toggle(), Qt::LeftButton); }

    // Declared first and so destroyed last: the home outlives the model and the view that work
    // inside it.
    TemporaryHome home;
    std::unique_ptr<ScopedEnvironment> relay;
    std::unique_ptr<ClipboardAppModel> model;
    std::unique_ptr<SettingsView> view;
};

} // namespace

TEST_F(SettingsViewTest, TheCloudGroupShowsThePairingCardOnlyWhileSyncIsOnAndTellsAnUnreachableRelay) {
    open();
    EXPECT_FALSE(view->pairingCard()->isVisible());
    EXPECT_FALSE(view->cloudSyncRow()->isOn());
    EXPECT_EQ(view->width(), 520);
    EXPECT_GE(view->minimumHeight(), 500);

    turnSyncOn();
    EXPECT_TRUE(model->cloudSyncEnabled());
    EXPECT_TRUE(view->cloudSyncRow()->isOn());
    ASSERT_TRUE(view->pairingCard()->isVisible());
    // Turning sync on made a code; the card shows it with its QR code.
    EXPECT_TRUE(normalizeSyncCode(model->syncCode()).has_value());
    EXPECT_EQ(view->pairingCard()->codeText(), model->syncCode());
    EXPECT_TRUE(view->pairingCard()->qrView()->showsCode());
    EXPECT_EQ(view->pairingCard()->qrView()->size(), QSize(148, 148));
    // Nothing listens at the relay: the card says so while sync retries.
    ASSERT_TRUE(waitUntil([&] {
        // A retrying connection moves between these two states, so either is accepted. Both draw
        // in the secondary colour, which the check after the wait relies on.
        const QString text = view->pairingCard()->statusText();
        return text == PairingCard::Status::connecting().text() ||
               text == PairingCard::Status::disconnected().text();
    }));
    EXPECT_EQ(view->pairingCard()->statusColorRole(), "secondary");

    // The same click as in turnSyncOn, now from the on state, so it turns sync off and the card
    // must hide.
    QTest::mouseClick(view->cloudSyncRow()->toggle(), Qt::LeftButton);
    EXPECT_FALSE(view->pairingCard()->isVisible());
}

TEST_F(SettingsViewTest, JoinedToTheRelayTheCardShowsTheSecureStatus) {
    TestRelay testRelay;
    open(testRelay.baseURL().toString().toUtf8());
    turnSyncOn();
    // The wait ends as soon as the symbol changes; thirty seconds is only the limit. On failure
    // the current status text is printed.
    ASSERT_TRUE(waitUntil([&] { return view->pairingCard()->statusSymbolName() == "lock.icloud.fill"; },
                          std::chrono::seconds(30)))
        << view->pairingCard()->statusText().toStdString();
    EXPECT_EQ(view->pairingCard()->statusColorRole(), "green");
}

TEST_F(SettingsViewTest, CopyCodeLeavesAConcealedSecretThatTheMonitorNeverCaptures) {
    ASSERT_TRUE(saveKeychainString(kCode, account()));
    open();
    turnSyncOn();
    // Shortens the "Copied" feedback so the test can wait for its end. The waits below are worked
    // out from this value.
    view->copyFeedbackMilliseconds = 400;
    const qsizetype clipsBefore = model->clips().size();

    view->pairingCard()->copyButton()->click();
    const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->text(), kCode);
    // The text itself is readable on the clipboard; this hint and the concealed type next to it
    // are what mark it as something not to be recorded.
    EXPECT_EQ(data->data(Pasteboard::passwordManagerHintType), "secret");
    EXPECT_TRUE(data->hasFormat(Pasteboard::concealedType));
    EXPECT_EQ(view->pairingCard()->copyButtonTitle(), "Copied");

    // A second press half-way still ends the feedback with the first press's wait.
    spinEventLoop(std::chrono::milliseconds(200));
    view->pairingCard()->copyButton()->click();
    // At this point about 200 of the 400 ms have passed, so the first press's wait has about 200
    // ms left. Had the second press started a new wait, it would need 400 ms from here and miss
    // the 350 ms limit.
    ASSERT_TRUE(waitUntil([&] { return !view->didCopyCode(); }, std::chrono::milliseconds(350)));
    EXPECT_EQ(view->pairingCard()->copyButtonTitle(), "Copy Code");

    // Several polls of the monitor later, nothing was captured.
    spinEventLoop(std::chrono::milliseconds(1500));
    // The count from before the copy is the reference, so the check doesn't depend on what the
    // history held at the start.
    EXPECT_EQ(model->clips().size(), clipsBefore);
}

TEST_F(SettingsViewTest, RegeneratingAsksFirstAndTheSheetHandsOverTheTrimmedCode) {
    ASSERT_TRUE(saveKeychainString(kCode, account()));
    open();
    turnSyncOn();
    int asked = 0;
    bool confirm = false;
    // Takes the place of the question to the user. It reads confirm by reference, so the same
    // closure first declines and later agrees.
    view->regenerateConfirmation = [&](QWidget*) {
        ++asked;
        return confirm;
    };
    // Answered with no: the question was asked, but the code must stay as it was.
    view->pairingCard()->regenerateButton()->click();
    EXPECT_EQ(model->syncCode(), kCode);
    confirm = true;
    view->pairingCard()->regenerateButton()->click();
    EXPECT_EQ(asked, 2);
    EXPECT_NE(model->syncCode(), kCode);
    // A code that normalizes to itself is already in its canonical form, so the new code is both
    // valid and stored as it is shown.
    EXPECT_EQ(normalizeSyncCode(model->syncCode()), model->syncCode());

    // The sheet: blanks leave Connect off and Return does nothing; a bad code says what is wrong.
    view->pairingCard()->enterCodeButton()->click();
    QDialog* sheet = view->manualEntrySheet();
    ASSERT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->width(), 400);
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    view->manualCodeField()->setText(QStringLiteral("  \n "));
    EXPECT_FALSE(view->connectButton()->isEnabled());
    // Return must obey the same rule as the disabled Connect button, or it would be a way round
    // it. Blanks count as nothing typed yet, so no problem line appears either.
    QTest::keyClick(view->manualCodeField(), Qt::Key_Return);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_FALSE(view->manualProblemLine()->isVisible());
    view->manualCodeField()->setText(QStringLiteral("PO1-AAAAA-BBBBB-CCCCC-DDDDD-EEEEU"));
    EXPECT_TRUE(view->manualProblemLine()->isVisible());
    // The last character of the code is a U, which is refused, and the message must name it in
    // curly quotes so the user can find it.
    EXPECT_TRUE(view->manualProblemLine()->text().contains(QStringLiteral("\u201cU\u201d")));

    // Lower case and surrounding blanks are accepted: the model ends up with the trimmed code in
    // capitals.
    view->manualCodeField()->setText(QStringLiteral("  po1-11111-22222-33333-44444-55555 \n"));
    EXPECT_FALSE(view->manualProblemLine()->isVisible());
    QTest::keyClick(view->manualCodeField(), Qt::Key_Return);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(model->syncCode(), "PO1-11111-22222-33333-44444-55555");

    // It opens empty again.
    view->manualCodeField()->setText(QStringLiteral("left over"));
    // The text was put in while the sheet was closed, so it must be the opening that clears the
    // field.
    view->pairingCard()->enterCodeButton()->click();
    EXPECT_EQ(view->manualCodeField()->text(), "");
}

TEST_F(SettingsViewTest, IgnoredApplicationsListByNameAndRefuseOurOwnEntry) {
    // The names differ in case on purpose. Compared byte by byte, "alpha notes" would sort after
    // "Zed Editor", since small letters follow capitals; the expected order puts it first.
    writeDesktopEntry(QStringLiteral("org.example.Zed"), "Zed Editor");
    writeDesktopEntry(QStringLiteral("org.example.Alpha"), "alpha notes");
    writeDesktopEntry(QStringLiteral("org.example.Mid"), "Mid Mail");
    writeDesktopEntry(QStringLiteral("com.brisden.pellaro.mac"), "Pellaro");
    open();
    EXPECT_EQ(view->ignoredEmptyText(), "No applications are ignored yet.");
    EXPECT_TRUE(view->ignoredRows().isEmpty());

    // Without a recent application the menu holds only the chooser.
    view->rebuildAddMenu();
    EXPECT_EQ(menuTitles(view->addApplicationMenu()), QStringList{"Choose Application…"});

    const QString folder = Paths::dataHome() + QStringLiteral("/applications/");
    // Zed is chosen twice, and the second time must add neither a row nor an alert, so four
    // answers give three rows.
    QList<QString> answers{"org.example.Zed", "org.example.Alpha", "org.example.Mid", "org.example.Zed"};
    for (const QString& id : answers) {
        // The closure borrows id from the loop, which works because the chooser is called within
        // the same pass.
        view->applicationChooser = [&](QWidget*) { return QUrl::fromLocalFile(folder + id + ".desktop"); };
        view->chooseApplicationToIgnore();
    }
    EXPECT_EQ(model->alertMessage(), std::nullopt);
    const QList<QWidget*> rows = view->ignoredRows();
    QStringList order;
    for (QWidget* row : rows)
        order.append(row->property("bundleIdentifier").toString());
    EXPECT_EQ(order, (QStringList{"org.example.Alpha", "org.example.Mid", "org.example.Zed"}));
    // Dividers stand between rows, so three rows have two.
    EXPECT_EQ(view->ignoredDividerCount(), 2);
    EXPECT_EQ(view->ignoredEmptyText(), "");
    auto* icon = rows.first()->findChild<QLabel*>(QStringLiteral("applicationIcon"));
    EXPECT_EQ(icon->size(), QSize(28, 28));
    auto* remove = rows.first()->findChild<QToolButton*>(QStringLiteral("removeApplication"));
    EXPECT_EQ(remove->toolTip(), "Stop ignoring alpha notes");
    remove->click();
    // The applications were added as Zed, Alpha, Mid, yet Mid comes before Zed here: the model's
    // list doesn't follow the order of adding.
    EXPECT_EQ(model->excludedBundleIDs(), (QStringList{"org.example.Mid", "org.example.Zed"}));

    // Our own entry, or a file that is no application entry, is refused with its alert.
    view->applicationChooser = [&](QWidget*) {
        // This entry exists on disk, written above, so the refusal is about whose entry it is and
        // not about a missing file.
        return QUrl::fromLocalFile(folder + "com.brisden.pellaro.mac.desktop");
    };
    view->chooseApplicationToIgnore();
    EXPECT_EQ(model->alertMessage(), SettingsView::cannotIgnoreText());
    ASSERT_NE(view->alert()->box(), nullptr);
    EXPECT_EQ(view->alert()->box()->text(), SettingsView::cannotIgnoreText());
    // Pressing OK must clear the message in the model too, not just close the box.
    view->alert()->box()->button(QMessageBox::Ok)->click();
    EXPECT_EQ(model->alertMessage(), std::nullopt);
}

TEST_F(SettingsViewTest, ALoginItemThatCannotBeWrittenSpringsTheSwitchBackAndShowsTheAlert) {
    // A file where the autostart folder should be.
    ASSERT_TRUE(Paths::ensurePrivateFolder(Paths::configHome()));
    // A plain file under the folder's name means the folder can't be created, so writing the login
    // item fails with a real file error and no stub is needed.
    QFile blocker(Paths::configHome() + QStringLiteral("/autostart"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    open();
    QTest::mouseClick(view->launchAtLoginRow()->toggle(), Qt::LeftButton);
    // The click moved the switch, so being off again shows that it was set back from the model
    // after the failure.
    EXPECT_FALSE(view->launchAtLoginRow()->isOn());
    EXPECT_FALSE(model->launchAtLoginEnabled());
    ASSERT_TRUE(model->alertMessage().has_value());
    // The model has its message right after the click; the box is waited for, as it may come up
    // later.
    ASSERT_TRUE(waitUntil([&] { return view->alert()->box() != nullptr; }));
    EXPECT_EQ(view->alert()->box()->text(), *model->alertMessage());
}
