// A thread's status, for tests that reach threads through the Windows names
// (platform.h): on Linux, and cross-built under Wine.
#pragma once

#include "platform.h"
#include "wait_until.h"

#include <gtest/gtest.h>

namespace zem_test {

// STILL_ACTIVE while the thread runs, its exit code once it has ended.
inline DWORD ExitCodeOf(HANDLE thread) {
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    return code;
}

// Waits, bounded, until the thread has ended.
inline bool Ends(HANDLE thread) {
    return WaitUntil([&] { return ExitCodeOf(thread) != STILL_ACTIVE; });
}

}  // namespace zem_test
