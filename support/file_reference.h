// What an input that receives a WAV file records, as the service documents its conversion,
// and where a recording departs from it. Made here, from the file as read above the API, so
// that it does not share the service's own code.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/mmsystem.h"
#include "support/wav_reader.h"

namespace support {

// The first sample of a recording that is not what the file makes, and how many frames
// are not.
struct FileDifference {
    DWORD frame = 0;
    int channel = 0;
    long expected = 0, recorded = 0;  // signed sample values at the recording's width
    DWORD frames_differing = 0;
};

// Compares `frames` recorded frames in linear PCM `format` at `recorded` with the file, as
// it is recorded from its first frame when the recording starts, looping: recorded frame i
// holds file frame floor(i x file rate / recording rate), the nearest earlier one; a mono
// recording of a file of more channels holds their mean, any other recording channel c
// the file's channel c (its last, where it has fewer); each sample as a signed 32-bit value
// (8-bit samples unsigned on the wire) cut to the recording's width. Nothing when every
// sample is as the file makes it.
std::optional<FileDifference> compare_with_file(const WavSignal& file, const WAVEFORMATEX* format,
                                                const BYTE* recorded, DWORD frames);

// The first `frames` frames that a device records of the file in linear PCM of `rate`,
// `bits` and `channels`, by the conversion above, as a signal of their own: what a
// recording converted once more (the mapper's, from the format the device records in) is
// compared with.
WavSignal file_recorded_as(const WavSignal& file, DWORD rate, WORD bits, WORD channels,
                           uint64_t frames);

// Compares `frames` frames recorded in a coded `format` (support::coded_format: µ-law,
// A-law, 4-bit ADPCM) with the file as such an input records it: the file as 16-bit linear
// PCM of the recording's rate and channels (the conversion above), encoded. An encoder may
// round either way, so each decoded sample (the tests' own decoders, support/sample_codecs)
// must be one of the two values of the code that enclose the file's sample: for µ-law and
// A-law the nearest of the code's 256 values at or below it and at or above it, for ADPCM
// the same among the 16 values the decoder can reach from where it is. A sample one value
// of the code further off differs. Values are 16-bit.
std::optional<FileDifference> compare_coded_with_file(const WavSignal& file,
                                                      const WAVEFORMATEX* format,
                                                      const BYTE* recorded, DWORD frames);

}  // namespace support
