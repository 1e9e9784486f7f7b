// The dwFormats bits, linear PCM and sample conversion.
#include "platform/common/wave_formats.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "platform/common/index_pattern.h"

namespace mmcommon {

const CapsBit caps_bits[kCapsBitCount] = {
    {WAVE_FORMAT_1M08, 11025, 8, 1, "1M08"},    {WAVE_FORMAT_1S08, 11025, 8, 2, "1S08"},
    {WAVE_FORMAT_1M16, 11025, 16, 1, "1M16"},   {WAVE_FORMAT_1S16, 11025, 16, 2, "1S16"},
    {WAVE_FORMAT_2M08, 22050, 8, 1, "2M08"},    {WAVE_FORMAT_2S08, 22050, 8, 2, "2S08"},
    {WAVE_FORMAT_2M16, 22050, 16, 1, "2M16"},   {WAVE_FORMAT_2S16, 22050, 16, 2, "2S16"},
    {WAVE_FORMAT_4M08, 44100, 8, 1, "4M08"},    {WAVE_FORMAT_4S08, 44100, 8, 2, "4S08"},
    {WAVE_FORMAT_4M16, 44100, 16, 1, "4M16"},   {WAVE_FORMAT_4S16, 44100, 16, 2, "4S16"},
    {WAVE_FORMAT_48M08, 48000, 8, 1, "48M08"},  {WAVE_FORMAT_48S08, 48000, 8, 2, "48S08"},
    {WAVE_FORMAT_48M16, 48000, 16, 1, "48M16"}, {WAVE_FORMAT_48S16, 48000, 16, 2, "48S16"},
    {WAVE_FORMAT_96M08, 96000, 8, 1, "96M08"},  {WAVE_FORMAT_96S08, 96000, 8, 2, "96S08"},
    {WAVE_FORMAT_96M16, 96000, 16, 1, "96M16"}, {WAVE_FORMAT_96S16, 96000, 16, 2, "96S16"},
};

DWORD caps_bit_of(const WaveFormat& format) {
    if (format.tag != WAVE_FORMAT_PCM &&
        !(format.tag == WAVE_FORMAT_EXTENSIBLE && is_linear_pcm(format)))
        return 0;
    for (const CapsBit& caps : caps_bits)
        if (caps.rate == format.samples_per_sec && caps.bits == format.bits_per_sample &&
            caps.channels == format.channels)
            return caps.bit;
    return 0;
}

std::optional<DWORD> caps_bit_named(std::string_view name) {
    for (const CapsBit& caps : caps_bits)
        if (name == caps.name) return caps.bit;
    return std::nullopt;
}

bool is_linear_pcm(const WaveFormat& format) {
    if (format.tag == WAVE_FORMAT_EXTENSIBLE) {
        if (!format.extensible || !(format.sub_format == KSDATAFORMAT_SUBTYPE_PCM) ||
            format.valid_bits != format.bits_per_sample)
            return false;
    } else if (format.tag != WAVE_FORMAT_PCM) {
        return false;
    }
    WORD bits = format.bits_per_sample;
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
    if (format.channels == 0 || format.samples_per_sec == 0) return false;
    DWORD align = DWORD{format.channels} * (bits / 8);
    return format.block_align == align &&
           uint64_t{format.avg_bytes_per_sec} == uint64_t{format.samples_per_sec} * align;
}

WaveFormat pcm_format(DWORD rate, WORD bits, WORD channels) {
    WaveFormat format;
    format.tag = WAVE_FORMAT_PCM;
    format.channels = channels;
    format.samples_per_sec = rate;
    format.bits_per_sample = bits;
    format.block_align = static_cast<WORD>(channels * (bits / 8));
    format.avg_bytes_per_sec = rate * format.block_align;
    return format;
}

namespace {

// One sample from `InBits` to `OutBits`, as write_sample_as<OutBits>(read_sample_as<InBits>) makes
// it but byte by byte, which the compiler turns into vector loops: a narrower target keeps the
// source's top bytes, a wider one gets zero bytes below them, and where exactly one side
// is 8-bit (unsigned) the top byte's sign bit flips.
template <int InBits, int OutBits>
void convert_sample(BYTE* out, const BYTE* in) {
    constexpr int in_width = InBits / 8, out_width = OutBits / 8;
    constexpr BYTE flip = (InBits == 8) != (OutBits == 8) ? 0x80 : 0x00;
    if constexpr (out_width <= in_width) {
        for (int i = 0; i < out_width - 1; ++i) out[i] = in[in_width - out_width + i];
        out[out_width - 1] = static_cast<BYTE>(in[in_width - 1] ^ flip);
    } else {
        for (int i = 0; i < out_width - in_width; ++i) out[i] = 0;
        for (int i = 0; i < in_width - 1; ++i) out[out_width - in_width + i] = in[i];
        out[out_width - 1] = static_cast<BYTE>(in[in_width - 1] ^ flip);
    }
}

// How target channels come from source channels: one to one, the mean of all source
// channels into a mono target, or channel c from source channel min(c, last).
enum class ChannelMap { same, mix_to_mono, repeat_last };

// The source frame of each target frame: floor((first + i) * from rate / to rate),
// advanced without a division per frame.
class SourceIndex {
  public:
    SourceIndex(const WaveFormat& from, const WaveFormat& to, uint64_t source_frames,
                uint64_t first, SourceEnd end)
        : frames_(source_frames),
          to_rate_(to.samples_per_sec),
          whole_(from.samples_per_sec / to.samples_per_sec),
          part_(from.samples_per_sec % to.samples_per_sec),
          shortest_run_(part_ != 0 ? to_rate_ / part_ : 0),
          loop_(end == SourceEnd::loop) {
        const uint64_t position = first * from.samples_per_sec;
        at_ = position / to_rate_;
        rest_ = position % to_rate_;
        if (loop_) at_ %= frames_;
    }

    uint64_t frame() const { return at_ < frames_ ? at_ : frames_ - 1; }

    // Source frames left before the end, counting the current one.
    uint64_t left() const { return at_ < frames_ ? frames_ - at_ : 0; }

    void advance(uint64_t by) {
        at_ += whole_ * by;
        rest_ += part_ * by;
        if (rest_ >= to_rate_) {
            at_ += rest_ / to_rate_;
            rest_ %= to_rate_;
        }
        if (loop_ && at_ >= frames_) at_ %= frames_;
    }

    // advance(1) without a division: the remainder stays below twice the rate.
    void step() {
        at_ += whole_;
        rest_ += part_;
        if (rest_ >= to_rate_) {
            ++at_;
            rest_ -= to_rate_;
        }
        if (loop_ && at_ >= frames_) at_ %= frames_;
    }

    bool one_to_one() const { return whole_ == 1 && part_ == 0; }

    // The target rate is exactly twice the source rate: target frames 2k and 2k + 1 come
    // from source frame k.
    bool doubling() const { return whole_ == 0 && part_ * 2 == to_rate_; }

    // At the first target frame of a source frame (while doubling) or of a repeat of the
    // index pattern (see IndexPattern): the remainder is 0 there.
    bool at_pattern_start() const { return rest_ == 0; }

    // The target rate is above the source rate: each source frame makes a run of
    // `to rate / from rate` target frames, or one more.
    bool upsampling() const { return whole_ == 0; }

    // While upsampling, the target frames from here on that come from the current source
    // frame (this one included): rest_ grows by part_ (the source rate) per target frame
    // until it reaches the target rate. From the start of a source frame (rest_ below
    // part_) that takes `shortest_run_` frames or one more; a first frame may start
    // anywhere in its run.
    uint64_t run() const {
        if (rest_ >= part_) return (to_rate_ - rest_ + part_ - 1) / part_;
        return rest_ + shortest_run_ * part_ >= to_rate_ ? shortest_run_ : shortest_run_ + 1;
    }

    // advance(run()) without a division: the run ends where the next source frame starts.
    void next_source_frame(uint64_t run) {
        rest_ += part_ * run - to_rate_;
        ++at_;
        if (loop_ && at_ >= frames_) at_ %= frames_;
    }

  private:
    const uint64_t frames_, to_rate_, whole_, part_, shortest_run_;
    const bool loop_;
    uint64_t at_ = 0, rest_ = 0;
};

// InChannels and OutChannels, when not 0, are the channel counts known when compiled: the
// channel loops of the common layouts unroll.
template <int InBits, int OutBits, ChannelMap Map, WORD InChannels, WORD OutChannels>
struct Converter {
    static constexpr size_t in_width = InBits / 8, out_width = OutBits / 8;

    static void frame(const BYTE* in, WORD in_channels, BYTE* out, WORD out_channels) {
        if constexpr (InChannels != 0) in_channels = InChannels;
        if constexpr (OutChannels != 0) out_channels = OutChannels;
        if constexpr (Map == ChannelMap::same) {
            for (WORD c = 0; c < out_channels; ++c)
                convert_sample<InBits, OutBits>(out + c * out_width, in + c * in_width);
        } else if constexpr (Map == ChannelMap::mix_to_mono) {
            int64_t sum = 0;
            for (WORD c = 0; c < in_channels; ++c) sum += read_sample_as<InBits>(in + c * in_width);
            write_sample_as<OutBits>(out, static_cast<int32_t>(sum / in_channels));
        } else {
            for (WORD c = 0; c < out_channels; ++c) {
                const WORD source_channel =
                    c < in_channels ? c : static_cast<WORD>(in_channels - 1);
                convert_sample<InBits, OutBits>(out + c * out_width,
                                                in + source_channel * in_width);
            }
        }
    }

    // Source frames that follow one another (the rates are equal): with the same channels
    // the run is a single loop over its samples.
    static void run(const BYTE* __restrict in, WORD in_channels, BYTE* __restrict out,
                    WORD out_channels, uint64_t frames) {
        if constexpr (Map == ChannelMap::same) {
            const uint64_t samples = frames * in_channels;
            for (uint64_t i = 0; i < samples; ++i)
                convert_sample<InBits, OutBits>(out + i * out_width, in + i * in_width);
        } else {
            if constexpr (InChannels != 0) in_channels = InChannels;
            if constexpr (OutChannels != 0) out_channels = OutChannels;
            const size_t in_align = in_channels * in_width, out_align = out_channels * out_width;
            for (uint64_t i = 0; i < frames; ++i)
                frame(in + i * in_align, in_channels, out + i * out_align, out_channels);
        }
    }

    // `index` is a copy of its own: no byte written through `target` can alias it, so it
    // stays in registers.
    static void frames(const WaveFormat& from, const BYTE* source, const WaveFormat& to,
                       BYTE* target, uint64_t frames, SourceIndex index) {
        const WORD in_channels = from.channels, out_channels = to.channels;
        const size_t in_align = from.block_align, out_align = to.block_align;
        if (index.one_to_one()) {
            while (frames > 0) {
                // Past the end without looping, every frame is the last one.
                const uint64_t length =
                    std::min<uint64_t>(frames, std::max<uint64_t>(index.left(), 1));
                run(source + index.frame() * in_align, in_channels, target, out_channels, length);
                target += length * out_align;
                frames -= length;
                index.advance(length);
            }
            return;
        }
        if constexpr (InChannels != 0 && OutChannels != 0) {
            if (index.doubling()) {
                double_rate(source, target, frames, index);
                return;
            }
        }
        // A block's source offsets are 32-bit: blocks of 4 GiB of source or more (a rate
        // far above any real one) go frame by frame.
        const IndexPattern pattern(from.samples_per_sec, to.samples_per_sec, 64);
        if (pattern.block_frames() != 0 && frames >= 2 * pattern.block_frames() &&
            pattern.block_sources() * in_align <= UINT32_MAX) {
            by_pattern(source, in_channels, in_align, target, out_channels, out_align, frames,
                       index, pattern);
            return;
        }
        if (index.upsampling()) {
            upsample(source, in_channels, target, out_channels, out_align, frames, index);
            return;
        }
        for (uint64_t i = 0; i < frames; ++i, index.step())
            frame(source + index.frame() * in_align, in_channels, target + i * out_align,
                  out_channels);
    }

    // The runs `bulk` converts wherever it can start one, and the frames between one by one.
    // `bulk(in, out, frames, index)` converts a run from the index's source frame at `in`
    // into `out`, at most `frames` long, and answers its length: 0 where none starts.
    template <typename Bulk>
    static void in_runs(const BYTE* source, WORD in_channels, size_t in_align, BYTE* target,
                        WORD out_channels, size_t out_align, uint64_t frames, SourceIndex index,
                        Bulk bulk) {
        while (frames > 0) {
            const BYTE* in = source + index.frame() * in_align;
            const uint64_t run = bulk(in, target, frames, index);
            if (run == 0) {
                frame(in, in_channels, target, out_channels);
                target += out_align;
                --frames;
                index.step();
                continue;
            }
            target += run * out_align;
            frames -= run;
            index.advance(run);
        }
    }

    // Whole blocks of the pattern, each from its table of source offsets, wherever the
    // index is at a block's start and the block's source frames are all before the end.
    static void by_pattern(const BYTE* source, WORD in_channels, size_t in_align, BYTE* target,
                           WORD out_channels, size_t out_align, uint64_t frames, SourceIndex index,
                           const IndexPattern& pattern) {
        if constexpr (InChannels != 0) in_align = InChannels * in_width;
        if constexpr (OutChannels != 0) out_align = OutChannels * out_width;
        uint32_t offsets[IndexPattern::kMostBlockFrames];
        const uint64_t block = pattern.block_frames(), block_sources = pattern.block_sources();
        for (uint64_t j = 0; j < block; ++j)
            offsets[j] = static_cast<uint32_t>(pattern.source_of(j) * in_align);
        auto blocks = [&](const BYTE* __restrict in, BYTE* __restrict out, uint64_t left,
                          const SourceIndex& at) -> uint64_t {
            const uint64_t count =
                at.at_pattern_start() ? std::min(left / block, at.left() / block_sources) : 0;
            for (uint64_t b = 0; b < count; ++b) {
                for (uint64_t j = 0; j < block; ++j)
                    frame(in + offsets[j], in_channels, out + j * out_align, out_channels);
                in += block_sources * in_align;
                out += block * out_align;
            }
            return count * block;
        };
        in_runs(source, in_channels, in_align, target, out_channels, out_align, frames, index,
                blocks);
    }

    // Twice the rate: whole source frames, each converted into two target frames, in one
    // loop the compiler vectorizes, from the first target frame of a source frame's pair
    // up to the source's end.
    static void double_rate(const BYTE* source, BYTE* target, uint64_t frames, SourceIndex index) {
        constexpr size_t in_align = InChannels * in_width, out_align = OutChannels * out_width;
        auto pairs = [](const BYTE* __restrict in, BYTE* __restrict out, uint64_t left,
                        const SourceIndex& at) -> uint64_t {
            const uint64_t count = at.at_pattern_start() ? std::min(left / 2, at.left()) : 0;
            for (uint64_t k = 0; k < count; ++k) {
                frame(in + k * in_align, InChannels, out + 2 * k * out_align, OutChannels);
                frame(in + k * in_align, InChannels, out + (2 * k + 1) * out_align, OutChannels);
            }
            return 2 * count;
        };
        in_runs(source, InChannels, in_align, target, OutChannels, out_align, frames, index, pairs);
    }

    // Each source frame is converted once and its target frame copied for the rest of its
    // run; past the end without looping the last frame's run is every frame left.
    static void upsample(const BYTE* __restrict source, WORD in_channels, BYTE* __restrict target,
                         WORD out_channels, size_t out_align, uint64_t frames, SourceIndex index) {
        if constexpr (OutChannels != 0) out_align = OutChannels * out_width;
        const size_t in_align = in_channels * in_width;
        while (frames > 0) {
            const uint64_t run = index.left() > 0 ? std::min(frames, index.run()) : frames;
            frame(source + index.frame() * in_align, in_channels, target, out_channels);
            for (uint64_t i = 1; i < run; ++i)
                std::memcpy(target + i * out_align, target, out_align);
            target += run * out_align;
            frames -= run;
            if (frames > 0) index.next_source_frame(run);
        }
    }
};

using FramesConverter = void (*)(const WaveFormat&, const BYTE*, const WaveFormat&, BYTE*, uint64_t,
                                 SourceIndex);

template <int InBits, int OutBits>
FramesConverter converter_for(WORD in_channels, WORD out_channels) {
    if (in_channels == out_channels) {
        if (in_channels == 1) return Converter<InBits, OutBits, ChannelMap::same, 1, 1>::frames;
        if (in_channels == 2) return Converter<InBits, OutBits, ChannelMap::same, 2, 2>::frames;
        return Converter<InBits, OutBits, ChannelMap::same, 0, 0>::frames;
    }
    if (out_channels == 1) {
        if (in_channels == 2)
            return Converter<InBits, OutBits, ChannelMap::mix_to_mono, 2, 1>::frames;
        return Converter<InBits, OutBits, ChannelMap::mix_to_mono, 0, 1>::frames;
    }
    if (in_channels == 1 && out_channels == 2)
        return Converter<InBits, OutBits, ChannelMap::repeat_last, 1, 2>::frames;
    return Converter<InBits, OutBits, ChannelMap::repeat_last, 0, 0>::frames;
}

template <int InBits>
FramesConverter converter_for(WORD out_bits, WORD in_channels, WORD out_channels) {
    switch (out_bits) {
        case 8:
            return converter_for<InBits, 8>(in_channels, out_channels);
        case 16:
            return converter_for<InBits, 16>(in_channels, out_channels);
        case 24:
            return converter_for<InBits, 24>(in_channels, out_channels);
        default:
            return converter_for<InBits, 32>(in_channels, out_channels);
    }
}

FramesConverter converter_for(const WaveFormat& from, const WaveFormat& to) {
    switch (from.bits_per_sample) {
        case 8:
            return converter_for<8>(to.bits_per_sample, from.channels, to.channels);
        case 16:
            return converter_for<16>(to.bits_per_sample, from.channels, to.channels);
        case 24:
            return converter_for<24>(to.bits_per_sample, from.channels, to.channels);
        default:
            return converter_for<32>(to.bits_per_sample, from.channels, to.channels);
    }
}

}  // namespace

int32_t read_sample(const BYTE* at, WORD bits) {
    switch (bits) {
        case 8:
            return read_sample_as<8>(at);
        case 16:
            return read_sample_as<16>(at);
        case 24:
            return read_sample_as<24>(at);
        case 32:
            return read_sample_as<32>(at);
        default:
            return 0;
    }
}

void write_sample(BYTE* at, WORD bits, int32_t value) {
    switch (bits) {
        case 8:
            write_sample_as<8>(at, value);
            break;
        case 16:
            write_sample_as<16>(at, value);
            break;
        case 24:
            write_sample_as<24>(at, value);
            break;
        case 32:
            write_sample_as<32>(at, value);
            break;
        default:
            break;
    }
}

uint64_t converted_frames(const WaveFormat& from, uint64_t source_frames, const WaveFormat& to) {
    if (from.samples_per_sec == 0) return 0;
    return source_frames * to.samples_per_sec / from.samples_per_sec;
}

void convert_frames(const WaveFormat& from, const BYTE* source, uint64_t source_frames,
                    const WaveFormat& to, BYTE* target, uint64_t first, uint64_t frames,
                    SourceEnd end) {
    if (frames == 0 || source_frames == 0) return;
    SourceIndex index(from, to, source_frames, first, end);
    // The same layout at the same rate: runs of whole frames copied as they are.
    if (index.one_to_one() && from.bits_per_sample == to.bits_per_sample &&
        from.channels == to.channels) {
        while (frames > 0 && index.left() > 0) {
            const uint64_t run = std::min(frames, index.left());
            std::memcpy(target, source + index.frame() * from.block_align, run * to.block_align);
            target += run * to.block_align;
            frames -= run;
            index.advance(run);
        }
        // Past the end without looping, every frame is the last one.
        for (; frames > 0; --frames, target += to.block_align)
            std::memcpy(target, source + index.frame() * from.block_align, to.block_align);
        return;
    }
    converter_for(from, to)(from, source, to, target, frames, index);
}

size_t convert_pcm(const WaveFormat& from, const BYTE* source, size_t source_bytes,
                   const WaveFormat& to, BYTE* target, size_t target_bytes) {
    if (!is_linear_pcm(from) || !is_linear_pcm(to)) return 0;
    const uint64_t source_frames = source_bytes / from.block_align;
    if (source_frames == 0) return 0;
    const uint64_t frames = std::min<uint64_t>(converted_frames(from, source_frames, to),
                                               target_bytes / to.block_align);
    convert_frames(from, source, source_frames, to, target, 0, frames, SourceEnd::hold_last);
    return static_cast<size_t>(frames * to.block_align);
}

}  // namespace mmcommon
