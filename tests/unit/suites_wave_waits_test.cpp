// What the wave test waits for while it plays its tones: an open notice that a device never
// gives costs its wait once, not once per format. On the simulated clock a wait costs virtual
// time alone, so the time the device's tones take tells which waits were made.
#include <gtest/gtest.h>

#include <string>

#include "harness/settings.h"
#include "platform/kernel.h"
#include "platform/profile/profile_reason.h"
#include "suites/wave.h"
#include "test_profiles.h"

namespace {

struct DeviceRun {
    DWORD ms = 0;
    std::string output;
};

// The wave test's checks of output 0, in interactive mode, with these keys on it.
DeviceRun play_on_output_with(const std::string& keys) {
    const std::string text =
        "clock = \"simulated\"\n[[output]]\nname = \"o\"\n"
        "formats = [\"1M08\", \"2M08\", \"4M08\", \"1S16\"]\n"
        "takes = { rates = [11025, 22050, 44100], bits = [8, 16], channels = [1, 2] }\n" +
        keys + "\n";
    mmprofile::ProfileReason error;
    EXPECT_TRUE(test_profiles::use_text(text, "waits.toml", &error)) << mmprofile::describe(error);
    const int32_t saved_interactive = harness::interactive_mode;
    harness::interactive_mode = 1;
    testing::internal::CaptureStdout();
    DeviceRun run;
    const DWORD start = GetTickCount();
    suites::test_output_device(0);
    run.ms = GetTickCount() - start;
    run.output = testing::internal::GetCapturedStdout();
    harness::interactive_mode = saved_interactive;
    mmselect::use_for_tests({nullptr});
    return run;
}

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(WaveWaits, AnOpenNoticeThatNeverComesIsWaitedForOncePerDevice) {
    const DeviceRun plain = play_on_output_with("");
    const DeviceRun never = play_on_output_with("notifications = { open = \"never\" }");
    // The first tone (the 5 s reference tone) waits its full bound (its length and 5 s) and
    // says so; the others say at once that none came.
    EXPECT_EQ(count_of(never.output, "no open notification within 10000 ms"), 1u) << never.output;
    const size_t later =
        count_of(never.output, "no open notification (none came at an earlier open");
    EXPECT_GE(later, 3u) << never.output;
    EXPECT_EQ(count_of(plain.output, "notification"), 0u) << plain.output;
    EXPECT_LE(never.ms, plain.ms + 10000 + 50) << later + 1 << " waits";
}

}  // namespace
