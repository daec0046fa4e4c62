/*
 * Checks how key presses become shell notifications, first as a bare decision and then with real
 * key events. The table test calls the static decide with a key, its modifiers and a popup flag,
 * so it needs neither a window nor an installed monitor. The fixture tests show a window with a
 * focused field, install the monitor and send keys through QTest, while a recorder collects what
 * is posted. Those tests call settle on the recorder before they read the posts, so that an empty
 * list is not just one read too early.
 */
#include "shell/ApplicationKeyMonitor.h"
#include "shell/ShellNotifications.h"
#include "support/NotificationRecorder.h"
#include "support/TestSupport.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <gtest/gtest.h>

namespace {

using Action = ApplicationKeyMonitor::Action;
using Kind = Action::Kind;

// With all three names recorded, one empty list of posts rules out all three notifications at
// once.
const QStringList shellNames = {NotificationName::hideHistory, NotificationName::pasteIndex,
                                NotificationName::selectFilterIndex};

} // namespace

TEST(ApplicationKeyMonitor, DecidesFromKeyAndModifiers) {
    struct Case {
        const char* name;
        int key;
        Qt::KeyboardModifiers modifiers;
        bool popupMenuOpen;
        Action expected;
    };
    const Qt::KeyboardModifiers none = Qt::NoModifier;
    const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
    const Qt::KeyboardModifiers alt = Qt::AltModifier;
    // A digit maps to its value less one: Ctrl+9 gives index 8 and Alt+6 gives index 5. Ctrl
    // covers 1 to 9 but Alt only 1 to 6, so Alt+7 expects the default Action. The keypad and
    // group-switch flags are ignored, whereas an added Shift, Meta, or Ctrl together with Alt,
    // turns a digit into no match. An open popup menu overrides both Escape and Ctrl+1.
    const std::vector<Case> cases = {
        {"Escape", Qt::Key_Escape, none, false, {Kind::hideHistory, 0}},
        {"Escape with every modifier",
         Qt::Key_Escape,
         ctrl | alt | Qt::ShiftModifier | Qt::MetaModifier,
         false,
         {Kind::hideHistory, 0}},
        {"Escape in a popup menu", Qt::Key_Escape, none, true, {}},
        {"Ctrl+1", Qt::Key_1, ctrl, false, {Kind::pasteIndex, 0}},
        {"Ctrl+9", Qt::Key_9, ctrl, false, {Kind::pasteIndex, 8}},
        {"Ctrl+0", Qt::Key_0, ctrl, false, {}},
        {"Ctrl+keypad 3", Qt::Key_3, ctrl | Qt::KeypadModifier, false, {Kind::pasteIndex, 2}},
        {"Ctrl+1 in a popup menu", Qt::Key_1, ctrl, true, {}},
        {"Alt+1", Qt::Key_1, alt, false, {Kind::selectFilterIndex, 0}},
        {"Alt+6", Qt::Key_6, alt, false, {Kind::selectFilterIndex, 5}},
        {"Alt+0", Qt::Key_0, alt, false, {}},
        {"Alt+7", Qt::Key_7, alt, false, {}},
        {"Alt+9", Qt::Key_9, alt, false, {}},
        {"Alt+keypad 2", Qt::Key_2, alt | Qt::KeypadModifier, false, {Kind::selectFilterIndex, 1}},
        {"Alt+Ctrl+1", Qt::Key_1, alt | ctrl, false, {}},
        {"Shift+Ctrl+1", Qt::Key_1, Qt::ShiftModifier | ctrl, false, {}},
        {"Super+1", Qt::Key_1, Qt::MetaModifier, false, {}},
        {"Ctrl+Super+1", Qt::Key_1, ctrl | Qt::MetaModifier, false, {}},
        {"1 alone", Qt::Key_1, none, false, {}},
        {"Ctrl+A", Qt::Key_A, ctrl, false, {}},
        {"Alt+F", Qt::Key_F, alt, false, {}},
        {"Ctrl+Return", Qt::Key_Return, ctrl, false, {}},
        {"Ctrl+1 with the layout group switched",
         Qt::Key_1,
         ctrl | Qt::GroupSwitchModifier,
         false,
         {Kind::pasteIndex, 0}},
    };
    for (const Case& c : cases) {
        const Action action = ApplicationKeyMonitor::decide(c.key, c.modifiers, c.popupMenuOpen);
        EXPECT_EQ(action.kind, c.expected.kind) << c.name;
        // The index is compared even where no action is expected, so a refused digit must not
        // leave its index behind.
        EXPECT_EQ(action.index, c.expected.index) << c.name;
    }
}

// A window like the settings or transfer window: a text field with the focus and a shortcut of its
// own on Ctrl+1.
class KeyMonitorWindow : public ::testing::Test {
protected:
    void SetUp() override {
        auto* layout = new QVBoxLayout(&window);
        field = new QLineEdit(&window);
        layout->addWidget(field);
        shortcut = new QAction(&window);
        shortcut->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_1));
        window.addAction(shortcut);
        QObject::connect(shortcut, &QAction::triggered, [this] { ++shortcutTriggered; });
        window.show();
        // A failed assertion in SetUp makes GoogleTest skip the test body, so no keys are sent to
        // a window that is not yet shown or focused.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        window.activateWindow();
        field->setFocus();
        ASSERT_TRUE(TestSupport::waitUntil([this] { return field->hasFocus(); }));
        monitor.install();
    }

    // Members are destroyed in reverse order, so the recorder and the monitor go before the
    // window, which then deletes the field and the action as its children.
    QWidget window;
    QLineEdit* field = nullptr;
    QAction* shortcut = nullptr;
    int shortcutTriggered = 0;
    ApplicationKeyMonitor monitor;
    TestSupport::NotificationRecorder recorder{shellNames};
};

TEST_F(KeyMonitorWindow, ConsumesItsKeysInAnyWindowAndPostsThem) {
    QTest::keyClick(field, Qt::Key_Escape);
    QTest::keyClick(field, Qt::Key_1, Qt::AltModifier);
    QTest::keyClick(field, Qt::Key_6, Qt::AltModifier);
    QTest::keyClick(field, Qt::Key_1, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_9, Qt::ControlModifier);
    ASSERT_TRUE(recorder.settle());

    // The order matters as well as the content, since the vectors are compared whole. Escape
    // carries an invalid QVariant, and the digits carry the zero-based index, so Alt+6 posts 5.
    const std::vector<std::pair<QString, QVariant>> expected = {
        {NotificationName::hideHistory, QVariant()}, {NotificationName::selectFilterIndex, 0},
        {NotificationName::selectFilterIndex, 5},    {NotificationName::pasteIndex, 0},
        {NotificationName::pasteIndex, 8},
    };
    EXPECT_EQ(recorder.posts(), expected);
    // None of them reached the field or the window's own shortcut.
    EXPECT_EQ(field->text(), QString());
    // The fourth click was Ctrl+1, which would have made this 1 had the window seen it.
    EXPECT_EQ(shortcutTriggered, 0);
}

TEST_F(KeyMonitorWindow, OtherKeysReachTheWindow) {
    QTest::keyClicks(field, QStringLiteral("a7"));
    // Ctrl+0 and Alt+7 lie just outside the two digit ranges, so they must pass through like plain
    // typing.
    QTest::keyClick(field, Qt::Key_0, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_7, Qt::AltModifier);
    ASSERT_TRUE(recorder.settle());
    EXPECT_TRUE(recorder.posts().empty());
    // Only the start of the text is checked, which leaves open what the field itself makes of the
    // two modified digits.
    EXPECT_TRUE(field->text().startsWith(QStringLiteral("a7")));

    monitor.remove();
    // The same Ctrl+1 that is swallowed while the monitor is installed now triggers the action,
    // which also proves that the shortcut works in this window.
    QTest::keyClick(field, Qt::Key_1, Qt::ControlModifier);
    ASSERT_TRUE(recorder.settle());
    EXPECT_TRUE(recorder.posts().empty());
    EXPECT_EQ(shortcutTriggered, 1);
}

TEST_F(KeyMonitorWindow, EscapeInAPopupMenuClosesTheMenuOnly) {
    QMenu menu;
    menu.addAction(QStringLiteral("Pin"));
    menu.popup(window.mapToGlobal(QPoint(10, 10)));
    // The Escape must not be sent before Qt counts the menu as the active popup, or it would test
    // the ordinary case.
    ASSERT_TRUE(TestSupport::waitUntil([&menu] { return QApplication::activePopupWidget() == &menu; }));
    QTest::keyClick(&menu, Qt::Key_Escape);
    EXPECT_TRUE(TestSupport::waitUntil([&menu] { return !menu.isVisible(); }));
    ASSERT_TRUE(recorder.settle());
    EXPECT_TRUE(recorder.posts().empty());

    QTest::keyClick(field, Qt::Key_Escape);
    ASSERT_TRUE(recorder.settle());
    // A count of exactly one shows that Escape works again once the menu is gone, and that the
    // first Escape was not merely posted late.
    EXPECT_EQ(recorder.count(NotificationName::hideHistory), 1);
}
