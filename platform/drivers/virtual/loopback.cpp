#include "platform/drivers/virtual/loopback.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "platform/common/wave_formats.h"
#include "platform/drivers/virtual/sample_codecs.h"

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
    // Linear PCM is kept as it is; µ-law, A-law and ADPCM are heard decoded, as 16-bit PCM
    // of the same rate and channels (a buffer holds few of them, so they are decoded at
    // once); what the monitor cannot decode sounds as silence.
    if (!faults.silent && mmcommon::is_linear_pcm(format)) {
        sound.bytes.assign(data, data + sound.frames * align);
    } else if (!faults.silent && (companded(format) || adpcm_frames(format))) {
        sound.bytes = decode_to_pcm16(format, data, sound.frames, faults.decodes_wrongly);
        sound.format = mmcommon::pcm_format(format.samples_per_sec, 16, format.channels);
    }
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
    forget_ended_locked(start_ms / 1000.0);
    sounds_.push_back(std::move(sound));
}

void Monitor::listen() {
    std::lock_guard lock(mutex_);
    ++listeners_;
}

void Monitor::stop_listening(uint64_t now_ms) {
    std::lock_guard lock(mutex_);
    if (listeners_ > 0) --listeners_;
    forget_ended_locked(now_ms / 1000.0);
}

void Monitor::forget_ended_locked(double now_s) {
    if (listeners_ > 0) return;
    std::erase_if(sounds_, [now_s](const Sound& sound) { return sound.end_s <= now_s; });
}

void Monitor::cut(uint64_t now_ms) {
    const double now_s = now_ms / 1000.0;
    std::lock_guard lock(mutex_);
    for (Sound& sound : sounds_)
        sound.end_s = std::min(sound.end_s, std::max(now_s, sound.start_s));
    forget_ended_locked(now_s);
}

namespace {

// One side of a played frame, full scale 1: the sample at `at`, at the side's volume and
// gain, clipped.
template <int Bits>
float played_sample(const BYTE* at, bool flips_8bit_sign, float volume, float clip) {
    BYTE flipped[1];
    if (Bits == 8 && flips_8bit_sign) {
        flipped[0] = static_cast<BYTE>(at[0] ^ 0x80);
        at = flipped;
    }
    const float value =
        static_cast<float>(mmcommon::read_sample_as<Bits>(at) / 2147483648.0) * volume;
    return std::clamp(value, -clip, clip);
}

// A side's value as the 32-bit sample that is then written in the recording's width.
int32_t sample_of(float value) {
    return static_cast<int32_t>(
        std::clamp(static_cast<double>(value) * 2147483648.0, -2147483648.0, 2147483647.0));
}

// Frames `first` to `last` of `data` become `word`, a frame of 16-bit samples as it lies
// in memory on this (little-endian) machine.
template <typename Word>
void fill_words(BYTE* data, Word word, size_t first, size_t last) {
    for (size_t k = first; k < last; ++k) std::memcpy(data + k * sizeof word, &word, sizeof word);
}

}  // namespace

// The frames from `i` on that fall within `sound` (all of them silence when it has no
// bytes), written as `OutBits` samples; returns where the run ended. The widths are fixed
// when compiled: this loop is what a loopback recording costs.
template <int InBits, int OutBits>
size_t Monitor::render_run(const Sound& sound, const RenderTarget& target, size_t i) {
    const size_t align = target.format.block_align;
    const WORD channels = target.format.channels;
    constexpr size_t in_width = InBits / 8, out_width = OutBits / 8;
    const size_t in_align = sound.format.block_align;
    const size_t right_offset = sound.format.channels > 1 ? in_width : 0;
    const bool flips = sound.faults.flips_8bit_sign, drops = sound.faults.drops_channel;
    const float clip = static_cast<float>(sound.faults.clip);
    // Frame k sounds at time_of(k); what sounds then is played frame played_frame(t).
    auto time_of = [&](size_t k) {
        return target.origin_s + static_cast<double>(target.first_frame + k) * target.period;
    };
    auto inside = [&](double t) { return t >= sound.start_s && t < sound.end_s; };
    auto played_frame = [&](double t) {
        return static_cast<size_t>((t - sound.start_s) * sound.rate + 1e-9);
    };
    // A recording at a higher rate than the sound's takes each played frame `repeats` times
    // or once more: it is decoded once and written as often. The times and the played frames only
    // grow with the recorded frame, so when a later frame still takes the same played
    // frame, so does every frame between.
    const double per_played = 1.0 / (sound.rate * target.period);
    const size_t repeats = per_played >= 2.0 ? static_cast<size_t>(per_played) : 1;
    const bool words = OutBits == 16 && channels <= 2 && std::endian::native == std::endian::little;

    if (i >= target.frames || !inside(time_of(i))) return i;
    size_t n = played_frame(time_of(i));
    for (;;) {
        float l = 0.0f, r = 0.0f;
        if (!sound.bytes.empty() && n < sound.frames && (n < sound.gap_from || n >= sound.gap_to)) {
            const BYTE* at = sound.bytes.data() + n * in_align;
            l = played_sample<InBits>(at, flips, sound.left, clip);
            if (!drops) r = played_sample<InBits>(at + right_offset, flips, sound.right, clip);
        }
        const int32_t left = sample_of(channels == 1 ? (l + r) / 2 : l), right = sample_of(r);
        // 16-bit mono and stereo, the tests' own recordings, take one word a frame, made in
        // a register: a frame written sample by sample and read back whole would stall.
        const uint32_t high_left = static_cast<uint32_t>(left) >> 16;
        const uint32_t word16 = high_left | (static_cast<uint32_t>(right) >> 16) << 16;
        auto write_frames = [&](size_t first, size_t last) {
            if (words && channels == 1)
                return fill_words(target.data, static_cast<uint16_t>(high_left), first, last);
            if (words) return fill_words(target.data, word16, first, last);
            for (size_t k = first; k < last; ++k) {
                BYTE* frame = target.data + k * align;
                mmcommon::write_sample_as<OutBits>(frame, left);
                for (WORD c = 1; c < channels; ++c)
                    mmcommon::write_sample_as<OutBits>(frame + c * out_width, right);
            }
        };
        write_frames(i, i + 1);
        size_t next = i + 1;
        if (repeats >= 2 && next + repeats - 2 < target.frames) {
            const size_t probe = next + repeats - 2;
            const double probe_t = time_of(probe);
            if (inside(probe_t) && played_frame(probe_t) == n) next = probe + 1;
        }
        // The first frame from `next` on that takes another played frame, or none.
        size_t next_n = n;
        for (; next < target.frames; ++next) {
            const double t = time_of(next);
            if (!inside(t)) break;
            next_n = played_frame(t);
            if (next_n != n) break;
        }
        write_frames(i + 1, next);
        if (next_n == n) return next;  // past the sound or the recording
        i = next;
        n = next_n;
    }
}

namespace {

int width_index(WORD bits) {
    return bits / 8 - 1;
}

}  // namespace

size_t Monitor::render_sound(const Sound& sound, const RenderTarget& target, size_t i) {
    using Run = size_t (*)(const Sound&, const RenderTarget&, size_t);
    // [source width][target width], 8 to 32 bits.
    static constexpr Run runs[4][4] = {
        {render_run<8, 8>, render_run<8, 16>, render_run<8, 24>, render_run<8, 32>},
        {render_run<16, 8>, render_run<16, 16>, render_run<16, 24>, render_run<16, 32>},
        {render_run<24, 8>, render_run<24, 16>, render_run<24, 24>, render_run<24, 32>},
        {render_run<32, 8>, render_run<32, 16>, render_run<32, 24>, render_run<32, 32>},
    };
    // A sound without bytes is silence in any width: decode it as 16 bits, never read.
    const int from = sound.bytes.empty() ? 1 : width_index(sound.format.bits_per_sample);
    return runs[from][width_index(target.format.bits_per_sample)](sound, target, i);
}

bool Monitor::render(double origin_s, const WaveFormat& format, uint64_t first_frame, BYTE* data,
                     size_t frames) const {
    const size_t align = format.block_align;
    const WORD bits = format.bits_per_sample;
    const double period = 1.0 / format.samples_per_sec;
    std::lock_guard lock(mutex_);
    const double from_s = origin_s + static_cast<double>(first_frame) * period;
    const double to_s = from_s + static_cast<double>(frames) * period;
    bool sounding = false;
    for (const Sound& sound : sounds_)
        sounding =
            sounding || (!sound.bytes.empty() && sound.start_s < to_s && sound.end_s > from_s);
    if (!sounding) return false;
    const RenderTarget target{format, origin_s, period, first_frame, data, frames};
    size_t next = 0;  // where the search for the next sound goes on: times only grow
    for (size_t i = 0; i < frames;) {
        const double t = origin_s + static_cast<double>(first_frame + i) * period;
        const Sound* current = nullptr;
        for (size_t k = next; k < sounds_.size(); ++k)
            if (t >= sounds_[k].start_s && t < sounds_[k].end_s) {
                current = &sounds_[k];
                next = k;
                break;
            }
        if (current != nullptr) {
            i = render_sound(*current, target, i);
            continue;
        }
        // Nothing sounds at this frame: silence, the bytes of a sample of 0.
        std::memset(data + i * align, bits == 8 ? 0x80 : 0x00, align);
        ++i;
    }
    return true;
}

}  // namespace mmdrv::virt
