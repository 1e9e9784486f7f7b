// What the capture test waits for while it records one format: only notices that can still
// come. On the simulated clock a wait costs virtual time alone, so the time one format takes
// tells which waits were made.
#include <gtest/gtest.h>

#include <string>

#include "harness/settings.h"
#include "pcm_format.h"
#include "platform/kernel.h"
#include "platform/profile/profile_reason.h"
#include "suites/capture.h"
#include "test_profiles.h"

namespace {

// Virtual milliseconds that recording 22050x8x1 takes on one input with these extra keys.
DWORD ms_to_record_with(const std::string& keys) {
    const std::string text =
        "clock = \"simulated\"\n[[input]]\nname = \"i\"\nformats = [\"2M08\"]\n" + keys + "\n";
    mmprofile::ProfileReason error;
    EXPECT_TRUE(test_profiles::use_text(text, "waits.toml", &error)) << mmprofile::describe(error);
    WAVEINCAPSA caps{};
    EXPECT_EQ(waveInGetDevCapsA(0, &caps, sizeof caps), MMSYSERR_NOERROR);
    WAVEFORMATEX format = pcm(22050, 8, 1);

    const int32_t saved_interactive = harness::interactive_mode;
    harness::interactive_mode = 1;
    testing::internal::CaptureStdout();
    const DWORD start = GetTickCount();
    suites::test_capture_format(0, &format, WAVE_FORMAT_2M08, 0, &caps);
    const DWORD spent = GetTickCount() - start;
    testing::internal::GetCapturedStdout();
    harness::interactive_mode = saved_interactive;
    mmselect::use_for_tests({nullptr});
    return spent;
}

TEST(CaptureWaits, OnlyForNoticesThatCanStillCome) {
    struct Case {
        const char* what;
        const char* keys;
        DWORD at_least_ms;
        DWORD at_most_ms;
    };
    const Case cases[] = {
        // The second it records, and nothing more.
        {"a device that records", "", 1000, 1050},
        // A buffer that was refused, or a recording that never started, gives no notice.
        {"the buffer refused",
         "answer = [{ operation = \"waveInAddBuffer\", result = \"MMSYSERR_ERROR\" }]", 0, 50},
        {"the start refused",
         "answer = [{ operation = \"waveInStart\", result = \"MMSYSERR_ERROR\" }]", 0, 50},
        // The done notice is waited for its bound once; the reset that follows has nothing
        // left to give back, as the buffer was done already, so it gives no notice either.
        {"no done notice", "notifications = { done = \"never\" }", 1200, 1250},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const DWORD spent = ms_to_record_with(c.keys);
        EXPECT_GE(spent, c.at_least_ms);
        EXPECT_LE(spent, c.at_most_ms);
    }
}

// A notice a device never gives costs its wait once, not once per format: the checks of
// every format still say that it did not come.
TEST(CaptureWaits, ANoticeThatNeverComesIsWaitedForOncePerDevice) {
    struct Case {
        const char* notice;
        const char* failure;
    };
    const Case cases[] = {
        {"open", "WaitForSingleObject failed for open"},
        {"close", "WaitForSingleObject failed for close"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.notice);
        const std::string text = std::string("clock = \"simulated\"\n[[input]]\nname = \"i\"\n") +
                                 "formats = [\"1M08\", \"2M08\", \"4M08\", \"1S16\"]\n" +
                                 "notifications = { " + c.notice + " = \"never\" }\n";
        mmprofile::ProfileReason error;
        ASSERT_TRUE(test_profiles::use_text(text, "never.toml", &error))
            << mmprofile::describe(error);
        testing::internal::CaptureStdout();
        const DWORD start = GetTickCount();
        suites::test_capture_device(0);
        const DWORD spent = GetTickCount() - start;
        const std::string output = testing::internal::GetCapturedStdout();
        mmselect::use_for_tests({nullptr});
        size_t failures = 0;
        for (size_t at = output.find(c.failure); at != std::string::npos;
             at = output.find(c.failure, at + 1))
            ++failures;
        // Every open of the device says so: the four formats in three ways each, and more.
        EXPECT_GE(failures, 12u) << output;
        EXPECT_GE(spent, 1000u);
        EXPECT_LE(spent, 1050u) << failures << " waits";
    }
}

}  // namespace
