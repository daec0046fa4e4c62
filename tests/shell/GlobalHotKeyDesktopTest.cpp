/*
 * Exercises the global hot key against a real X server, with xdotool pressing keys and a helper
 * program competing for the same key grab. A press travels from xdotool through the server to the
 * controller, which posts showHistory to a recorder. The grab itself is tested from outside: the
 * helper reports on its first line whether the server granted or refused it the key. Lock keys are
 * state of the whole display, so they are switched through an object that presses them again when
 * it goes.
 */
#include "platform/X11.h"
#include "shell/GlobalHotKeyController.h"
#include "shell/ShellNotifications.h"
#include "support/BackgroundProgram.h"
#include "support/NotificationRecorder.h"
#include "support/TestSupport.h"

#include <cstdlib>
#include <gtest/gtest.h>

using TestSupport::BackgroundProgram;

namespace {

const QString grabHolder = QStringLiteral(PELLARO_TEST_PROGRAM_DIR "/pellaro-test-grab-holder");

bool xdotool(const QStringList& arguments) {
    const auto result = TestSupport::runProcess(QStringLiteral("xdotool"), arguments);
    return result.finished && result.exitCode == 0;
}

// Asks the server for the modifier mask instead of Qt, so it sees the locks as the grab does. The
// reply is allocated by xcb and must be freed here. A failed query gives 0, which looks the same
// as no modifier being down.
uint16_t keyboardState() {
    xcb_connection_t* c = X11::connection();
    xcb_query_pointer_reply_t* reply =
        xcb_query_pointer_reply(c, xcb_query_pointer(c, X11::rootWindow()), nullptr);
    const uint16_t mask = reply ? reply->mask : 0;
    std::free(reply);
    return mask;
}

// Turns lock keys on for the life of the object and off again after, so later tests on the same
// display start with the locks off whatever happens here.
class LocksOn final {
public:
    // A press toggles a lock, so this turns the keys on only if they were off before.
    LocksOn(const QStringList& keys) : m_keys(keys) {
        for (const QString& key : m_keys)
            xdotool({QStringLiteral("key"), key});
    }
    ~LocksOn() {
        for (const QString& key : m_keys)
            xdotool({QStringLiteral("key"), key});
    }

private:
    QStringList m_keys;
};

bool pressHotKey() {
    return xdotool({QStringLiteral("key"), QStringLiteral("shift+super+v")});
}

} // namespace

TEST(GlobalHotKeyDesktop, PressPostsShowHistoryAlsoWithLocksOn) {
    ASSERT_NE(X11::connection(), nullptr);
    // Num Lock has no fixed modifier bit in X, so its mask is looked up in the current keyboard
    // mapping. Zero would make the Num Lock cases the same as the plain one.
    const uint16_t numLock = X11::modifierMaskOf(X11::keysymNumLock);
    ASSERT_NE(numLock, 0);
    GlobalHotKeyController controller;
    controller.registerHotKey();
    ASSERT_TRUE(controller.isRegistered());
    TestSupport::NotificationRecorder recorder({NotificationName::showHistory});

    struct Case {
        QStringList locks;
        uint16_t expectedState;
    };
    const std::vector<Case> cases = {
        {{}, 0},
        {{QStringLiteral("Num_Lock")}, numLock},
        {{QStringLiteral("Caps_Lock")}, XCB_MOD_MASK_LOCK},
        {{QStringLiteral("Num_Lock"), QStringLiteral("Caps_Lock")},
         static_cast<uint16_t>(numLock | XCB_MOD_MASK_LOCK)},
    };
    for (const Case& c : cases) {
        // Lives for one pass of the loop, so its destructor switches the locks off before the next
        // case sets its own.
        const LocksOn locks(c.locks);
        // Confirms that the locks really took effect, since otherwise the press would only repeat
        // the case without locks. Other modifier bits are masked away.
        ASSERT_EQ(keyboardState() & (numLock | XCB_MOD_MASK_LOCK), c.expectedState)
            << c.locks.join(u'+').toStdString();
        // The recorder is shared by all the cases, so each one expects a rise of one over the
        // count it starts with.
        const qsizetype before = recorder.count(NotificationName::showHistory);
        ASSERT_TRUE(pressHotKey());
        EXPECT_TRUE(TestSupport::waitUntil([&] {
            return recorder.count(NotificationName::showHistory) == before + 1;
        })) << c.locks.join(u'+').toStdString();
        EXPECT_TRUE(controller.lastPressTime().has_value());
    }
    // Pressing again while the panel would be showing simply posts again.
    const auto firstTime = controller.lastPressTime();
    ASSERT_TRUE(pressHotKey());
    // Four cases posted once each, so this press makes five.
    EXPECT_TRUE(TestSupport::waitUntil([&] { return recorder.count(NotificationName::showHistory) == 5; }));
    // Equal times are accepted, as two presses may fall on the same clock reading.
    EXPECT_GE(*controller.lastPressTime(), *firstTime);
    EXPECT_TRUE(recorder.posts().back().second.isNull());
}

TEST(GlobalHotKeyDesktop, OtherKeysAreNotTaken) {
    GlobalHotKeyController controller;
    controller.registerHotKey();
    ASSERT_TRUE(controller.isRegistered());
    TestSupport::NotificationRecorder recorder({NotificationName::showHistory});
    // Each of these two combinations shares V and one modifier with the hot key but lacks the
    // other, so a grab on too loose a set of modifiers would show up as an extra post.
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("super+v")}));
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+shift+v")}));
    ASSERT_TRUE(pressHotKey());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return recorder.count(NotificationName::showHistory) >= 1; }));
    // The hot key came last, so the others would have arrived before it.
    EXPECT_EQ(recorder.count(NotificationName::showHistory), 1);
}

TEST(GlobalHotKeyDesktop, RefusedWhileAnotherClientHoldsItAndRegisteredLater) {
    auto holder = std::make_unique<BackgroundProgram>(grabHolder);
    // Waiting for the line guarantees that the helper owns the grab before the controller asks for
    // it.
    ASSERT_EQ(holder->waitForLine(QString()), QStringLiteral("grabbed"));

    GlobalHotKeyController controller;
    controller.registerHotKey();
    EXPECT_FALSE(controller.isRegistered());
    // The variants the server did grant were given back: another client can take them.
    {
        // This succeeds only if the refused controller kept no grab on the Num Lock variant. The
        // inner scope ends this helper before the next attempt.
        BackgroundProgram numLockHolder(grabHolder, {QStringLiteral("--with-num-lock")});
        EXPECT_EQ(numLockHolder.waitForLine(QString()), QStringLiteral("grabbed"));
    }
    // The first helper still holds the plain combination, so a repeated attempt is refused too.
    controller.registerHotKey();
    EXPECT_FALSE(controller.isRegistered());

    ASSERT_TRUE(holder->stop());
    // With the holder gone, the same controller object must succeed, so an earlier refusal may not
    // stick.
    holder.reset();
    controller.registerHotKey();
    ASSERT_TRUE(controller.isRegistered());
    TestSupport::NotificationRecorder recorder({NotificationName::showHistory});
    ASSERT_TRUE(pressHotKey());
    EXPECT_TRUE(TestSupport::waitUntil([&] { return recorder.count(NotificationName::showHistory) == 1; }));
}

TEST(GlobalHotKeyDesktop, RegisteringTwiceKeepsOneGrabThatDestructionReleases) {
    {
        GlobalHotKeyController controller;
        controller.registerHotKey();
        controller.registerHotKey();
        ASSERT_TRUE(controller.isRegistered());
        BackgroundProgram holder(grabHolder);
        // The refusal shows from another client's side that the grab is in force after the second
        // registration.
        EXPECT_EQ(holder.waitForLine(QString()), QStringLiteral("refused"));
    }
    // Tries the plain and the Num Lock grab in turn, because a variant left behind by the
    // destructor would refuse just one of them.
    for (const QStringList& arguments : {QStringList{}, QStringList{QStringLiteral("--with-num-lock")}}) {
        BackgroundProgram holder(grabHolder, arguments);
        EXPECT_EQ(holder.waitForLine(QString()), QStringLiteral("grabbed"))
            << arguments.join(u' ').toStdString();
    }
}
