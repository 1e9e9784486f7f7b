// A PCM record for a test to open: block align and byte rate derived, cbSize 0.
#pragma once

#include "support/formats.h"

inline WAVEFORMATEX pcm(DWORD rate, WORD bits, WORD channels) {
    WAVEFORMATEX format;
    support::fill_standard_format(support::StandardFormat{0, rate, bits, channels}, &format);
    return format;
}
