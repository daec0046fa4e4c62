/*
 * Follows a helper window that prints each key it receives, and uses xdotool to type keys and
 * activate windows. The helper's output lines are the only record: presses() parses them all again
 * on each call, and the waiting and checking methods search its result.
 */
#include "support/KeyRecorderWindow.h"

#include "platform/X11.h"
#include "support/TestSupport.h"

namespace {

const QString keyRecorder = QStringLiteral(PELLARO_TEST_PROGRAM_DIR "/pellaro-test-key-recorder");
constexpr uint16_t controlMask = XCB_MOD_MASK_CONTROL;
constexpr uint32_t keysymX = 0x0078;

} // namespace

namespace TestSupport {

KeyRecorderWindow::KeyRecorderWindow(const QString& title)
    : program(std::make_unique<BackgroundProgram>(keyRecorder, QStringList{title})) {
    const QString line = program->waitForLine(QStringLiteral("window "));
    // "window 123" gives 123; if no such line came in time, the empty string gives 0.
    window = line.mid(7).toUInt();
}

std::vector<std::pair<uint32_t, uint16_t>> KeyRecorderWindow::presses() {
    std::vector<std::pair<uint32_t, uint16_t>> result;
    for (const QString& line : program->lines()) {
        const QStringList parts = line.split(u' ');
        // Both numbers are hexadecimal: "press 76 4" becomes keysym 0x76 with state 0x4, which is
        // Control. Other lines are skipped.
        if (parts.size() == 3 && parts[0] == QLatin1String("press"))
            result.emplace_back(parts[1].toUInt(nullptr, 16),
                                static_cast<uint16_t>(parts[2].toUInt(nullptr, 16)));
    }
    return result;
}

bool KeyRecorderWindow::waitForPress(uint32_t keysym) {
    return waitUntil([&] {
        for (const auto& press : presses()) {
            if (press.first == keysym)
                return true;
        }
        return false;
    });
}

bool KeyRecorderWindow::receivedControlV() {
    for (const auto& press : presses()) {
        // Tests the Control bit alone, so other modifiers or locks in the state do not matter.
        if (press.first == X11::keysymV && (press.second & controlMask))
            return true;
    }
    return false;
}

bool KeyRecorderWindow::typeMarker() {
    const auto result = runProcess(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("x")});
    return result.finished && result.exitCode == 0 && waitForPress(keysymX);
}

bool activateWindow(quint32 window) {
    const auto result =
        runProcess(QStringLiteral("xdotool"),
                   {QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(window)});
    // The tool's success is not enough: the window must also be the active one as
    // X11::activeWindow() sees it.
    return result.finished && result.exitCode == 0 &&
           waitUntil([window] { return X11::activeWindow() == window; });
}

} // namespace TestSupport
