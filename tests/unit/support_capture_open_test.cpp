// Which open results the capture test accepts, for the capture open with its flags and for
// the playback of the recording on the mapper (an event callback, never direct).
#include <gtest/gtest.h>

#include "support/open_acceptance.h"

namespace {

struct OpenCase {
    MMRESULT rc;
    DWORD caps_bit;
    DWORD open_flags;
    bool capture_accepted;
    bool playback_accepted;
};

// The device lists 22050 Hz 8-bit mono and nothing else.
const WAVEINCAPSA caps = [] {
    WAVEINCAPSA c = {};
    c.dwFormats = WAVE_FORMAT_2M08;
    return c;
}();

const OpenCase cases[] = {
    // The device cannot be had: accepted whatever the format.
    {MMSYSERR_NOERROR, WAVE_FORMAT_2M08, 0, true, true},
    {MMSYSERR_BADDEVICEID, WAVE_FORMAT_2M08, WAVE_MAPPED, true, true},
    {MMSYSERR_NOTENABLED, WAVE_FORMAT_2M08, 0, true, true},
    {MMSYSERR_ALLOCATED, WAVE_FORMAT_2M08, WAVE_FORMAT_DIRECT, true, true},
    {MMSYSERR_NODRIVER, WAVE_FORMAT_2M08, 0, true, true},
    // A refused format passes only when the device does not list it; bit 0 is never listed.
    {WAVERR_BADFORMAT, WAVE_FORMAT_2M08, 0, false, false},
    {WAVERR_BADFORMAT, WAVE_FORMAT_2M08, WAVE_FORMAT_DIRECT, false, false},
    {MMSYSERR_NOTSUPPORTED, WAVE_FORMAT_2M08, WAVE_MAPPED, false, false},
    {WAVERR_BADFORMAT, WAVE_FORMAT_4S16, 0, true, true},
    {MMSYSERR_NOTSUPPORTED, WAVE_FORMAT_4S16, WAVE_FORMAT_DIRECT, true, true},
    {WAVERR_BADFORMAT, 0, WAVE_MAPPED, true, true},
    {MMSYSERR_NOTSUPPORTED, 0, 0, true, true},
    // A refused flag passes for a direct capture open only, and never for the playback.
    {MMSYSERR_INVALFLAG, WAVE_FORMAT_2M08, WAVE_FORMAT_DIRECT, true, false},
    {MMSYSERR_INVALFLAG, 0, WAVE_FORMAT_DIRECT, true, false},
    {MMSYSERR_INVALFLAG, 0, 0, false, false},
    {MMSYSERR_INVALFLAG, 0, WAVE_MAPPED, false, false},
    // Anything else fails.
    {MMSYSERR_INVALPARAM, 0, WAVE_FORMAT_DIRECT, false, false},
    {MMSYSERR_ERROR, 0, 0, false, false},
    {MMSYSERR_NOMEM, 0, 0, false, false},
};

TEST(CaptureOpenTest, AcceptanceByResultBitAndFlags) {
    for (const OpenCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "rc=" << c.rc << " bit=0x" << std::hex << c.caps_bit
                                        << " flags=0x" << c.open_flags);
        EXPECT_EQ(support::wave_open_accepted(c.rc, c.caps_bit, c.open_flags, caps.dwFormats),
                  c.capture_accepted);
        EXPECT_EQ(support::wave_open_accepted(c.rc, c.caps_bit, CALLBACK_EVENT, caps.dwFormats),
                  c.playback_accepted);
    }
}

}  // namespace
