#pragma once

// Keeps what this process holds in memory (clip contents, the at-rest key, the sync code) from
// reaching the disk through a crash.
namespace ProcessPrivacy {

// Marks the process as not dumpable: no core file is written when it crashes, and other processes
// of the same user cannot attach to it or read its memory. True when the kernel took it.
bool forbidCoreDumps();

} // namespace ProcessPrivacy
