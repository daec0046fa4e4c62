#include "history/ClipboardHistoryStore.h"
#include "history/ClipboardMonitor.h"
#include "platform/Paths.h"
#include "platform/X11.h"
#include "support/ClipboardOwnerProcess.h"
#include "support/QtPrinting.h"
#include "support/SqliteFile.h"
#include "support/TemporaryHome.h"
#include "support/TestSupport.h"
#include "support/TextFieldProcess.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <gtest/gtest.h>
#include <memory>

// The road of a paste with the real program on the session's X server: another application copies,
// the hot key brings up the panel, Ctrl+2 chooses the second card, and the text arrives in the window
// that was in front. Every wait keeps our event loop turning.

using namespace TestSupport;

namespace {

constexpr auto kLongWait = std::chrono::seconds(30);

bool xdotool(const QStringList& arguments) {
    const ProcessResult result = runProcess(QStringLiteral("xdotool"), arguments);
    return result.finished && result.exitCode == 0;
}

class PastingProgram final {
public:
    PastingProgram() {
        // Onboarding done, so no window of ours but the panel comes up.
        Paths::ensurePrivateFolder(Paths::configFolder());
        Paths::writePrivateFileAtomically(
            Paths::defaultsFile(),
            QJsonDocument(QJsonObject{{QStringLiteral("hasCompletedOnboardingV1"), true}}).toJson());
        m_process.setProcessChannelMode(QProcess::ForwardedChannels);
        m_process.start(QStringLiteral(PELLARO_BINARY), {QStringLiteral("--skip-legacy-sandbox-migration")});
    }
    ~PastingProgram() {
        m_process.terminate();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
    }

    bool isRunning() const { return m_process.state() == QProcess::Running; }
    qint64 processId() const { return m_process.processId(); }

    // Up with its history open and watching the clipboard.
    bool waitUntilReady() {
        const QString database = ClipboardHistoryStore::defaultDatabasePath();
        if (!waitUntil([&] { return QFile::exists(database); }, kLongWait))
            return false;
        m_database = std::make_unique<SqliteFile>(database);
        // The file exists before its schema does; the store is open once its last table is there.
        const QString opened =
            QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name = 'deleted_clips'");
        if (!waitUntil([&] { return m_database->value(opened).toLongLong() == 1; }, kLongWait))
            return false;
        // The workspace watch and the monitor start just after the store opens.
        spinEventLoop(std::chrono::seconds(1));
        return isRunning();
    }

    qint64 clipCount() {
        return m_database->value(QStringLiteral("SELECT COUNT(*) FROM clips")).toLongLong();
    }

    bool copy(const QByteArray& text) {
        const qint64 before = clipCount();
        return copyWithXclip(QStringLiteral("UTF8_STRING"), text) &&
               waitUntil([&] { return clipCount() == before + 1; }, kLongWait);
    }

    // Shift+Super+V, then until the panel is the active window.
    bool openPanel() {
        if (!xdotool({QStringLiteral("key"), QStringLiteral("shift+super+v")}))
            return false;
        return waitUntil(
            [&] {
                const xcb_window_t active = X11::activeWindow();
                return active != 0 && X11::windowProcessId(active) == static_cast<quint32>(processId());
            },
            kLongWait);
    }

    // The user works in the field, copies two texts there, and brings up the panel.
    bool copyTwoTextsAndOpenPanel(TextFieldProcess& field) {
        return field.activate() && copy("the older text") && copy("the newer text") && openPanel();
    }

private:
    QProcess m_process;
    std::unique_ptr<SqliteFile> m_database;
};

bool clipboardCarriesOurMarker() {
    return readWithXclip(QStringLiteral("TARGETS"))
        .split('\n')
        .contains(ClipboardMonitor::clipIDPasteboardType.toUtf8());
}

} // namespace

TEST(HistoryPanelPasteDesktopTest, ChoosingTheSecondCardPastesTheOlderTextIntoTheWindowInFront) {
    TemporaryHome home;
    PastingProgram pellaro;
    TextFieldProcess field(QStringLiteral("Notes"));
    ASSERT_TRUE(field.isReady());
    ASSERT_TRUE(pellaro.waitUntilReady());

    ASSERT_TRUE(pellaro.copyTwoTextsAndOpenPanel(field));
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+2")}));

    EXPECT_TRUE(waitUntil([&] { return field.text() == QStringLiteral("the older text"); }, kLongWait))
        << field.text().toStdString();
    EXPECT_EQ(X11::activeWindow(), field.window());
    EXPECT_EQ(readWithXclip(QStringLiteral("UTF8_STRING")), QByteArray("the older text"));
    EXPECT_TRUE(clipboardCarriesOurMarker());
    // Our own write is not captured again.
    spinEventLoop(std::chrono::seconds(1));
    EXPECT_EQ(pellaro.clipCount(), 2);
}

TEST(HistoryPanelPasteDesktopTest, NothingIsTypedWhenAnotherWindowIsInFrontAtThePaste) {
    TemporaryHome home;
    PastingProgram pellaro;
    // The other window comes first, so the field is the last application in front.
    TextFieldProcess other(QStringLiteral("Other"));
    TextFieldProcess field(QStringLiteral("Notes"));
    ASSERT_TRUE(other.isReady());
    ASSERT_TRUE(field.isReady());
    ASSERT_TRUE(pellaro.waitUntilReady());

    ASSERT_TRUE(pellaro.copyTwoTextsAndOpenPanel(field));
    // As the field comes forward for the paste, the other window takes the front back.
    ASSERT_TRUE(other.guardAgainst(field.window()));
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+2")}));

    ASSERT_TRUE(waitUntil([&] { return X11::activeWindow() == other.window(); }, kLongWait));
    // Well past the paste's moment: nothing was typed anywhere, and the clip stays on the clipboard.
    spinEventLoop(std::chrono::seconds(1));
    EXPECT_EQ(field.text(), QString());
    EXPECT_EQ(other.text(), QString());
    EXPECT_EQ(readWithXclip(QStringLiteral("UTF8_STRING")), QByteArray("the older text"));
    EXPECT_TRUE(clipboardCarriesOurMarker());
}
