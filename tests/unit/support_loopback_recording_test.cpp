// A recording on a loopback input ends when its buffer is done, whatever the input's notices
// do. On the simulated clock a wait costs virtual time alone, so the time the recording
// takes tells how long it waited.
#include <gtest/gtest.h>

#include <string>

#include "platform/kernel.h"
#include "platform/profile/profile_reason.h"
#include "support/loopback.h"
#include "test_profiles.h"

namespace {

TEST(LoopbackRecording, EndsWhenItsBufferIsDoneWhateverTheNotices) {
    struct Case {
        const char* what;
        const char* notifications;
    };
    const Case cases[] = {
        {"notices as they come", ""},
        // Done without a notice: the wait is not drawn out to its limit.
        {"no done notice", "notifications = { done = \"never\" }"},
        // The open notice comes late, amid the recording: it is not the buffer's.
        {"a late open notice", "notifications = { open = 200 }"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string takes = "takes = { rates = [11025], bits = [16], channels = [1, 2] }\n";
        const std::string text = "clock = \"simulated\"\n[[output]]\nname = \"o\"\n" + takes +
                                 "[[input]]\nname = \"i\"\nrecord = \"loopback\"\nhears = 0\n" +
                                 takes + c.notifications + "\n";
        mmprofile::ProfileReason error;
        ASSERT_TRUE(test_profiles::use_text(text, "loopback.toml", &error))
            << mmprofile::describe(error);
        {
            support::LoopbackRecording recording;
            ASSERT_TRUE(recording.start(0, 1.0));
            const DWORD start = GetTickCount();
            EXPECT_TRUE(recording.finish(6000));
            const DWORD spent = GetTickCount() - start;
            EXPECT_EQ(recording.frames(), recording.format().nSamplesPerSec);
            EXPECT_GE(spent, 1000u);
            EXPECT_LE(spent, 1050u);
        }
        mmselect::use_for_tests({nullptr});
    }
}

// A tone of more channels is recorded in all of them only where the input announces that
// many as its own: a server opens a stereo monitor for six as well, and fills the extra ones
// from its two, which would fail a right device.
TEST(LoopbackRecording, RecordsEveryChannelOnlyWhereTheInputAnnouncesThem) {
    const struct {
        int announced;  // the input's channels in its capabilities
        WORD tone, recorded;
    } cases[] = {
        {6, 6, 6}, {6, 4, 4}, {4, 6, 2}, {2, 6, 2}, {6, 2, 2}, {6, 1, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.announced) + " announced, " + std::to_string(c.tone) +
                     " in the tone");
        const std::string takes =
            "takes = { rates = [8000], bits = [16], channels = [1, 2, 4, 6] }\n";
        const std::string text = "clock = \"simulated\"\n[[output]]\nname = \"o\"\n" + takes +
                                 "[[input]]\nname = \"i\"\nrecord = \"loopback\"\nhears = 0\n" +
                                 "channels = " + std::to_string(c.announced) + "\n" + takes;
        mmprofile::ProfileReason error;
        ASSERT_TRUE(test_profiles::use_text(text, "loopback.toml", &error))
            << mmprofile::describe(error);
        {
            support::LoopbackRecording recording;
            ASSERT_TRUE(recording.start(0, 0.1, c.tone));
            EXPECT_EQ(recording.format().nChannels, c.recorded);
            EXPECT_TRUE(recording.finish(6000));
        }
        mmselect::use_for_tests({nullptr});
    }
}

}  // namespace
