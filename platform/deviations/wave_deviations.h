// What a profile switches on for one wave device, or for the wave mapper of a direction:
// the record the deviations layer (platform/deviations/deviations.h) consults. A
// default-constructed WaveDeviations is a well-behaved device.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/deviations/answer_rules.h"

namespace mmdev {

// When a notification comes: on time, never, or this many milliseconds late.
struct NotificationTiming {
    bool never = false;
    uint32_t delay_ms = 0;
};

struct WaveDeviations {
    // Answers matched once the device or handle has been found, before any argument rule
    // (the profile's `answer` tables, then wide_caps_unsupported, interface_size_result and
    // interface_name_result).
    std::vector<ResultRule> answers;
    // Answers matched once the argument rules have accepted the call (busy, direct_refused,
    // refused_formats).
    std::vector<ResultRule> answers_after_rules;

    // The mapper only: the interface name and the SMPTE frames per second of its own
    // description, which no driver gives (it has no interface name otherwise, and 30 fps).
    std::optional<std::u16string> interface_name;
    std::optional<BYTE> smpte_fps;

    // DRV_QUERYDEVICEINTERFACESIZE reports this size, whatever the name's length.
    std::optional<DWORD> interface_size;
    // dwFormats bits left out of the capabilities although the device takes them.
    DWORD hidden_formats = 0;

    // A successful open writes these into the caller's format record.
    std::optional<DWORD> rewrite_rate;
    std::optional<WORD> rewrite_bits;
    std::optional<WORD> rewrite_channels;

    // The open reads cbSize of a WAVE_FORMAT_PCM record, past its 16 bytes.
    bool reads_pcm_cbsize = false;

    // Formats that no device takes (sample widths that are not a whole number of bytes,
    // rates above what the device plays) open anyway, and the caller's record is
    // rewritten to the format the device plays instead.
    bool accepts_impossible = false;

    // Positions are off by this many bytes (the time formats follow from the bytes).
    int64_t position_offset = 0;
    // A position asked in the first time format is answered in the second.
    std::vector<std::pair<UINT, UINT>> time_format_answers;

    NotificationTiming open_notification;
    NotificationTiming done_notification;
    NotificationTiming close_notification;

    // The mapper's capability queries answer as if devices existed when there are none.
    bool caps_without_devices = false;
};

}  // namespace mmdev
