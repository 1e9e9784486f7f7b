// The standard PCM formats that the output and capture tests try on every device.
#pragma once

#include <cstddef>

#include "platform/mmsystem.h"

struct StandardFormat {
    DWORD caps_bit;  // the dwFormats bit announcing the format, or 0
    DWORD sample_rate;
    DWORD bits_per_sample;
    DWORD channels;
};

inline constexpr size_t standard_format_count = 29;
extern const StandardFormat standard_formats[standard_format_count];

// Fills a PCM record for one row (block align and byte rate derived, cbSize 0).
void fill_standard_format(const StandardFormat& row, WAVEFORMATEX* format);
