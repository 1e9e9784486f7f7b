#include "platform/drivers/virtual/loopback.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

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

// A side's value as the 32-bit sample that is then written in the recording's width: the
// value times 2^31, cut toward zero, held within 32 bits. The product is exact in a float,
// so this is what the same in doubles gives.
int32_t sample_of(float value) {
    const auto cut = static_cast<int32_t>(std::max(value, -1.0f) * 2147483648.0f);
    return value >= 1.0f ? INT32_MAX : cut;
}

// The frames are rendered in blocks of this many, each in passes of one kind of work (the
// played frame of each recorded one; its samples; their values; the writes), so that the
// loops without loads from computed places run in vector registers.
constexpr size_t kBlock = 256;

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
    const WORD played_channels = sound.format.channels;
    const size_t right_offset = played_channels > 1 ? in_width : 0;
    const int dropped = sound.faults.dropped_channel;
    const bool drops_left = dropped == 0, drops = dropped == 1;
    const bool swaps = sound.faults.swaps_channels;
    const uint32_t flip = InBits == 8 && sound.faults.flips_8bit_sign ? 0x80u << 24 : 0;
    const float clip = static_cast<float>(sound.faults.clip);
    if (i >= target.frames || target.time_of(i) < sound.start_s || target.time_of(i) >= sound.end_s)
        return i;
    const size_t end = target.first_at(i + 1, sound.end_s);

    const bool words = OutBits == 16 && channels <= 2 && std::endian::native == std::endian::little;
    if (sound.bytes.empty()) {
        // Silence: the bytes of a sample of 0.
        std::memset(target.data + i * align, OutBits == 8 ? 0x80 : 0x00, (end - i) * align);
        return end;
    }
    const BYTE* bytes = sound.bytes.data();
    const auto frames = static_cast<int64_t>(sound.frames);
    const auto gap_from = static_cast<int64_t>(sound.gap_from);
    const auto gap_to = static_cast<int64_t>(sound.gap_to);
    const float left = sound.left, right = sound.right;
    for (size_t from = i; from < end; from += kBlock) {
        const size_t count = std::min(kBlock, end - from);
        // The played frame of each recorded one, as a double: the frame numbers are whole
        // numbers well below 2^53, so the first's plus k is exactly frame k's.
        const auto first = static_cast<double>(target.first_frame + from);
        double played[kBlock];
        for (int k = 0; k < static_cast<int>(count); ++k) {
            const double t = target.origin_s + (first + k) * target.period;
            played[k] = (t - sound.start_s) * sound.rate + 1e-9;
        }
        // The samples as 32-bit values; 0 where the sound is silent (its gap, past its end).
        // The played frames only grow, so when the block's first and last are heard, so is
        // every one between, and the loop needs no tests.
        auto sample = [&](const BYTE* at) {
            return static_cast<int32_t>(
                static_cast<uint32_t>(mmcommon::read_sample_as<InBits>(at)) ^ flip);
        };
        auto heard = [&](int64_t n) { return n < frames && (n < gap_from || n >= gap_to); };
        int32_t raw_left[kBlock], raw_right[kBlock];
        const auto first_n = static_cast<int64_t>(played[0]);
        const auto last_n = static_cast<int64_t>(played[count - 1]);
        if (heard(first_n) && heard(last_n) && (first_n >= gap_to || last_n < gap_from)) {
            for (size_t k = 0; k < count; ++k) {
                const BYTE* at = bytes + static_cast<int64_t>(played[k]) * in_align;
                raw_left[k] = drops_left ? 0 : sample(at);
                raw_right[k] = drops ? 0 : sample(at + right_offset);
            }
        } else {
            for (size_t k = 0; k < count; ++k) {
                const auto n = static_cast<int64_t>(played[k]);
                const bool is_heard = heard(n);
                const BYTE* at = bytes + (is_heard ? n : 0) * in_align;
                const int32_t l = sample(at), r = sample(at + right_offset);
                raw_left[k] = is_heard && !drops_left ? l : 0;
                raw_right[k] = is_heard && !drops ? r : 0;
            }
        }
        // Full scale 1 (a scaling by a power of two: the value rounded once, as from the
        // double), at the side's volume and gain, clipped, then the 32-bit sample.
        int32_t out_left[kBlock], out_right[kBlock];
        auto side = [clip](int32_t raw, float volume) {
            return std::clamp(static_cast<float>(raw) * (1.0f / 2147483648.0f) * volume, -clip,
                              clip);
        };
        if (channels == 1) {
            for (size_t k = 0; k < count; ++k)
                out_left[k] = sample_of((side(raw_left[k], left) + side(raw_right[k], right)) / 2);
        } else {
            for (size_t k = 0; k < count; ++k) {
                out_left[k] = sample_of(side(raw_left[k], left));
                out_right[k] = sample_of(side(raw_right[k], right));
            }
            if (swaps) std::swap(out_left, out_right);
        }
        BYTE* data = target.data + from * align;
        // 16-bit mono and stereo, the tests' own recordings, take one word a frame.
        if (words && channels == 1) {
            for (size_t k = 0; k < count; ++k) {
                const auto word = static_cast<uint16_t>(static_cast<uint32_t>(out_left[k]) >> 16);
                std::memcpy(data + 2 * k, &word, 2);
            }
        } else if (words) {
            for (size_t k = 0; k < count; ++k) {
                const uint32_t word = static_cast<uint32_t>(out_left[k]) >> 16 |
                                      (static_cast<uint32_t>(out_right[k]) >> 16) << 16;
                std::memcpy(data + 4 * k, &word, 4);
            }
        } else {
            for (size_t k = 0; k < count; ++k) {
                BYTE* frame = data + k * align;
                mmcommon::write_sample_as<OutBits>(frame, out_left[k]);
                if (channels > 1)
                    mmcommon::write_sample_as<OutBits>(frame + out_width, out_right[k]);
            }
            // Each further channel hears the buffer's channel of its number, or the buffer's
            // last where it has fewer; the even ones at the left volume, as a server sets it.
            for (WORD c = 2; c < channels; ++c) {
                const WORD from_channel = std::min<WORD>(c, played_channels - 1);
                const float volume = from_channel % 2 == 0 ? left : right;
                const bool silent = dropped == c;
                for (size_t k = 0; k < count; ++k) {
                    const auto n = static_cast<int64_t>(played[k]);
                    const int32_t raw = heard(n) && !silent
                                            ? sample(bytes + n * in_align + from_channel * in_width)
                                            : 0;
                    mmcommon::write_sample_as<OutBits>(data + k * align + c * out_width,
                                                       sample_of(side(raw, volume)));
                }
            }
        }
    }
    return end;
}

namespace {

int width_index(WORD bits) {
    return bits / 8 - 1;
}

}  // namespace

size_t Monitor::RenderTarget::first_at(size_t from, double t_s) const {
    if (from >= frames) return frames;
    // A guess from the times, put right with the times themselves (which only grow).
    const double ahead = (t_s - time_of(from)) / period;
    size_t at = from;
    if (ahead >= static_cast<double>(frames - from))
        at = frames;
    else if (ahead > 0)
        at = from + static_cast<size_t>(std::ceil(ahead));
    while (at > from && time_of(at - 1) >= t_s) --at;
    while (at < frames && time_of(at) < t_s) ++at;
    return at;
}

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
        const double t = target.time_of(i);
        const Sound* current = nullptr;
        double upcoming_s = to_s;  // the first start after t
        for (size_t k = next; k < sounds_.size(); ++k) {
            if (t >= sounds_[k].start_s && t < sounds_[k].end_s) {
                current = &sounds_[k];
                next = k;
                break;
            }
            if (sounds_[k].start_s > t) upcoming_s = std::min(upcoming_s, sounds_[k].start_s);
        }
        if (current != nullptr) {
            i = render_sound(*current, target, i);
            continue;
        }
        // Nothing sounds until the next start: silence, the bytes of a sample of 0.
        const size_t quiet_to = target.first_at(i + 1, upcoming_s);
        std::memset(data + i * align, bits == 8 ? 0x80 : 0x00, (quiet_to - i) * align);
        i = quiet_to;
    }
    return true;
}

}  // namespace mmdrv::virt
