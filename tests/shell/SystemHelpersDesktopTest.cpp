/*
 * Checks on a real desktop that a simulated paste reaches the intended window and no other. Each
 * test brings a window to the front, triggers the paste and looks at what that window received. To
 * prove that nothing was sent, a marker key follows: a stray Ctrl+V would have arrived ahead of
 * it.
 */
#include "platform/Accessibility.h"
#include "platform/X11.h"
#include "shell/SystemHelpers.h"
#include "support/KeyRecorderWindow.h"
#include "support/TestSupport.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

using TestSupport::KeyRecorderWindow;

namespace {

bool activate(xcb_window_t window) {
    return TestSupport::activateWindow(window);
}

} // namespace

TEST(SystemHelpersDesktop, TrustedWithXTest) {
    EXPECT_TRUE(Accessibility::isProcessTrusted());
}

TEST(SystemHelpersDesktop, SimulatedPasteIsControlVInTheActiveWindow) {
    KeyRecorderWindow target(QStringLiteral("target"));
    // Zero is no valid X window, and to pasteIntoTargetWindow it would mean that none was
    // remembered.
    ASSERT_NE(target.window, 0u);
    ASSERT_TRUE(activate(target.window));
    simulatePasteShortcut();
    ASSERT_TRUE(target.waitForPress(X11::keysymV));
    EXPECT_TRUE(target.receivedControlV());
}

TEST(SystemHelpersDesktop, PasteGoesOnlyIntoTheWindowMeant) {
    KeyRecorderWindow meant(QStringLiteral("meant"));
    KeyRecorderWindow other(QStringLiteral("other"));
    ASSERT_NE(meant.window, 0u);
    ASSERT_NE(other.window, 0u);

    // The remembered window is in front: the paste goes there.
    ASSERT_TRUE(activate(meant.window));
    EXPECT_TRUE(pasteIntoTargetWindow(meant.window));
    ASSERT_TRUE(meant.waitForPress(X11::keysymV));
    EXPECT_TRUE(meant.receivedControlV());

    // Another window came forward instead: nothing is sent to it.
    ASSERT_TRUE(activate(other.window));
    // The target still exists but is no longer in front, so the call must decline rather than
    // paste into whatever is active.
    EXPECT_FALSE(pasteIntoTargetWindow(meant.window));
    // Once the marker has arrived, an earlier Ctrl+V would have been recorded too, so the negative
    // check needs no fixed delay.
    ASSERT_TRUE(other.typeMarker());
    EXPECT_FALSE(other.receivedControlV());

    // No window was remembered: any window that is not ours takes it.
    EXPECT_TRUE(pasteIntoTargetWindow(0));
    ASSERT_TRUE(other.waitForPress(X11::keysymV));
    // This window had no Ctrl+V up to here, so the one seen now comes from the last call.
    EXPECT_TRUE(other.receivedControlV());
}

TEST(SystemHelpersDesktop, NoPasteIntoOurOwnWindowWhenNoneWasRemembered) {
    QLineEdit field;
    field.setWindowTitle(QStringLiteral("ours"));
    field.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&field));
    const auto ours = static_cast<xcb_window_t>(field.winId());
    ASSERT_TRUE(activate(ours));
    EXPECT_TRUE(X11::isOwnWindow(ours));
    // Gives a wrongly sent paste something visible to insert; with an empty clipboard it would go
    // unnoticed.
    QGuiApplication::clipboard()->setText(QStringLiteral("clip"));
    EXPECT_FALSE(pasteIntoTargetWindow(0));
    // A Ctrl+V sent anyway would have pasted the clip ahead of the marker key.
    const auto marker =
        TestSupport::runProcess(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("x")});
    ASSERT_EQ(marker.exitCode, 0);
    ASSERT_TRUE(TestSupport::waitUntil([&field] { return !field.text().isEmpty(); }));
    // A stray paste would have made this "clipx".
    EXPECT_EQ(field.text(), QStringLiteral("x"));

    KeyRecorderWindow foreign(QStringLiteral("foreign"));
    EXPECT_FALSE(X11::isOwnWindow(foreign.window));
}
