// Ending the process at once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/kernel.h"

namespace {

// If exit processing ran, this handler would change the exit code.
void exit_handler() {
    _exit(99);
}

TEST(KernelProcessDeathTest, ExitProcessEndsAtOnceWithItsCode) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::atexit(exit_handler);
            ExitProcess(3);
        },
        ::testing::ExitedWithCode(3), "");
}

}  // namespace
