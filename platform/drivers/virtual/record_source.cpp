// Rendering the signal of an input device in the format of a capture stream.
#include "platform/drivers/virtual/record_source.h"

#include <cmath>
#include <cstring>
#include <numbers>

#include "platform/drivers/wave_formats.h"

namespace mmdrv {
namespace {

BYTE silence_byte(const WaveFormat& format) {
    switch (format.tag) {
        case WAVE_FORMAT_MULAW:
            return 0xFF;
        case WAVE_FORMAT_ALAW:
            return 0xD5;
        default:
            break;
    }
    return is_linear_pcm(format) && format.bits_per_sample == 8 ? 0x80 : 0x00;
}

// G.711 encodings of a 16-bit sample.
BYTE mulaw_of(int16_t sample) {
    constexpr int bias = 0x84, clip = 32635;
    int sign = sample < 0 ? 0x80 : 0;
    int magnitude = std::min(sign ? -int{sample} : int{sample}, clip) + bias;
    int exponent = 7;
    for (int mask = 0x4000; exponent > 0 && !(magnitude & mask); mask >>= 1) --exponent;
    int mantissa = (magnitude >> (exponent + 3)) & 0x0F;
    return static_cast<BYTE>(~(sign | exponent << 4 | mantissa));
}

BYTE alaw_of(int16_t sample) {
    int magnitude = sample >> 3;  // 13 bits
    int sign = magnitude >= 0 ? 0x80 : 0;
    if (!sign) magnitude = -magnitude - 1;
    int exponent = 0;
    while (exponent < 7 && magnitude >= (32 << exponent)) ++exponent;
    int mantissa = exponent == 0 ? magnitude >> 1 : (magnitude >> exponent) & 0x0F;
    return static_cast<BYTE>((sign | exponent << 4 | mantissa) ^ 0x55);
}

bool companded(const WaveFormat& format) {
    return (format.tag == WAVE_FORMAT_MULAW || format.tag == WAVE_FORMAT_ALAW) &&
           format.bits_per_sample == 8 && format.block_align == format.channels;
}

void fill_tone(const VirtualDevice& device, const WaveFormat& format, uint64_t first_frame,
               BYTE* data, size_t frames) {
    const double step = 2.0 * std::numbers::pi * device.frequency / format.samples_per_sec;
    const bool pcm = is_linear_pcm(format);
    const WORD width = format.bits_per_sample / 8;
    for (size_t i = 0; i < frames; ++i) {
        double s = device.amplitude * std::sin(step * static_cast<double>(first_frame + i));
        int32_t value = static_cast<int32_t>(s * 2147483647.0);
        BYTE* frame = data + i * format.block_align;
        for (WORD c = 0; c < format.channels; ++c) {
            if (pcm) {
                write_sample(frame + c * width, format.bits_per_sample, value);
            } else {
                int16_t sample = static_cast<int16_t>(value >> 16);
                frame[c] = format.tag == WAVE_FORMAT_MULAW ? mulaw_of(sample) : alaw_of(sample);
            }
        }
    }
}

// The file loops; its rate is followed by taking the nearest earlier file frame.
void fill_from_file(const WavData& wav, const WaveFormat& format, uint64_t first_frame, BYTE* data,
                    size_t frames) {
    const uint64_t file_frames = wav.data.size() / wav.format.block_align;
    for (size_t i = 0; i < frames; ++i) {
        uint64_t at = (first_frame + i) * wav.format.samples_per_sec / format.samples_per_sec;
        const BYTE* in = wav.data.data() + (at % file_frames) * wav.format.block_align;
        convert_frame(wav.format, in, format, data + i * format.block_align);
    }
}

}  // namespace

void fill_recording(const VirtualDevice& device, const WaveFormat& format, uint64_t first_frame,
                    BYTE* data, size_t bytes) {
    std::memset(data, silence_byte(format), bytes);
    if (format.block_align == 0) return;
    const size_t frames = bytes / format.block_align;
    const bool renderable = is_linear_pcm(format) || companded(format);
    if (!renderable) return;
    if (device.source == RecordSource::tone) fill_tone(device, format, first_frame, data, frames);
    if (device.source == RecordSource::file && device.recording && is_linear_pcm(format))
        fill_from_file(*device.recording, format, first_frame, data, frames);
}

}  // namespace mmdrv
