#include "platform/drivers/virtual/loopback.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "platform/common/index_pattern.h"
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

// Bytes kept after a sound's last frame, so that any frame is read as one word of 8 bytes.
constexpr size_t kPadding = 8;

template <size_t Width>
void copy_mono_twice(const BYTE* data, size_t frames, BYTE* out) {
    for (size_t f = 0; f < frames; ++f) {
        std::memcpy(out + 2 * Width * f, data + Width * f, Width);
        std::memcpy(out + 2 * Width * f + Width, data + Width * f, Width);
    }
}

// `frames` frames of `width`-byte samples at `data`, `channels` a frame (a mono frame's one
// twice), then kPadding bytes; none for no frames.
std::vector<BYTE> kept_frames(const BYTE* data, size_t frames, size_t width, WORD channels) {
    const size_t kept_bytes = frames * width * std::max<WORD>(channels, 2);
    std::vector<BYTE> kept;
    if (frames == 0) return kept;
    kept.reserve(kept_bytes + kPadding);
    if (channels != 1) {
        kept.assign(data, data + kept_bytes);
    } else {
        kept.resize(kept_bytes);
        using Copy = void (*)(const BYTE*, size_t, BYTE*);
        static constexpr Copy copies[4] = {copy_mono_twice<1>, copy_mono_twice<2>,
                                           copy_mono_twice<3>, copy_mono_twice<4>};
        copies[width - 1](data, frames, kept.data());
    }
    kept.resize(kept_bytes + kPadding);
    return kept;
}

KeptSamples pcm_of_width(WORD bits) {
    switch (bits) {
        case 8:
            return KeptSamples::pcm8;
        case 24:
            return KeptSamples::pcm24;
        case 32:
            return KeptSamples::pcm32;
        default:
            return KeptSamples::pcm16;
    }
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
    sound.faults = faults;
    sound.channels = std::max<WORD>(format.channels, 2);
    // Linear PCM and G.711 are kept as they are and read where an input listens (a
    // recording at a lower rate reads few of their frames); ADPCM, whose samples follow from
    // the ones before, is decoded at once to 16-bit PCM; what the monitor cannot decode
    // sounds as silence.
    if (!faults.silent && mmcommon::is_linear_pcm(format)) {
        sound.kept = pcm_of_width(format.bits_per_sample);
        sound.bytes = kept_frames(data, sound.frames, format.bits_per_sample / 8, format.channels);
    } else if (!faults.silent && companded(format)) {
        sound.kept = KeptSamples::g711;
        sound.codes = g711_values(format, faults.decodes_wrongly);
        sound.bytes = kept_frames(data, sound.frames, 1, format.channels);
    } else if (!faults.silent && adpcm_frames(format)) {
        const std::vector<BYTE> decoded =
            decode_to_pcm16(format, data, sound.frames, faults.decodes_wrongly);
        sound.bytes = kept_frames(decoded.data(), sound.frames, 2, format.channels);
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

// The played frame of each recorded frame of a run: recorded frame N sounds at
// t = origin + N * period, when the sound has played (t - start) * rate + 1e-9 frames, in
// doubles, cut toward zero. Where the played rate is a whole number, the frames of a run
// follow the two rates' pattern (mmcommon::IndexPattern) from the first one's frame and
// remainder, unless that reckoning's rounding could carry one of them across a frame
// boundary; then they are taken from the pattern's table, elsewhere each is reckoned.
class PlayedFrames {
  public:
    PlayedFrames(double origin_s, double period, DWORD target_rate, double start_s, double rate,
                 uint64_t first, uint64_t count)
        : origin_s_(origin_s),
          period_(period),
          start_s_(start_s),
          rate_(rate),
          next_(first),
          pattern_(rate >= 1 && rate < 4294967296.0 && rate == std::floor(rate)
                       ? static_cast<uint64_t>(rate)
                       : 0,
                   target_rate, kBlock) {
        const double ratio = rate / target_rate;
        most_reckoned_ =
            ratio * kBlock < 0x1p30 ? kBlock : static_cast<size_t>(std::max(1.0, 0x1p30 / ratio));
        if (pattern_.block_frames() == 0 || pattern_.block_sources() >= (1u << 29) || count == 0 ||
            period != 1.0 / target_rate)
            return;
        // Reckoned, played(N) is within `error` of its value in exact arithmetic: each of
        // its five operations rounds to within 2^-53 of its result, and over the run the
        // product is at most `product`, the clock time at most `time` and the time since
        // the start at most `since` (with room for the bounds' own rounding). In exact
        // arithmetic played(N) grows by rate * period a frame, which is within `drift` of the
        // ratio of the rates over the run (the period's own rounding). The frames the ratio
        // gives from the first played(N) are the ones reckoned while the first one's
        // remainder, in steps of 1 / (target rate / gcd), stays further than all of that
        // from a step.
        const double played = played_at(first);
        const double product = static_cast<double>(first + count) * period;
        const double time = std::fabs(origin_s) + product;
        const double since = std::fabs(origin_s - start_s) + product;
        const double error = (rate * (product + time + 3 * since) + 1) * (0x1p-53 + 0x1p-70);
        const double drift = static_cast<double>(count) * ratio * 0x1p-52;
        const auto steps = static_cast<double>(target_rate / pattern_.rest_step());
        if (!(played >= 0 && played < 0x1p52)) return;
        const auto frame = static_cast<uint64_t>(played);
        const double remainder = (played - static_cast<double>(frame)) * steps;
        const double step = std::floor(remainder);
        const double margin = std::min(remainder - step, step + 1 - remainder);
        if (!(margin > steps * (2 * error + drift + 0x1p-52))) return;
        const auto rest = static_cast<uint64_t>(step) * pattern_.rest_step();
        for (uint64_t j = 0; j < pattern_.block_frames(); ++j)
            table_[j] = static_cast<int32_t>(pattern_.source_of(j, rest));
        base_ = static_cast<int64_t>(frame);
        by_pattern_ = true;
    }

    // The played frames of the run's next frames, at most `most` (1 to kBlock) of them:
    // frame k's is `base` + offset[k].
    struct Frames {
        int64_t base;
        const int32_t* offset;
        size_t count;
    };
    Frames next(size_t most) {
        if (by_pattern_) {
            // The rest of the pattern's block, as its table has it.
            const size_t count = std::min<size_t>(most, pattern_.block_frames() - at_);
            const Frames frames{base_, table_ + at_, count};
            at_ += count;
            if (at_ == pattern_.block_frames()) {
                at_ = 0;
                base_ += static_cast<int64_t>(pattern_.block_sources());
            }
            return frames;
        }
        // The frame numbers are whole numbers well below 2^53, so the first's plus k is
        // exactly frame k's. Within a sound the reckoned frames are positive and far below
        // 2^52, where taking a whole number of frames off one is exact: the offsets are cut
        // as the frames would be.
        const size_t count = std::min(most, most_reckoned_);
        const auto first = static_cast<double>(next_);
        double reckoned[kBlock];
        for (int k = 0; k < static_cast<int>(count); ++k) {
            const double t = origin_s_ + (first + k) * period_;
            reckoned[k] = (t - start_s_) * rate_ + 1e-9;
        }
        const auto base = static_cast<int64_t>(played_at(next_));
        next_ += count;
        const auto whole = static_cast<double>(base);
        for (size_t k = 0; k < count; ++k) offsets_[k] = static_cast<int32_t>(reckoned[k] - whole);
        return {base, offsets_, count};
    }

  private:
    double played_at(uint64_t frame) const {
        const double t = origin_s_ + static_cast<double>(frame) * period_;
        return (t - start_s_) * rate_ + 1e-9;
    }

    double origin_s_, period_, start_s_, rate_;
    uint64_t next_;
    mmcommon::IndexPattern pattern_;
    bool by_pattern_ = false;
    // Reckoned frames per call, so that their offsets stay within 32 bits.
    size_t most_reckoned_;
    int32_t table_[mmcommon::IndexPattern::kMostBlockFrames];
    int32_t offsets_[kBlock];  // of the frames reckoned last
    int64_t base_ = 0;
    size_t at_ = 0;
};

constexpr size_t width_of(KeptSamples kept) {
    switch (kept) {
        case KeptSamples::pcm8:
        case KeptSamples::g711:
            return 1;
        case KeptSamples::pcm16:
            return 2;
        case KeptSamples::pcm24:
            return 3;
        case KeptSamples::pcm32:
            return 4;
    }
    return 2;
}

// A kept frame, both channels, read as one little-endian word.
template <KeptSamples In>
using FrameWord = std::conditional_t<width_of(In) == 1, uint16_t,
                                     std::conditional_t<width_of(In) == 2, uint32_t, uint64_t>>;

template <KeptSamples In>
FrameWord<In> frame_word(const BYTE* at) {
    FrameWord<In> word;
    std::memcpy(&word, at, sizeof word);
    if constexpr (std::endian::native == std::endian::big) {
        if constexpr (sizeof word == 2) word = __builtin_bswap16(word);
        if constexpr (sizeof word == 4) word = __builtin_bswap32(word);
        if constexpr (sizeof word == 8) word = __builtin_bswap64(word);
    }
    return word;
}

// The two samples of a frame word as 32-bit values, as read_sample_as reads them. `unsigned8`
// is what makes an 8-bit sample signed (0x80; 0 where the device takes them as signed).
template <KeptSamples In>
int32_t left_of(FrameWord<In> word, uint32_t unsigned8, const int16_t* codes) {
    if constexpr (In == KeptSamples::pcm8)
        return static_cast<int32_t>(((word & 0xFFu) ^ unsigned8) << 24);
    if constexpr (In == KeptSamples::g711)
        return static_cast<int32_t>(uint32_t{static_cast<uint16_t>(codes[word & 0xFF])} << 16);
    if constexpr (In == KeptSamples::pcm16) return static_cast<int32_t>(word << 16);
    if constexpr (In == KeptSamples::pcm24)
        return static_cast<int32_t>(static_cast<uint32_t>(word) << 8);
    if constexpr (In == KeptSamples::pcm32)
        return static_cast<int32_t>(static_cast<uint32_t>(word));
}

template <KeptSamples In>
int32_t right_of(FrameWord<In> word, uint32_t unsigned8, const int16_t* codes) {
    if constexpr (In == KeptSamples::pcm8)
        return static_cast<int32_t>(((word >> 8) ^ unsigned8) << 24);
    if constexpr (In == KeptSamples::g711)
        return static_cast<int32_t>(uint32_t{static_cast<uint16_t>(codes[word >> 8])} << 16);
    if constexpr (In == KeptSamples::pcm16) return static_cast<int32_t>(word & 0xFFFF0000u);
    if constexpr (In == KeptSamples::pcm24)
        return static_cast<int32_t>(static_cast<uint32_t>(word >> 16) & 0xFFFFFF00u);
    if constexpr (In == KeptSamples::pcm32)
        return static_cast<int32_t>(static_cast<uint32_t>(word >> 32));
}

// One sample, as read_sample_as reads it.
template <KeptSamples In>
int32_t sample_at(const BYTE* at, uint32_t unsigned8, const int16_t* codes) {
    if constexpr (In == KeptSamples::pcm8) return static_cast<int32_t>((at[0] ^ unsigned8) << 24);
    if constexpr (In == KeptSamples::g711)
        return static_cast<int32_t>(uint32_t{static_cast<uint16_t>(codes[at[0]])} << 16);
    if constexpr (In != KeptSamples::pcm8 && In != KeptSamples::g711)
        return mmcommon::read_sample_as<static_cast<int>(width_of(In)) * 8>(at);
}

// At full volume, no gain and no clipping within full scale, a side's 32-bit sample is the
// one played: the float that carries it holds it exactly (24 bits of it at most), and so
// does the mean of two of 16 bits at most that a mono target hears.
template <KeptSamples In>
bool unity_is_exact(WORD channels) {
    return channels == 1 ? width_of(In) <= 2 : In != KeptSamples::pcm32;
}

}  // namespace

namespace {

// A table of 256 zeros: a silent side's 16-bit samples.
constexpr uint16_t kSilent16[256] = {};

}  // namespace

// What each of a byte's 256 values sounds as in 16 bits on each side, by the same reckoning
// as the render's other paths (the side's volume and gain, the clip, the 32-bit sample).
const uint16_t* Monitor::sides16_of(const Sound& sound) {
    if (sound.sides16.empty()) {
        const uint32_t unsigned8 = sound.faults.flips_8bit_sign ? 0 : 0x80;
        const auto clip = static_cast<float>(sound.faults.clip);
        sound.sides16.resize(512);
        for (uint32_t byte = 0; byte < 256; ++byte) {
            const auto raw = static_cast<int32_t>((byte ^ unsigned8) << 24);
            for (int side = 0; side < 2; ++side) {
                const float volume = side == 0 ? sound.left : sound.right;
                const float value = std::clamp(
                    static_cast<float>(raw) * (1.0f / 2147483648.0f) * volume, -clip, clip);
                sound.sides16[256 * side + byte] =
                    static_cast<uint16_t>(static_cast<uint32_t>(sample_of(value)) >> 16);
            }
        }
    }
    return sound.sides16.data();
}

// The frames from `i` on that fall within `sound` (all of them silence when it has no
// bytes), written as `OutBits` samples; returns where the run ended. The widths are fixed
// when compiled: this loop is what a loopback recording costs.
template <KeptSamples In, int OutBits>
size_t Monitor::render_run(const Sound& sound, const RenderTarget& target, size_t i) {
    const size_t align = target.format.block_align;
    const WORD channels = target.format.channels;
    constexpr size_t in_width = width_of(In), out_width = OutBits / 8;
    const WORD played_channels = sound.channels;
    const size_t in_align = played_channels * in_width;
    const int dropped = sound.faults.dropped_channel;
    const bool drops_left = dropped == 0, drops = dropped == 1;
    const bool swaps = sound.faults.swaps_channels;
    const uint32_t unsigned8 = sound.faults.flips_8bit_sign ? 0 : 0x80;
    const int16_t* codes = sound.codes;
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
    const bool unity =
        left == 1.0f && right == 1.0f && clip >= 1.0f && unity_is_exact<In>(channels);
    // A loop over the kept frames, with their size fixed when compiled for stereo.
    auto in_frames = [](size_t align, auto loop) {
        if (align == 2 * in_width)
            loop(std::integral_constant<size_t, 2 * in_width>{});
        else
            loop(align);
    };
    PlayedFrames frames_of(target.origin_s, target.period, target.format.samples_per_sec,
                           sound.start_s, sound.rate, target.first_frame + i, end - i);
    for (size_t from = i, count = 0; from < end; from += count) {
        const auto [base, offset, block] = frames_of.next(std::min(kBlock, end - from));
        count = block;
        BYTE* data = target.data + from * align;
        // The samples as 32-bit values; 0 where the sound is silent (its gap, past its end).
        // The played frames only grow, so when the block's first and last are heard, so is
        // every one between, and the loop needs no tests.
        auto heard = [&](int64_t n) { return n < frames && (n < gap_from || n >= gap_to); };
        int32_t raw_left[kBlock], raw_right[kBlock];
        const int64_t first_n = base + offset[0], last_n = base + offset[count - 1];
        if (heard(first_n) && heard(last_n) && (first_n >= gap_to || last_n < gap_from)) {
            const BYTE* at = bytes + base * static_cast<int64_t>(in_align);
            if constexpr (In == KeptSamples::pcm16 && OutBits == 16) {
                // 16-bit stereo as played, into 16-bit stereo: each frame's word.
                if (unity && words && channels == 2 && !drops_left && !drops && !swaps) {
                    in_frames(in_align, [&](auto align) {
                        for (size_t k = 0; k < count; ++k)
                            std::memcpy(data + 4 * k, at + offset[k] * align, 4);
                    });
                    continue;
                }
            }
            if constexpr (In == KeptSamples::pcm8 && OutBits == 16) {
                // 8-bit into 16-bit stereo: each side's sample from its table.
                if (words && channels == 2) {
                    const uint16_t* sides = sides16_of(sound);
                    const uint16_t *low = sides, *high = sides + 256;
                    const int low_shift = swaps ? 8 : 0, high_shift = swaps ? 0 : 8;
                    if (swaps) std::swap(low, high);
                    if (drops_left) (swaps ? high : low) = kSilent16;
                    if (drops) (swaps ? low : high) = kSilent16;
                    in_frames(in_align, [&](auto align) {
                        for (size_t k = 0; k < count; ++k) {
                            const uint16_t pair = frame_word<In>(at + offset[k] * align);
                            const uint32_t word = low[(pair >> low_shift) & 0xFF] |
                                                  uint32_t{high[(pair >> high_shift) & 0xFF]} << 16;
                            std::memcpy(data + 4 * k, &word, 4);
                        }
                    });
                    continue;
                }
            }
            FrameWord<In> frame[kBlock];
            in_frames(in_align, [&](auto align) {
                for (size_t k = 0; k < count; ++k)
                    frame[k] = frame_word<In>(at + offset[k] * align);
            });
            for (size_t k = 0; k < count; ++k) {
                raw_left[k] = drops_left ? 0 : left_of<In>(frame[k], unsigned8, codes);
                raw_right[k] = drops ? 0 : right_of<In>(frame[k], unsigned8, codes);
            }
        } else {
            for (size_t k = 0; k < count; ++k) {
                const int64_t n = base + offset[k];
                const bool is_heard = heard(n);
                const FrameWord<In> word = frame_word<In>(bytes + (is_heard ? n : 0) * in_align);
                const int32_t l = left_of<In>(word, unsigned8, codes);
                const int32_t r = right_of<In>(word, unsigned8, codes);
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
        if (unity && channels == 1) {
            for (size_t k = 0; k < count; ++k)
                out_left[k] = (raw_left[k] >> 1) + (raw_right[k] >> 1);
        } else if (unity) {
            std::memcpy(out_left, raw_left, count * sizeof *raw_left);
            std::memcpy(out_right, raw_right, count * sizeof *raw_right);
            if (swaps) std::swap(out_left, out_right);
        } else if (channels == 1) {
            for (size_t k = 0; k < count; ++k)
                out_left[k] = sample_of((side(raw_left[k], left) + side(raw_right[k], right)) / 2);
        } else {
            for (size_t k = 0; k < count; ++k) {
                out_left[k] = sample_of(side(raw_left[k], left));
                out_right[k] = sample_of(side(raw_right[k], right));
            }
            if (swaps) std::swap(out_left, out_right);
        }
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
                    const int64_t n = base + offset[k];
                    const int32_t raw =
                        heard(n) && !silent
                            ? sample_at<In>(bytes + n * in_align + from_channel * in_width,
                                            unsigned8, codes)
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
    using enum KeptSamples;
    // [kept samples][target width], 8 to 32 bits.
    static constexpr Run runs[5][4] = {
        {render_run<pcm8, 8>, render_run<pcm8, 16>, render_run<pcm8, 24>, render_run<pcm8, 32>},
        {render_run<pcm16, 8>, render_run<pcm16, 16>, render_run<pcm16, 24>, render_run<pcm16, 32>},
        {render_run<pcm24, 8>, render_run<pcm24, 16>, render_run<pcm24, 24>, render_run<pcm24, 32>},
        {render_run<pcm32, 8>, render_run<pcm32, 16>, render_run<pcm32, 24>, render_run<pcm32, 32>},
        {render_run<g711, 8>, render_run<g711, 16>, render_run<g711, 24>, render_run<g711, 32>},
    };
    // A sound without bytes is silence in any width: read as 16 bits, never read.
    const KeptSamples kept = sound.bytes.empty() ? pcm16 : sound.kept;
    return runs[static_cast<int>(kept)][width_index(target.format.bits_per_sample)](sound, target,
                                                                                    i);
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
