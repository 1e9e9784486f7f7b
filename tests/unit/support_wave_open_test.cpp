// Which results of a wave open the output and capture tests accept, by flags and announced
// formats.
#include <gtest/gtest.h>

#include "support/open_acceptance.h"

namespace {

// The format under test; kAnnounced includes its bit, while kNotAnnounced holds a different one,
// so a check that only asks whether the mask is nonzero fails here.
constexpr DWORD kBit = WAVE_FORMAT_4S16;
constexpr DWORD kAnnounced = WAVE_FORMAT_4S16 | WAVE_FORMAT_2M08;
constexpr DWORD kNotAnnounced = WAVE_FORMAT_2M08;
const DWORD kFlagVariants[] = {0, WAVE_FORMAT_DIRECT, WAVE_MAPPED};

// Neither the flags nor the announced formats may change the answer, so each code runs through all
// six combinations of them.
TEST(WaveOpenAccepted, SuccessAndAbsentOrBusyDevicesAlways) {
    for (MMRESULT rc : {MMSYSERR_NOERROR, MMSYSERR_BADDEVICEID, MMSYSERR_NOTENABLED,
                        MMSYSERR_ALLOCATED, MMSYSERR_NODRIVER})
        for (DWORD flags : kFlagVariants)
            for (DWORD formats : {kAnnounced, kNotAnnounced}) {
                EXPECT_TRUE(support::wave_open_accepted(rc, kBit, flags, formats))
                    << rc << " flags " << flags << " formats " << formats;
            }
}

// The announced mask decides here and the flags do not: the same refusal turns from a failure into
// an accepted result once kBit is missing from the mask.
TEST(WaveOpenAccepted, FormatRefusalsOnlyWhenTheFormatIsNotAnnounced) {
    for (MMRESULT rc : {WAVERR_BADFORMAT, MMSYSERR_NOTSUPPORTED})
        for (DWORD flags : kFlagVariants) {
            SCOPED_TRACE(testing::Message() << rc << " flags " << flags);
            EXPECT_FALSE(support::wave_open_accepted(rc, kBit, flags, kAnnounced));
            EXPECT_TRUE(support::wave_open_accepted(rc, kBit, flags, kNotAnnounced));
            // A format without a capability bit is never announced.
            EXPECT_TRUE(support::wave_open_accepted(rc, 0, flags, 0xFFFFF));
        }
}

// For this code the flags decide and the mask does not, so both masks must give the same answers.
TEST(WaveOpenAccepted, InvalidFlagOnlyForDirectOpens) {
    for (DWORD formats : {kAnnounced, kNotAnnounced}) {
        EXPECT_TRUE(
            support::wave_open_accepted(MMSYSERR_INVALFLAG, kBit, WAVE_FORMAT_DIRECT, formats));
        EXPECT_FALSE(support::wave_open_accepted(MMSYSERR_INVALFLAG, kBit, 0, formats));
        EXPECT_FALSE(support::wave_open_accepted(MMSYSERR_INVALFLAG, kBit, WAVE_MAPPED, formats));
    }
}

// Bit 0 and mask 0 are the arguments under which a format refusal would pass, so a false here
// comes from the result code itself. 0xFFFFFFFF stands for a code outside the known ones.
TEST(WaveOpenAccepted, AnyOtherResultNever) {
    for (MMRESULT rc : {MMSYSERR_ERROR, MMSYSERR_INVALHANDLE, MMSYSERR_NOMEM, MMSYSERR_INVALPARAM,
                        WAVERR_STILLPLAYING, WAVERR_UNPREPARED, 0xFFFFFFFFu})
        for (DWORD flags : kFlagVariants)
            EXPECT_FALSE(support::wave_open_accepted(rc, 0, flags, 0)) << rc << " flags " << flags;
}

}  // namespace
