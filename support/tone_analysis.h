// What a recording of a played tone shows: where the sound starts and ends, its frequency,
// the level of its fundamental and the longest quiet stretch inside it. It makes no check;
// the tests judge the figures at their call sites.
#pragma once

#include <cstddef>

#include "platform/mmsystem.h"

namespace support {

// Whether a recording or a tone in `format` can be read as a sine: linear PCM records
// (WAVE_FORMAT_PCM and extensible) of 8, 16, 24 or 32 bits with whole frames. Only the
// first 16 bytes of the record are read.
bool readable_as_pcm(const WAVEFORMATEX* format);

// The samples of `frames` frames of such a format at `data`, as floats of full scale 1,
// channels interleaved, written to `out`.
void pcm_to_float(const WAVEFORMATEX* format, const BYTE* data, size_t frames, float* out);
// The same for one channel: `frames` values.
void pcm_channel_to_float(const WAVEFORMATEX* format, const BYTE* data, size_t frames, int channel,
                          float* out);

struct HeardTone {
    bool heard = false;        // some stretch of the recording is loud (above the floor)
    double start_s = 0;        // where the sound begins, from the recording's first frame
    double length_s = 0;       // from its first loud sample to its last
    bool ends_inside = false;  // the recording is quiet again after the sound
    double frequency_hz = 0;   // from its rising zero crossings (0: too few to tell)
    double amplitude = 0;      // of the fundamental, full scale 1 (a full-scale sine is 1),
                               // the median of blocks of whole periods (about 20 ms)
    double longest_gap_s = 0;  // the longest stretch of quiet windows between start and end
};

// Analyses one channel: `frames` samples, full scale 1, `stride` values apart, recorded at
// `rate`. `nominal_hz`, the frequency that was played, sets the window the loudness is
// measured in (one period, whose mean square does not depend on the phase).
HeardTone analyse_tone(const float* samples, size_t frames, size_t stride, double rate,
                       double nominal_hz);

}  // namespace support
