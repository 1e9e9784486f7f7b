// What maps to what between the wave API and the sound server: volumes, formats and
// channel orders. Pure functions, so the subtle arithmetic can be tested without a server.
#pragma once

#include <optional>

#include "platform/drivers/driver.h"
#include "platform/drivers/pulse/libpulse.h"

namespace mmdrv::pulse {

// The wave API's 16-bit linear volume (0..0xFFFF) to the server's (PA_VOLUME_NORM = 0x10000)
// and back: v * 0x10000 / 0xFFFF, rounded, which round-trips every 16-bit value exactly.
pa_volume_t to_server_volume(WORD volume);
WORD from_server_volume(pa_volume_t volume);

// A packed wave volume (left low word, right high word) to a server volume for
// `channels` channels, and back (left = first channel, right = second or the first).
pa_cvolume to_server_cvolume(DWORD packed, uint8_t channels);
DWORD from_server_cvolume(const pa_cvolume& volume);

// A wave handle's volume (waveOutSetVolume) is a factor on the amplitude, 0xFFFF being 1, as
// the virtual devices apply it; the server's volume is on its own cubic scale (the cube
// root of the factor times PA_VOLUME_NORM, as pa_sw_volume_from_linear has it). So a
// stream's volume goes through that scale: 0x2000 (1/8, -18 dB) is 32768 on the server,
// where the map above gave 8192 (1/512, -54 dB). Near full volume one server step is some
// three 16-bit steps, so a value read back can differ from the one set by a step or two.
pa_volume_t to_stream_volume(WORD volume);
WORD from_stream_volume(pa_volume_t volume);
pa_cvolume to_stream_cvolume(DWORD packed, uint8_t channels);
DWORD from_stream_cvolume(const pa_cvolume& volume);

// The server's sample format and channel map for a wave format, or nothing when the server
// cannot take it (ADPCM, 11-bit samples, rates above its limit, ...).
struct ServerFormat {
    pa_sample_spec sample_spec;
    pa_channel_map map;
};
std::optional<ServerFormat> to_server_format(const WaveFormat& format);

// Mixer level values (0..0xFFFF) to and from the server's volume use the same map.

}  // namespace mmdrv::pulse
