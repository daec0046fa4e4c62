/*
 * Checks that notifications are queued by a post and handed to observers later from the event
 * loop, in post order and, within a post, in the order the observers were added. Whether an
 * observer is still called is decided twice: it must have been added before the post, and it must
 * still be registered with a living context at delivery. The tests therefore post first, change
 * the observers, and only then run the loop.
 */
#include "platform/NotificationCenter.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QStringList>
#include <gtest/gtest.h>
#include <memory>

namespace {

constexpr auto kDone = "test.done";

// Posts a last notification and runs the loop until it arrives: every earlier post has been
// delivered by then, since deliveries keep post order.
void drain(NotificationCenter& center) {
    // If the wait times out, the assertion returns before the observer is removed. The context is
    // destroyed on that return as well, so a late delivery does not touch this dead local.
    bool done = false;
    QObject context;
    const auto token = center.addObserver(kDone, &context, [&done](const QVariant&) { done = true; });
    center.post(kDone);
    ASSERT_TRUE(TestSupport::waitUntil([&done] { return done; }));
    center.removeObserver(token);
}

} // namespace

TEST(NotificationCenter, DeliversLaterInPostOrder) {
    NotificationCenter center;
    QObject context;
    QStringList received;
    const auto record = [&received](const QString& name) {
        // The name is captured by copy because the observer outlives this call, and a reference to
        // the argument would dangle by the time of delivery.
        return [&received, name](const QVariant& object) { received << name + ":" + object.toString(); };
    };
    center.addObserver("a", &context, record("a"));
    center.addObserver("b", &context, record("b"));
    center.addObserver("a", &context, record("a2"));

    center.post("a", 1);
    center.post("b", 2);
    center.post("unobserved", 3);
    center.post("a", 4);
    EXPECT_TRUE(received.isEmpty()) << "a post never calls an observer synchronously";
    // An observer added after a post does not receive it.
    center.addObserver("b", &context, record("late"));

    drain(center);
    // The first post reaches both observers of "a" before "b" gets its own, and the value 3
    // appears nowhere because nobody observes that name.
    EXPECT_EQ(received, QStringList({"a:1", "a2:1", "b:2", "a:4", "a2:4"}));
}

TEST(NotificationCenter, SkipsObserversWhoseContextIsGoneOrThatWereRemoved) {
    NotificationCenter center;
    QObject survivor;
    // Held by pointer so that the test can destroy the context between post and delivery.
    auto doomed = std::make_unique<QObject>();
    QStringList received;
    center.addObserver("n", doomed.get(), [&received](const QVariant&) { received << "doomed"; });
    const auto removed =
        center.addObserver("n", &survivor, [&received](const QVariant&) { received << "removed"; });
    center.addObserver("n", &survivor, [&received](const QVariant&) { received << "survivor"; });

    center.post("n");
    // Both happen after the post, before its delivery.
    doomed.reset();
    center.removeObserver(removed);
    drain(center);
    EXPECT_EQ(received, QStringList({"survivor"}));
}

TEST(NotificationCenter, ObserversMayRemoveObserversWhileBeingCalled) {
    NotificationCenter center;
    QObject context;
    QStringList received;
    // Declared before the observers so that the first one can capture them by reference. The
    // second token is still 0 at that moment and gets its real value before the loop delivers
    // anything.
    NotificationCenter::Token self = 0;
    NotificationCenter::Token next = 0;
    self = center.addObserver("n", &context, [&](const QVariant&) {
        received << "first";
        center.removeObserver(self);
        center.removeObserver(next);
    });
    next = center.addObserver("n", &context, [&received](const QVariant&) { received << "second"; });
    center.addObserver("n", &context, [&received](const QVariant&) { received << "third"; });

    center.post("n");
    center.post("n");
    drain(center);
    // During the first post the first observer removes itself and the second, which is then
    // skipped although that same post was already being delivered. The third runs for both posts.
    EXPECT_EQ(received, QStringList({"first", "third", "third"}));
}

TEST(NotificationCenter, DefaultCenterBelongsToTheApplication) {
    NotificationCenter* center = NotificationCenter::defaultCenter();
    ASSERT_NE(center, nullptr);
    EXPECT_EQ(center->parent(), QCoreApplication::instance());
    EXPECT_EQ(NotificationCenter::defaultCenter(), center);

    // Once gone (as with its application object), the next call makes a new one.
    delete center;
    NotificationCenter* fresh = NotificationCenter::defaultCenter();
    ASSERT_NE(fresh, nullptr);
    // The new center is checked by its parent and not by comparing pointers, since it may be given
    // the address of the deleted one.
    EXPECT_EQ(fresh->parent(), QCoreApplication::instance());

    QObject context;
    bool delivered = false;
    fresh->addObserver("n", &context, [&delivered](const QVariant&) { delivered = true; });
    fresh->post("n");
    EXPECT_TRUE(TestSupport::waitUntil([&delivered] { return delivered; }));
}
