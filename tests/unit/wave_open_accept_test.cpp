// Which results of a playback open the wave test accepts, by flags and announced formats.
#include <gtest/gtest.h>

#include "suites/wave.h"

namespace {

// The capability bit of the format being opened, as a device reports it in dwFormats.
constexpr DWORD kBit = WAVE_FORMAT_4S16;
// Carries a second bit besides kBit, so comparing the whole mask for equality would not pass for
// announced.
constexpr DWORD kAnnounced = WAVE_FORMAT_4S16 | WAVE_FORMAT_2M08;
// Not zero, yet without kBit: announcing some other format must not count.
constexpr DWORD kNotAnnounced = WAVE_FORMAT_2M08;
const DWORD kFlagVariants[] = {0, WAVE_FORMAT_DIRECT, WAVE_MAPPED};

// These results say nothing about the format, so neither the flags nor the announced mask may
// change the answer.
TEST(PlaybackOpenAccepted, SuccessAndAbsentOrBusyDevicesAlways) {
    for (MMRESULT rc : {MMSYSERR_NOERROR, MMSYSERR_BADDEVICEID, MMSYSERR_NOTENABLED,
                        MMSYSERR_ALLOCATED, MMSYSERR_NODRIVER})
        for (DWORD flags : kFlagVariants)
            for (DWORD formats : {kAnnounced, kNotAnnounced}) {
                EXPECT_TRUE(playback_open_accepted(rc, kBit, flags, formats))
                    << rc << " flags " << flags << " formats " << formats;
            }
}

TEST(PlaybackOpenAccepted, FormatRefusalsOnlyWhenTheFormatIsNotAnnounced) {
    for (MMRESULT rc : {WAVERR_BADFORMAT, MMSYSERR_NOTSUPPORTED})
        for (DWORD flags : kFlagVariants) {
            SCOPED_TRACE(testing::Message() << rc << " flags " << flags);
            // A device that announces a format has to open it, so a refusal fails whatever the
            // flags.
            EXPECT_FALSE(playback_open_accepted(rc, kBit, flags, kAnnounced));
            EXPECT_TRUE(playback_open_accepted(rc, kBit, flags, kNotAnnounced));
            // A format without a capability bit is never announced.
            EXPECT_TRUE(playback_open_accepted(rc, 0, flags, 0xFFFFF));
        }
}

TEST(PlaybackOpenAccepted, InvalidFlagOnlyForDirectOpens) {
    for (DWORD formats : {kAnnounced, kNotAnnounced}) {
        // The announced mask plays no part here: a direct open may be refused for its flag even
        // when the format is announced.
        EXPECT_TRUE(playback_open_accepted(MMSYSERR_INVALFLAG, kBit, WAVE_FORMAT_DIRECT, formats));
        EXPECT_FALSE(playback_open_accepted(MMSYSERR_INVALFLAG, kBit, 0, formats));
        EXPECT_FALSE(playback_open_accepted(MMSYSERR_INVALFLAG, kBit, WAVE_MAPPED, formats));
    }
}

TEST(PlaybackOpenAccepted, AnyOtherResultNever) {
    // With no capability bit and no announced formats even a format refusal would pass, so the
    // result code alone causes the rejection. The last value stands for codes outside the known
    // set.
    for (MMRESULT rc : {MMSYSERR_ERROR, MMSYSERR_INVALHANDLE, MMSYSERR_NOMEM, MMSYSERR_INVALPARAM,
                        WAVERR_STILLPLAYING, WAVERR_UNPREPARED, 0xFFFFFFFFu})
        for (DWORD flags : kFlagVariants)
            EXPECT_FALSE(playback_open_accepted(rc, 0, flags, 0)) << rc << " flags " << flags;
}

}  // namespace
