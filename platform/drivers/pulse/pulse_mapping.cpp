/*
 * Converts values in both directions without keeping state. Volumes follow two scales, a linear
 * one for device levels and a cubic one for streams, and both share the templates that split a
 * packed left/right pair over channels and join it again, with the scalar conversion as template
 * argument. Wave formats pass through a chain of checks in to_server_format, and the first check
 * that fails yields an empty result.
 */
#include "platform/drivers/pulse/pulse_mapping.h"

#include <algorithm>
#include <cmath>

namespace mmdrv::pulse {

// Full scale lands exactly on normal: 0xFFFF gives 0x10000. In between, 0x8000 gives 32769, and
// from_server_volume turns that back into 0x8000.
pa_volume_t to_server_volume(WORD volume) {
    // Rounded v * 0x10000 / 0xFFFF.
    return static_cast<pa_volume_t>((uint64_t{volume} * 0x10000 + 0x7FFF) / 0xFFFF);
}

WORD from_server_volume(pa_volume_t volume) {
    // The inverse, rounded, clamped to the 16-bit range for volumes above normal.
    uint64_t v = (uint64_t{volume} * 0xFFFF + 0x8000) / 0x10000;
    // The clamp has to come before the cast: 0x10001, one step above normal, gives 0x10000 here,
    // which a bare cast to WORD would turn into 0.
    return static_cast<WORD>(std::min<uint64_t>(v, 0xFFFF));
}

namespace {

// Even channels take the left value and odd ones the right, so six channels become L R L R L R.
// The count is forced into 1..PA_CHANNELS_MAX, which keeps the loop inside cv.values and the
// result valid even for a count of 0.
template <pa_volume_t (*to_server)(WORD)>
pa_cvolume packed_to_cvolume(DWORD packed, uint8_t channels) {
    pa_cvolume cv;
    pa_cvolume_init(&cv);
    cv.channels = std::clamp<uint8_t>(channels, 1, PA_CHANNELS_MAX);
    pa_volume_t left = to_server(static_cast<WORD>(packed & 0xFFFF));
    pa_volume_t right = to_server(static_cast<WORD>(packed >> 16));
    for (uint8_t c = 0; c < cv.channels; ++c) cv.values[c] = (c % 2 == 0) ? left : right;
    if (cv.channels == 1) cv.values[0] = left;
    return cv;
}

// Looks at the first two channels only, so differences among further channels are lost. Mono fills
// both halves with the same value.
template <WORD (*from_server)(pa_volume_t)>
DWORD cvolume_to_packed(const pa_cvolume& volume) {
    if (volume.channels == 0) return 0;
    DWORD left = from_server(volume.values[0]);
    DWORD right = from_server(volume.values[volume.channels > 1 ? 1 : 0]);
    return left | (right << 16);
}

}  // namespace

pa_cvolume to_server_cvolume(DWORD packed, uint8_t channels) {
    return packed_to_cvolume<to_server_volume>(packed, channels);
}

DWORD from_server_cvolume(const pa_cvolume& volume) {
    return cvolume_to_packed<from_server_volume>(volume);
}

pa_volume_t to_stream_volume(WORD volume) {
    if (volume == 0) return PA_VOLUME_MUTED;
    return static_cast<pa_volume_t>(std::lround(std::cbrt(volume / 65535.0) * PA_VOLUME_NORM));
}

// The cube undoes the cube root, but small server volumes collapse: 1000 gives about 0.23 and
// reads as 0. Volumes above normal are cut off, as 0x18000 would give 3.375 times full scale.
WORD from_stream_volume(pa_volume_t volume) {
    double factor = static_cast<double>(volume) / PA_VOLUME_NORM;
    return static_cast<WORD>(std::min(std::lround(factor * factor * factor * 65535.0), 0xFFFFL));
}

pa_cvolume to_stream_cvolume(DWORD packed, uint8_t channels) {
    return packed_to_cvolume<to_stream_volume>(packed, channels);
}

DWORD from_stream_cvolume(const pa_cvolume& volume) {
    return cvolume_to_packed<from_stream_volume>(volume);
}

namespace {

bool is_pcm(const WaveFormat& f) {
    if (f.tag == WAVE_FORMAT_PCM) return true;
    return f.tag == WAVE_FORMAT_EXTENSIBLE && f.extensible &&
           f.sub_format == KSDATAFORMAT_SUBTYPE_PCM;
}

// Eight-bit wave samples are unsigned and wider ones signed. PA_SAMPLE_S24LE is the packed form
// with three bytes per sample, so 24 bits padded to four bytes do not fit it.
std::optional<pa_sample_format_t> pcm_sample_format(WORD bits) {
    switch (bits) {
        case 8:
            return PA_SAMPLE_U8;
        case 16:
            return PA_SAMPLE_S16LE;
        case 24:
            return PA_SAMPLE_S24LE;
        case 32:
            return PA_SAMPLE_S32LE;
        default:
            return std::nullopt;
    }
}

}  // namespace

std::optional<ServerFormat> to_server_format(const WaveFormat& f) {
    std::optional<pa_sample_format_t> sample;
    if (is_pcm(f)) {
        sample = pcm_sample_format(f.bits_per_sample);
        // Extensible records whose valid bits differ from the container are not PCM the
        // server can take as it is.
        if (f.extensible && f.valid_bits != 0 && f.valid_bits != f.bits_per_sample) return {};
    } else if (f.tag == WAVE_FORMAT_MULAW && f.bits_per_sample == 8) {
        sample = PA_SAMPLE_ULAW;
    } else if (f.tag == WAVE_FORMAT_ALAW && f.bits_per_sample == 8) {
        sample = PA_SAMPLE_ALAW;
    }
    // The channel count is checked while it is still a WORD; after the cast to uint8_t below, 258
    // channels would pass as 2.
    if (!sample || f.channels == 0 || f.channels > PA_CHANNELS_MAX) return {};

    ServerFormat out;
    out.sample_spec.format = *sample;
    out.sample_spec.rate = f.samples_per_sec;
    out.sample_spec.channels = static_cast<uint8_t>(f.channels);
    // This check covers the rate too, and it comes first because pa_frame_size needs a valid spec.
    if (!pa_sample_spec_valid(&out.sample_spec)) return {};
    // A frame must have the size the server will assume, or samples would shift between channels:
    // 24-bit stereo passes with 6 bytes per frame and is refused with 8.
    if (f.block_align != pa_frame_size(&out.sample_spec)) return {};
    // The wave format orders channels as WAVEFORMATEXTENSIBLE defines them; the server
    // has that order as a map of its own.
    if (!pa_channel_map_init_extend(&out.map, out.sample_spec.channels, PA_CHANNEL_MAP_WAVEEX))
        return {};
    return out;
}

}  // namespace mmdrv::pulse
