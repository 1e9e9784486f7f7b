#include "platform/drivers/virtual/loopback.h"

#include <algorithm>
#include <cmath>

#include "platform/common/wave_formats.h"

namespace mmdrv::virt {
namespace {

// What sounded before this long ago is no longer asked for: the tests record while they
// play and read the recording back within a second or two.
constexpr double kKeptSeconds = 2.0;

float channel_volume(DWORD volume, int channel) {
    return static_cast<float>(channel == 0 ? (volume & 0xFFFF) : (volume >> 16)) / 65535.0f;
}

}  // namespace

void Monitor::play(uint64_t start_ms, const WaveFormat& format, const BYTE* data, DWORD bytes,
                   DWORD volume, double speed, const SoundFaults& faults) {
    const size_t align = format.block_align;
    if (align == 0 || format.samples_per_sec == 0) return;
    Sound sound;
    sound.frames = bytes / align;
    sound.start_s = (start_ms + faults.late_ms) / 1000.0;
    sound.rate = format.samples_per_sec / speed;
    sound.end_s = sound.start_s + sound.frames / sound.rate;
    sound.format = format;
    sound.faults = faults;
    // Only linear PCM is heard; what the monitor cannot decode sounds as silence.
    if (mmcommon::is_linear_pcm(format) && !faults.silent)
        sound.bytes.assign(data, data + sound.frames * align);
    // A mono device plays both sides at its left volume.
    const float gain = static_cast<float>(faults.gain);
    sound.left = channel_volume(volume, 0) * gain;
    sound.right = channel_volume(volume, format.channels > 1 ? 1 : 0) * gain;
    const size_t gap = std::min<size_t>(
        sound.frames, static_cast<size_t>(uint64_t{faults.gap_ms} * format.samples_per_sec / 1000));
    sound.gap_from = (sound.frames - gap) / 2;
    sound.gap_to = sound.gap_from + gap;

    std::lock_guard lock(mutex_);
    while (!sounds_.empty() && sounds_.front().end_s < sound.start_s - kKeptSeconds)
        sounds_.pop_front();
    sounds_.push_back(std::move(sound));
}

void Monitor::Sound::frame(size_t n, float* l, float* r) const {
    *l = *r = 0.0f;
    if (bytes.empty() || n >= frames || (n >= gap_from && n < gap_to)) return;
    const WORD bits = format.bits_per_sample;
    auto sample = [&](const BYTE* at) {
        BYTE flipped[1];
        if (bits == 8 && faults.flips_8bit_sign) {
            flipped[0] = static_cast<BYTE>(at[0] ^ 0x80);
            at = flipped;
        }
        return static_cast<float>(mmcommon::read_sample(at, bits) / 2147483648.0);
    };
    const BYTE* at = bytes.data() + n * format.block_align;
    const float clip = static_cast<float>(faults.clip);
    *l = std::clamp(sample(at) * left, -clip, clip);
    if (!faults.drops_channel)
        *r = std::clamp(sample(format.channels > 1 ? at + bits / 8 : at) * right, -clip, clip);
}

void Monitor::cut(uint64_t now_ms) {
    const double now_s = now_ms / 1000.0;
    std::lock_guard lock(mutex_);
    for (Sound& sound : sounds_)
        sound.end_s = std::min(sound.end_s, std::max(now_s, sound.start_s));
}

bool Monitor::render(double origin_s, const WaveFormat& format, uint64_t first_frame, BYTE* data,
                     size_t frames) const {
    const size_t align = format.block_align;
    const WORD bits = format.bits_per_sample;
    const WORD width = bits / 8;
    const double period = 1.0 / format.samples_per_sec;
    auto put = [&](BYTE* to, float value) {
        const double scaled =
            std::clamp(static_cast<double>(value) * 2147483648.0, -2147483648.0, 2147483647.0);
        mmcommon::write_sample(to, bits, static_cast<int32_t>(scaled));
    };
    std::lock_guard lock(mutex_);
    const double from_s = origin_s + static_cast<double>(first_frame) * period;
    const double to_s = from_s + static_cast<double>(frames) * period;
    bool sounding = false;
    for (const Sound& sound : sounds_)
        sounding =
            sounding || (!sound.bytes.empty() && sound.start_s < to_s && sound.end_s > from_s);
    if (!sounding) return false;
    const Sound* current = nullptr;
    size_t next = 0;  // where the search for the next sound goes on: times only grow
    for (size_t i = 0; i < frames; ++i) {
        const double t = origin_s + static_cast<double>(first_frame + i) * period;
        if (current == nullptr || t < current->start_s || t >= current->end_s) {
            current = nullptr;
            for (size_t k = next; k < sounds_.size(); ++k)
                if (t >= sounds_[k].start_s && t < sounds_[k].end_s) {
                    current = &sounds_[k];
                    next = k;
                    break;
                }
        }
        float l = 0.0f, r = 0.0f;
        if (current != nullptr)
            current->frame(static_cast<size_t>((t - current->start_s) * current->rate + 1e-9), &l,
                           &r);
        BYTE* frame = data + i * align;
        if (format.channels == 1) {
            put(frame, (l + r) / 2);
            continue;
        }
        put(frame, l);
        for (WORD c = 1; c < format.channels; ++c) put(frame + c * width, r);
    }
    return true;
}

}  // namespace mmdrv::virt
