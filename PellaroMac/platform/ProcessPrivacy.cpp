/*
 * Clears the kernel's dumpable flag for the calling process through prctl.
 */
#include "platform/ProcessPrivacy.h"

#include <sys/prctl.h>

bool ProcessPrivacy::forbidCoreDumps() {
    return prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
}
