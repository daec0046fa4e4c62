/*
 * Drives the first-run screen with real clicks and key presses and checks the model, the keyring
 * and the defaults file behind it. A test first seeds stored values, then calls open() to build
 * the model and the view on it. The typed code is a draft held by the view until Get Started hands
 * it over. Keyring entries are not part of the temporary home, so they are deleted before and
 * after each test.
 */
#include "ClipboardAppModel.h"
#include "history/ClipboardNotifications.h"
#include "platform/Keychain.h"
#include "platform/OptionalTextAlert.h"
#include "platform/Paths.h"
#include "support/NotificationRecorder.h"
#include "support/QtPrinting.h"
#include "support/SecretTool.h"
#include "support/SyncTestSupport.h"
#include "support/TemporaryHome.h"
#include "support/TestSupport.h"
#include "windows/OnboardingView.h"
#include "windows/SwitchRow.h"
#include "windows/SymbolLabel.h"
#include "windows/ToggleSwitch.h"

#include <QAbstractButton>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

// The first-run screen over a model of a home of each test's own and the session's keyring.

using namespace TestSupport;

namespace {

const QString kCode = QStringLiteral("PO1-AAAAA-BBBBB-CCCCC-DDDDD-EEEEE");

QString account() {
    return QString::fromLatin1(Keychain::syncCodeAccount);
}

// A missing or unreadable file gives an empty object, so looking up a key in it simply finds
// nothing.
QJsonObject storedDefaults() {
    QFile file(Paths::defaultsFile());
    return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
}

// Asks the keyring through SecretTool and not through the model, so a test can tell a stored code
// from one the model merely holds in memory.
std::optional<QString> keyringCode() {
    const std::optional<QByteArray> bytes = SecretTool::lookup(account());
    return bytes ? std::make_optional(QString::fromUtf8(*bytes)) : std::nullopt;
}

class OnboardingViewTest : public ::testing::Test {
protected:
    void SetUp() override { deleteKeychainItem(account()); }
    // Sync is stopped while the model still exists. The view goes before the model because it was
    // built on a reference to it, and the keyring item goes last so that nothing is left running
    // to write it again.
    void TearDown() override {
        stopSyncAndSettle(model.get());
        view.reset();
        model.reset();
        deleteKeychainItem(account());
    }

    void open() {
        model = std::make_unique<ClipboardAppModel>(QStringList{QStringLiteral("pellaro")});
        view = std::make_unique<OnboardingView>(*model);
        view->resize(680, 720);
        view->show();
    }

    // Replaces the whole field, since keyClicks alone would add to the draft already there. An
    // empty text just clears it.
    void type(const QString& text) {
        view->codeField()->selectAll();
        QTest::keyClick(view->codeField(), Qt::Key_Backspace);
        if (!text.isEmpty())
            QTest::keyClicks(view->codeField(), text);
    }

    void toggleSync() { QTest::mouseClick(view->cloudSyncRow()->toggle(), Qt::LeftButton); }

    TemporaryHome home;
    std::unique_ptr<ClipboardAppModel> model;
    std::unique_ptr<OnboardingView> view;
};

} // namespace

TEST_F(OnboardingViewTest, TheFieldCaptionProblemLineAndGetStartedFollowSyncAndTheDraft) {
    ASSERT_TRUE(saveKeychainString(kCode, account()));
    open();
    EXPECT_EQ(view->column()->width(), 620);
    EXPECT_EQ(view->iconView()->size(), QSize(76, 76));
    // A blank draft disables the button without showing a problem, while a malformed one shows the
    // problem line and leaves the button enabled.
    const struct {
        bool syncOn;
        QString draft;
        bool problem;
        bool canStart;
    } cases[] = {
        {false, "", false, true},
        {false, kCode, false, true},
        {false, "PO1-U", false, true},
        {true, "   ", false, false},
        {true, kCode, false, true},
        {true, "po1 aaaaa", true, true},
        {true, "PO2-AAAAA-BBBBB-CCCCC-DDDDD-EEEEE", true, true},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.draft.toStdString() + (test.syncOn ? " on" : " off"));
        // All rows share one view, so sync is clicked only when the row needs a change. With the
        // off rows first, that happens once.
        if (model->cloudSyncEnabled() != test.syncOn)
            toggleSync();
        ASSERT_EQ(model->cloudSyncEnabled(), test.syncOn);
        // The field is hidden while sync is off, so in those rows the draft serves only as a trace
        // label.
        if (test.syncOn)
            type(test.draft);
        EXPECT_EQ(view->codeField()->isVisible(), test.syncOn);
        EXPECT_EQ(view->codeCaption()->isVisible(), test.syncOn);
        EXPECT_EQ(view->problemLine()->isVisible(), test.problem);
        EXPECT_EQ(view->getStartedButton()->isEnabled(), test.canStart);
    }
    // Return in the field neither applies the code nor ends onboarding.
    NotificationRecorder recorder({NotificationName::onboardingCompleted});
    QTest::keyClick(view->codeField(), Qt::Key_Return);
    ASSERT_TRUE(recorder.settle());
    EXPECT_EQ(recorder.count(NotificationName::onboardingCompleted), 0);
    EXPECT_FALSE(view->getStartedButton()->isDefault());
}

TEST_F(OnboardingViewTest, TheDraftStaysOutOfTheLiveCodeUntilGetStartedStoresItCanonically) {
    ASSERT_TRUE(saveKeychainString(kCode, account()));
    ASSERT_TRUE(Paths::ensurePrivateFolder(Paths::configFolder()));
    // A history cursor from the old code, seeded so the test can see it vanish when the code
    // changes. It must be written before open() creates the model.
    ASSERT_TRUE(Paths::writePrivateFileAtomically(
        Paths::defaultsFile(), QJsonDocument(QJsonObject{{"cloudHistoryCursorV1", 42}}).toJson()));
    open();
    toggleSync();
    ASSERT_EQ(view->draftCode(), kCode);

    // Typing, toggling sync off and on, closing and reopening leave the live code and the keyring alone.
    type(QStringLiteral("po1 11111 22222 33333 44444 55555"));
    toggleSync();
    toggleSync();
    view->hide();
    view->show();
    EXPECT_EQ(model->syncCode(), kCode);
    EXPECT_EQ(keyringCode(), kCode);
    EXPECT_EQ(view->codeField()->text(), "po1 11111 22222 33333 44444 55555");

    NotificationRecorder recorder({NotificationName::onboardingCompleted});
    view->getStartedButton()->click();
    // Spaces become dashes and the prefix is upper-cased: "po1 11111 22222" begins
    // "PO1-11111-22222".
    const QString canonical = QStringLiteral("PO1-11111-22222-33333-44444-55555");
    EXPECT_EQ(model->syncCode(), canonical);
    EXPECT_EQ(keyringCode(), canonical);
    const QJsonObject defaults = storedDefaults();
    // The cursor belonged to the previous code, so storing a different one must remove it.
    EXPECT_FALSE(defaults.contains("cloudHistoryCursorV1"));
    EXPECT_EQ(defaults.value("hasCompletedOnboardingV1"), true);
    ASSERT_TRUE(recorder.settle());
    EXPECT_EQ(recorder.count(NotificationName::onboardingCompleted), 1);
}

TEST_F(OnboardingViewTest, WithSyncOffGetStartedLeavesTheCodeAloneAndAnAlertClearsOnOK) {
    open();
    view->getStartedButton()->click();
    EXPECT_EQ(model->syncCode(), "");
    // No entry at all, as opposed to an entry holding an empty code.
    EXPECT_EQ(keyringCode(), std::nullopt);
    EXPECT_EQ(storedDefaults().value("hasCompletedOnboardingV1"), true);

    model->setAlertMessage(QStringLiteral("The keyring is locked."));
    ASSERT_NE(view->alert()->box(), nullptr);
    EXPECT_EQ(view->alert()->box()->text(), "The keyring is locked.");
    view->alert()->box()->button(QMessageBox::Ok)->click();
    EXPECT_EQ(model->alertMessage(), std::nullopt);

    // Trust reported later swaps the button for the green label.
    model->setAccessibilityTrusted(!model->accessibilityTrusted());
    EXPECT_NE(view->automaticPasteButton()->isVisible(), view->automaticPasteLabel()->isVisible());
}
