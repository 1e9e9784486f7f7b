// Deviations of one wave device, or of the wave mapper of a direction, that the front
// shows on behalf of its driver. The virtual driver reads them from its profile; a
// default-constructed WaveQuirks is a well-behaved device.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/drivers/quirks.h"

namespace mmdrv {

// When a notification comes: on time, never, or this many milliseconds late.
struct NotificationTiming {
    bool never = false;
    uint32_t delay_ms = 0;
};

struct WaveQuirks {
    // Answers to operations of this device, matched after the device or handle has been
    // found and before any argument rule.
    std::vector<ResultRule> answers;

    // waveOutGetDevCapsW / waveInGetDevCapsW answer MMSYSERR_NOTSUPPORTED.
    bool wide_caps_unsupported = false;

    // The interface name in place of the driver's (the mapper has none of its own).
    std::optional<std::u16string> interface_name;
    // DRV_QUERYDEVICEINTERFACESIZE answers this code instead of the size.
    std::optional<MMRESULT> interface_size_result;
    // DRV_QUERYDEVICEINTERFACESIZE reports this size, whatever the name's length.
    std::optional<DWORD> interface_size;
    // DRV_QUERYDEVICEINTERFACE answers this code and copies nothing.
    std::optional<MMRESULT> interface_name_result;

    // dwFormats bits announced that do not open (WAVERR_BADFORMAT).
    DWORD refused_formats = 0;
    // dwFormats bits left out of the capabilities although the device takes them.
    DWORD hidden_formats = 0;
    // An open with WAVE_FORMAT_DIRECT answers MMSYSERR_INVALFLAG.
    bool direct_refused = false;
    // Every open answers MMSYSERR_ALLOCATED.
    bool busy = false;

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
    // Frames per second of SMPTE positions.
    BYTE smpte_fps = 30;

    NotificationTiming open_notification;
    NotificationTiming done_notification;
    NotificationTiming close_notification;

    // Applied by the driver's streams rather than the front:
    // playback or capture takes this factor times the buffer's duration;
    double speed = 1.0;
    // a recorded buffer holds this many bytes fewer than asked (never below 0);
    uint32_t record_short_bytes = 0;
    // a recorded buffer comes back this many milliseconds after it was filled.
    uint32_t record_delay_ms = 0;

    // The mapper's capability queries answer as if devices existed when there are none.
    bool caps_without_devices = false;
};

}  // namespace mmdrv
