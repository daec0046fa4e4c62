/*
 * Raises real signals in the test process and checks that the callback sees them in order once the
 * event loop turns, and that a second instance does not install itself.
 */
#include "shell/TerminationSignals.h"
#include "support/TestSupport.h"

#include <csignal>
#include <gtest/gtest.h>
#include <vector>

TEST(TerminationSignals, EachTerminationSignalArrivesInALaterTurnOfTheEventLoop) {
    TerminationSignals signals;
    // A fatal check, because raising these signals without a handler would end the test process by
    // their default action.
    ASSERT_TRUE(signals.isInstalled());
    std::vector<int> received;
    signals.onSignal = [&](int signalNumber) { received.push_back(signalNumber); };
    for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        ASSERT_EQ(std::raise(signalNumber), 0);
    }
    // The handler only wrote into the pipe; nothing has run yet.
    EXPECT_TRUE(received.empty());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return received.size() == 3; }));
    EXPECT_EQ(received, (std::vector<int>{SIGTERM, SIGINT, SIGHUP}));
}

TEST(TerminationSignals, ASecondInstanceWhileOneIsInstalledStaysInert) {
    TerminationSignals first;
    TerminationSignals second;
    EXPECT_TRUE(first.isInstalled());
    EXPECT_FALSE(second.isInstalled());
}
