#include "platform/Accessibility.h"
#include "platform/X11.h"
#include "shell/SystemHelpers.h"
#include "support/BackgroundProgram.h"
#include "support/TestSupport.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

using TestSupport::BackgroundProgram;

namespace {

const QString keyRecorder = QStringLiteral(PELLARO_TEST_PROGRAM_DIR "/pellaro-test-key-recorder");
constexpr uint16_t controlMask = XCB_MOD_MASK_CONTROL;
constexpr uint32_t keysymX = 0x0078;

// Another application's window that reports the keys it receives.
struct RecorderWindow {
    std::unique_ptr<BackgroundProgram> program;
    xcb_window_t window = 0;

    explicit RecorderWindow(const QString& title)
        : program(std::make_unique<BackgroundProgram>(keyRecorder, QStringList{title})) {
        const QString line = program->waitForLine(QStringLiteral("window "));
        window = line.mid(7).toUInt();
    }

    // The keys received so far, as (keysym, state).
    std::vector<std::pair<uint32_t, uint16_t>> presses() {
        std::vector<std::pair<uint32_t, uint16_t>> result;
        for (const QString& line : program->lines()) {
            const QStringList parts = line.split(u' ');
            if (parts.size() == 3 && parts[0] == QLatin1String("press"))
                result.emplace_back(parts[1].toUInt(nullptr, 16),
                                    static_cast<uint16_t>(parts[2].toUInt(nullptr, 16)));
        }
        return result;
    }

    bool waitForPress(uint32_t keysym) {
        return TestSupport::waitUntil([&] {
            for (const auto& press : presses()) {
                if (press.first == keysym)
                    return true;
            }
            return false;
        });
    }
};

bool activate(xcb_window_t window) {
    const auto result = TestSupport::runProcess(
        QStringLiteral("xdotool"),
        {QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(window)});
    return result.finished && result.exitCode == 0 &&
           TestSupport::waitUntil([window] { return X11::activeWindow() == window; });
}

// A key typed after the paste decision: the X server keeps the order of input, so once the window
// has it, a Ctrl+V sent before would have arrived too.
bool typeMarker(RecorderWindow& recorder) {
    const auto result =
        TestSupport::runProcess(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("x")});
    return result.finished && result.exitCode == 0 && recorder.waitForPress(keysymX);
}

bool receivedControlV(RecorderWindow& recorder) {
    for (const auto& press : recorder.presses()) {
        if (press.first == X11::keysymV && (press.second & controlMask))
            return true;
    }
    return false;
}

} // namespace

TEST(SystemHelpersDesktop, TrustedWithXTest) {
    EXPECT_TRUE(Accessibility::isProcessTrusted());
}

TEST(SystemHelpersDesktop, SimulatedPasteIsControlVInTheActiveWindow) {
    RecorderWindow target(QStringLiteral("target"));
    ASSERT_NE(target.window, 0u);
    ASSERT_TRUE(activate(target.window));
    simulatePasteShortcut();
    ASSERT_TRUE(target.waitForPress(X11::keysymV));
    EXPECT_TRUE(receivedControlV(target));
}

TEST(SystemHelpersDesktop, PasteGoesOnlyIntoTheWindowMeant) {
    RecorderWindow meant(QStringLiteral("meant"));
    RecorderWindow other(QStringLiteral("other"));
    ASSERT_NE(meant.window, 0u);
    ASSERT_NE(other.window, 0u);

    // The remembered window is in front: the paste goes there.
    ASSERT_TRUE(activate(meant.window));
    EXPECT_TRUE(pasteIntoTargetWindow(meant.window));
    ASSERT_TRUE(meant.waitForPress(X11::keysymV));
    EXPECT_TRUE(receivedControlV(meant));

    // Another window came forward instead: nothing is sent to it.
    ASSERT_TRUE(activate(other.window));
    EXPECT_FALSE(pasteIntoTargetWindow(meant.window));
    ASSERT_TRUE(typeMarker(other));
    EXPECT_FALSE(receivedControlV(other));

    // No window was remembered: any window that is not ours takes it.
    EXPECT_TRUE(pasteIntoTargetWindow(0));
    ASSERT_TRUE(other.waitForPress(X11::keysymV));
    EXPECT_TRUE(receivedControlV(other));
}

TEST(SystemHelpersDesktop, NoPasteIntoOurOwnWindowWhenNoneWasRemembered) {
    QLineEdit field;
    field.setWindowTitle(QStringLiteral("ours"));
    field.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&field));
    const auto ours = static_cast<xcb_window_t>(field.winId());
    ASSERT_TRUE(activate(ours));
    EXPECT_TRUE(X11::isOwnWindow(ours));
    QGuiApplication::clipboard()->setText(QStringLiteral("clip"));
    EXPECT_FALSE(pasteIntoTargetWindow(0));
    // A Ctrl+V sent anyway would have pasted the clip ahead of the marker key.
    const auto marker =
        TestSupport::runProcess(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("x")});
    ASSERT_EQ(marker.exitCode, 0);
    ASSERT_TRUE(TestSupport::waitUntil([&field] { return !field.text().isEmpty(); }));
    EXPECT_EQ(field.text(), QStringLiteral("x"));

    RecorderWindow foreign(QStringLiteral("foreign"));
    EXPECT_FALSE(X11::isOwnWindow(foreign.window));
}
