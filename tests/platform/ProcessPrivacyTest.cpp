#include "platform/ProcessPrivacy.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

// In a child of its own, so the test program keeps its core dumps for the failures of other tests.
TEST(ProcessPrivacy, TheProcessIsNoLongerDumpable) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const bool before = prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 1;
        const bool taken = ProcessPrivacy::forbidCoreDumps();
        const bool after = prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0;
        _exit(before && taken && after ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 1);
}
