// What a stereo recording hears of a tone of more channels: a sound server's mixdown of
// it to a stereo sink. Two kinds are right, and each keeps every side's level from the
// channels played there:
//  - normalised: the mix scaled back to the level written in one channel (PulseAudio), so
//    a tone of equal channels is heard at 0 dB;
//  - summed: each side's channels added, the centre and the rears at -3 dB and the LFE
//    at -9 dB (PipeWire), so a tone of equal channels is heard louder by their sum.
// Nothing here is checked.
#pragma once

#include <optional>

namespace support {

// The level of the summed mixdown on each side of a tone of `channels` equal channels, in
// dB of one channel: +6.28 dB for 4 channels, +8.84 dB for 6. The channels are where a
// record without a channel mask puts them, the speaker positions of the extensible format
// in order (front left, front right, centre, LFE, rear left, rear right), as the sound
// servers read them. Nothing for 2 channels or fewer (no mixdown) and for counts whose
// positions the servers do not take from that order (5; 7 and more).
std::optional<double> summed_mixdown_db(int channels);

}  // namespace support
