/*
 * Runs Workspace against a live display: helper processes own windows of known class, the tests
 * activate them, and the records Workspace reports are compared with the helper's window and
 * process id. The fixture subscribes to the activation notification before a test body runs, so
 * activations is the log that activated() polls and the tests read. Window changes arrive
 * asynchronously, which is why a step is waited for before its result is checked. The last test
 * needs no display: it builds a Workspace on an unreachable one and expects empty answers.
 */
#include "platform/NotificationCenter.h"
#include "platform/Workspace.h"
#include "support/ClipboardOwnerProcess.h"
#include "support/DesktopEntryFiles.h"
#include "support/QtPrinting.h"
#include "support/ScopedEnvironment.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Reduces the record to its window id, so that a test can compare it with a helper's window; no
// active window stays nullopt and does not turn into id 0.
std::optional<quint32> frontmostWindow(Workspace& workspace) {
    const std::optional<RunningApplication> application = workspace.frontmostApplication();
    return application ? std::optional<quint32>(application->window) : std::nullopt;
}

class WorkspaceDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp() makes the framework skip the test body, so without a display
        // the test ends here.
        ASSERT_TRUE(workspace.isConnected());
        workspace.notificationCenter().addObserver(
            Workspace::didActivateApplicationNotification, &context,
            [this](const QVariant& object) { activations.append(object.value<RunningApplication>()); });
    }

    // Looks at the latest activation alone. It returns at once if the window is already last, and
    // an earlier activation of it does not count once another window has followed.
    bool activated(quint32 window) {
        return TestSupport::waitUntil(
            [&] { return !activations.isEmpty() && activations.last().window == window; });
    }

    Workspace workspace;
    QObject context;
    QList<RunningApplication> activations;
};

// One helper start and the record expected for its window; name is printed when the row fails.
struct IdentifierCase {
    const char* name;
    QStringList arguments;
    QString identifier;
    QString applicationName;
};

} // namespace

TEST_F(WorkspaceDesktopTest, ReportsTheActivationsOfOtherApplications) {
    ClipboardOwnerProcess editor(
        {QStringLiteral("--class"), QStringLiteral("exampleeditor"), QStringLiteral("ExampleEditor")});
    ASSERT_TRUE(editor.isReady());
    ASSERT_TRUE(editor.activate());
    ASSERT_TRUE(activated(editor.window()));

    const RunningApplication& record = activations.last();
    EXPECT_EQ(record.bundleIdentifier, QStringLiteral("exampleeditor"));
    EXPECT_EQ(record.localizedName, QStringLiteral("ExampleEditor"));
    EXPECT_EQ(record.processIdentifier, editor.processId());
    EXPECT_EQ(frontmostWindow(workspace), editor.window());
    EXPECT_EQ(workspace.lastActivatedApplication(), record);
}

TEST_F(WorkspaceDesktopTest, ResolvesIdentifiersNamesAndIcons) {
    // The third argument is the class that the third row matches. The second entry has none, so it
    // can be found by its file name only.
    TestSupport::writeDesktopEntry(QStringLiteral("org.example.Viewer"), "Example Viewer", "ExampleViewer");
    TestSupport::writeDesktopEntry(QStringLiteral("sketchpad"), "Sketch Pad");
    const QString classFlag = QStringLiteral("--class");
    const QString property = QStringLiteral("--property");
    // Rows go from the strongest source to the weakest. The first one's class, ExampleViewer, also
    // fits the org.example.Viewer entry, yet the property must win, and the name then stays the
    // class name instead of "Example Viewer".
    const std::vector<IdentifierCase> cases{
        {"the GTK application id comes first",
         {classFlag, QStringLiteral("viewer"), QStringLiteral("ExampleViewer"), property,
          QStringLiteral("_GTK_APPLICATION_ID"), QStringLiteral("org.example.GtkApp")},
         QStringLiteral("org.example.GtkApp"),
         QStringLiteral("ExampleViewer")},
        {"then the KDE desktop file",
         {classFlag, QStringLiteral("kapp"), QStringLiteral("KApp"), property,
          QStringLiteral("_KDE_NET_WM_DESKTOP_FILE"), QStringLiteral("org.kde.Example")},
         QStringLiteral("org.kde.Example"),
         QStringLiteral("KApp")},
        {"then a desktop entry's StartupWMClass, whatever the case",
         {classFlag, QStringLiteral("viewer-bin"), QStringLiteral("EXAMPLEVIEWER")},
         QStringLiteral("org.example.Viewer"),
         QStringLiteral("Example Viewer")},
        {"or a desktop entry's file name, whatever the case",
         {classFlag, QStringLiteral("sketch-bin"), QStringLiteral("SketchPad")},
         QStringLiteral("sketchpad"),
         QStringLiteral("Sketch Pad")},
        {"else the WM_CLASS instance name",
         {classFlag, QStringLiteral("keepassxc"), QStringLiteral("KeePassXC")},
         QStringLiteral("keepassxc"),
         QStringLiteral("KeePassXC")},
    };
    for (const IdentifierCase& c : cases) {
        ClipboardOwnerProcess owner(c.arguments);
        ASSERT_TRUE(owner.isReady()) << c.name;
        const std::optional<RunningApplication> record = workspace.application(owner.window());
        // Has to be fatal, because the record is dereferenced next.
        ASSERT_TRUE(record) << c.name;
        EXPECT_EQ(record->bundleIdentifier, c.identifier) << c.name;
        EXPECT_EQ(record->localizedName, c.applicationName) << c.name;
    }

    ClipboardOwnerProcess viewer({classFlag, QStringLiteral("viewer-bin"), QStringLiteral("ExampleViewer")});
    ASSERT_TRUE(viewer.isReady());
    const std::optional<RunningApplication> record = workspace.application(viewer.window());
    ASSERT_TRUE(record && record->desktopEntry);
    EXPECT_EQ(record->desktopEntry->iconName, QStringLiteral("text-editor"));
}

TEST_F(WorkspaceDesktopTest, LeavesOutThisProgramsOwnWindows) {
    ClipboardOwnerProcess editor(
        {QStringLiteral("--class"), QStringLiteral("exampleeditor"), QStringLiteral("ExampleEditor")});
    // Supplies a window that must be listed, so that the absence of this program's own window
    // means something.
    ClipboardOwnerProcess other(
        {QStringLiteral("--class"), QStringLiteral("other"), QStringLiteral("Other")});
    ASSERT_TRUE(editor.isReady() && other.isReady());
    ASSERT_TRUE(editor.activate());
    ASSERT_TRUE(activated(editor.window()));

    QWidget panel;
    panel.setWindowTitle(QStringLiteral("panel"));
    panel.show();
    const quint32 ownWindow = quint32(panel.winId());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return workspace.application(ownWindow).has_value(); }));
    EXPECT_EQ(workspace.application(ownWindow)->bundleIdentifier, Workspace::currentApplicationIdentifier);

    // Until the other window is listed, the loop below could pass on an empty list.
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        const QList<RunningApplication> running = workspace.runningApplications();
        return std::any_of(running.begin(), running.end(),
                           [&](const RunningApplication& app) { return app.window == other.window(); });
    }));
    for (const RunningApplication& app : workspace.runningApplications()) {
        EXPECT_NE(app.window, ownWindow);
        EXPECT_NE(app.processIdentifier, QCoreApplication::applicationPid());
    }

    // Activating the own panel is announced like any activation, but the last activated
    // application must remain the editor.
    ASSERT_TRUE(workspace.activate(*workspace.application(ownWindow)));
    ASSERT_TRUE(activated(ownWindow));
    EXPECT_EQ(activations.last().bundleIdentifier, Workspace::currentApplicationIdentifier);
    EXPECT_EQ(workspace.lastActivatedApplication()->window, editor.window());
}

TEST_F(WorkspaceDesktopTest, ReactivatesARememberedWindow) {
    ClipboardOwnerProcess first(
        {QStringLiteral("--class"), QStringLiteral("first"), QStringLiteral("First")});
    ClipboardOwnerProcess second(
        {QStringLiteral("--class"), QStringLiteral("second"), QStringLiteral("Second")});
    ASSERT_TRUE(first.isReady() && second.isReady());
    ASSERT_TRUE(first.activate());
    ASSERT_TRUE(activated(first.window()));
    // A copy, not a reference: later activations are appended to the list and may move its
    // elements.
    const RunningApplication remembered = activations.last();
    ASSERT_TRUE(second.activate());
    ASSERT_TRUE(activated(second.window()));

    ASSERT_TRUE(workspace.activate(remembered));
    EXPECT_TRUE(activated(first.window()));
    EXPECT_EQ(frontmostWindow(workspace), first.window());

    first.quit();
    // The window must be gone first, since the call below is expected to fail for a window that no
    // longer exists.
    ASSERT_TRUE(
        TestSupport::waitUntil([&] { return !workspace.application(remembered.window).has_value(); }));
    EXPECT_FALSE(workspace.activate(remembered));
}

TEST_F(WorkspaceDesktopTest, FocusOnTheDesktopIsNoActivation) {
    // Held by pointer so that the helper can be ended in the middle of the test.
    auto editor = std::make_unique<ClipboardOwnerProcess>(QStringList{
        QStringLiteral("--class"), QStringLiteral("exampleeditor"), QStringLiteral("ExampleEditor")});
    ASSERT_TRUE(editor->isReady());
    ASSERT_TRUE(editor->activate());
    ASSERT_TRUE(activated(editor->window()));
    // Saved now, because the helper object is gone when the id is compared at the end.
    const quint32 window = editor->window();
    const qsizetype count = activations.size();

    // With its only window gone, the window manager leaves no window active.
    editor.reset();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !frontmostWindow(workspace).has_value(); }));
    // A wrong notification could still be on its way, so it gets 200 ms to arrive before the count
    // is compared.
    TestSupport::spinEventLoop(std::chrono::milliseconds(200));
    EXPECT_EQ(activations.size(), count);
    ASSERT_TRUE(workspace.lastActivatedApplication());
    EXPECT_EQ(workspace.lastActivatedApplication()->window, window);
}

TEST(WorkspaceWithoutDisplay, ReportsNothing) {
    // The override lives until the lambda returns, and the return value is built before that, so
    // Workspace is constructed while DISPLAY names the unreachable display.
    const auto workspace = [] {
        const TestSupport::ScopedEnvironment display("DISPLAY", QByteArray(":9999"));
        return std::make_unique<Workspace>();
    }();
    EXPECT_FALSE(workspace->isConnected());
    EXPECT_EQ(workspace->frontmostApplication(), std::nullopt);
    EXPECT_TRUE(workspace->runningApplications().isEmpty());
    EXPECT_EQ(workspace->application(1), std::nullopt);
    RunningApplication application;
    application.window = 1;
    EXPECT_FALSE(workspace->activate(application));
}
