// A PCM record for a test to open: block align and byte rate derived, cbSize 0; or with a
// block align of the test's own (a record that disagrees with itself), the byte rate from it.
#pragma once

#include "support/formats.h"

inline WAVEFORMATEX pcm(DWORD rate, WORD bits, WORD channels) {
    WAVEFORMATEX format;
    support::fill_standard_format(support::StandardFormat{0, rate, bits, channels}, &format);
    return format;
}

inline WAVEFORMATEX pcm(DWORD rate, WORD bits, WORD channels, WORD block_align) {
    WAVEFORMATEX format = pcm(rate, bits, channels);
    format.nBlockAlign = block_align;
    format.nAvgBytesPerSec = rate * block_align;
    return format;
}
