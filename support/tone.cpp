// The tone generator. The wave test builds a few hundred tones from a handful of rates: each
// rate in 8 and 16 bits, mono and stereo, each with three kinds of open, on every device.
// The sine values depend only on the rate and the frame, so the 8-, 16- and 32-bit samples
// of every frame are computed once, from one sin each, and kept; a tone is then copies of
// them. 24 bits, and tones too long to keep, are computed frame by frame. The per-sample
// formula is the same everywhere, so every tone is bit for bit what it was when each sample called
// sin.
#include "support/tone.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/kernel.h"
#include "support/sample_codecs.h"

namespace support {

namespace {

// 2 pi x 440: the tone is 440 Hz at every sample rate.
constexpr double kTonePhaseStep = 2764.601535159018;

double sine(DWORD rate, int32_t frame) {
    return std::sin(frame * kTonePhaseStep / rate);
}

// The sample of width `Bits` for a sine value s.
template <int Bits>
int32_t sample_value(double s) {
    if constexpr (Bits == 8)
        return static_cast<int32_t>((s + 1.0) * 127.5);
    else if constexpr (Bits == 16)
        return static_cast<int32_t>(s * 32767.5 - 0.5);
    else if constexpr (Bits == 24)
        return static_cast<int32_t>(s * 8388607.5 - 0.5);
    else
        return static_cast<int32_t>(s * 2147483647.5 - 0.5);
}

// Sines of a rotation run from one sin and cos; past this argument the rotation's angle
// could drift from the per-frame argument by more than the margin below allows.
constexpr int32_t kRotationRun = 256;
constexpr double kLargestRotatedArgument = 1e6;
// How close to a sample boundary (in sample steps) a rotated sine may come and still be
// used: the rotation differs from sin by less than 1e-9 there (rounding of the argument,
// 1.4e-15 of it, and of the 256 steps), which moves a 16-bit sample by 3.3e-5 steps.
constexpr double kBoundaryMargin = 1e-3;

// Whether the sample of width Bits (8 or 16) for the sine value s lies within the margin
// of a boundary, where a rotated value might give the next sample.
template <int Bits>
bool near_boundary(double s) {
    // The sample moved up by 32768 for 16 bits, so that it is never negative and the
    // conversion to an integer is its floor (std::floor is a call on this target).
    const double v = Bits == 8 ? s * 127.5 + 127.5 : s * 32767.5 + 32767.5;
    const double part = v - static_cast<double>(static_cast<int32_t>(v));
    return part <= kBoundaryMargin || part >= 1.0 - kBoundaryMargin;
}

// The sine values of `n` frames first, first + stride, ..., as sine() gives them, for
// samples whose step is wide (8 and 16 bits): most come from rotating the previous frame's
// sine and cosine by the phase step (a few multiplications in place of a sin call); each
// run starts from sin and cos of its first frame, and a rotated value for which `near`
// (near_boundary of the widths wanted) holds is replaced by sin, so every sample is the
// one sin gives.
template <class Near>
void rotated_sines(DWORD rate, int32_t first, int32_t stride, int32_t n, double* out, Near near) {
    const double step = stride * kTonePhaseStep / rate;
    const double step_cos = std::cos(step), step_sin = std::sin(step);
    for (int32_t start = 0; start < n; start += kRotationRun) {
        const int32_t end = n - start < kRotationRun ? n : start + kRotationRun;
        const int32_t frame = first + start * stride;
        double s = sine(rate, frame);
        double c = std::cos(frame * kTonePhaseStep / rate);
        out[start] = s;
        for (int32_t i = start + 1; i < end; ++i) {
            const double next = s * step_cos + c * step_sin;
            c = c * step_cos - s * step_sin;
            s = next;
            out[i] = near(s) ? sine(rate, first + i * stride) : s;
        }
    }
}

// The sine values of `n` frames from frame `first`, as sine() gives them: rotated for 8
// and 16 bits, sin for every frame of the other widths.
void fill_sines(int bits, DWORD rate, int32_t first, int32_t n, double* out) {
    const double last_argument = (static_cast<double>(first) + n) * kTonePhaseStep / rate;
    if (bits == 8 && last_argument < kLargestRotatedArgument)
        rotated_sines(rate, first, 1, n, out, near_boundary<8>);
    else if (bits == 16 && last_argument < kLargestRotatedArgument)
        rotated_sines(rate, first, 1, n, out, near_boundary<16>);
    else
        for (int32_t i = 0; i < n; ++i) out[i] = sine(rate, first + i);
}

// The samples of the tone, computed once per thread (so that tones may be generated on
// several threads at once) from one sin per frame: the 8- and 16-bit samples together, and
// the 32-bit ones apart (no 8- or 16-bit tone needs them, and they are asked for at rates
// of their own).
//
// Rates that differ by a power of two share their values: frame i at rate r is frame 2i at
// rate 2r, bit for bit, as i x step / r is computed with both factors doubled, which rounds
// the same. So one table serves a family of rates (8000 and 16000; 11025, 22050 and 44100;
// 12000, 48000 and 96000), held at the highest rate of the family asked for so far; a lower
// rate reads every 2^k-th entry. A few families are kept, the least recently used replaced;
// a table holds up to two seconds at its rate, as far as the tones asked for reach (at most
// kTableFrames frames: 768 KiB of 8 and 16 bits, the wave test's three families take
// 457 KiB; 1 MiB of 32 bits, the wave test's one 32-bit rate 86 KiB), and a longer tone is
// computed in chunks.
constexpr size_t kTableFrames = size_t{1} << 18;
constexpr size_t kFamilySlots = 4;

// What a table holds per frame, and how its sines are had. Narrow: the 8-bit samples, then
// the 16-bit ones, from rotated sines that are near no boundary of either width.
struct NarrowSamples {
    static constexpr size_t kBytesPerFrame = 3;
    static void sines(DWORD rate, int32_t first, int32_t stride, int32_t n, double* out) {
        rotated_sines(rate, first, stride, n, out,
                      [](double s) { return near_boundary<8>(s) || near_boundary<16>(s); });
    }
    static uint8_t* eight(BYTE* block) { return block; }
    static int16_t* sixteen(BYTE* block) {
        return reinterpret_cast<int16_t*>(block + kTableFrames);
    }
    static void compute(BYTE* block, size_t frame, double s) {
        eight(block)[frame] = static_cast<uint8_t>(sample_value<8>(s));
        sixteen(block)[frame] = static_cast<int16_t>(sample_value<16>(s));
    }
    static void move(BYTE* block, size_t to, size_t from) {
        eight(block)[to] = eight(block)[from];
        sixteen(block)[to] = sixteen(block)[from];
    }
};

// Wide: the 32-bit samples, whose step is too fine for a rotated sine: sin for each.
struct WideSamples {
    static constexpr size_t kBytesPerFrame = 4;
    static void sines(DWORD rate, int32_t first, int32_t stride, int32_t n, double* out) {
        for (int32_t i = 0; i < n; ++i) out[i] = sine(rate, first + i * stride);
    }
    static int32_t* wide(BYTE* block) { return reinterpret_cast<int32_t*>(block); }
    static void compute(BYTE* block, size_t frame, double s) {
        wide(block)[frame] = sample_value<32>(s);
    }
    static void move(BYTE* block, size_t to, size_t from) { wide(block)[to] = wide(block)[from]; }
};

template <class Samples>
struct FamilyTable {
    DWORD odd = 0;      // the family: a rate without its factors of two; 0 while unused
    int shift = 0;      // the table's rate is odd << shift
    uint64_t used = 0;  // when it was last asked for
    size_t frames = 0;
    // kTableFrames frames of Samples, in one block of the C heap that never moves: only
    // the pages written take memory. (Not the platform's heap or pages: a cache of the
    // test's own must not use up the platform faults a profile sets.)
    BYTE* block = nullptr;

    FamilyTable() = default;
    FamilyTable(const FamilyTable&) = delete;
    FamilyTable& operator=(const FamilyTable&) = delete;
    ~FamilyTable() { release(); }

    DWORD rate() const { return odd << shift; }

    // Empty, for the family of `rate`.
    void reset(DWORD new_odd, int new_shift) {
        release();
        odd = new_odd;
        shift = new_shift;
    }
    void release() {
        std::free(block);
        block = nullptr;
        frames = 0;
    }
    bool grow(size_t to) {
        if (block == nullptr)
            block = static_cast<BYTE*>(std::malloc(Samples::kBytesPerFrame * kTableFrames));
        if (block == nullptr) return false;
        compute(frames, 1, to - frames);
        frames = to;
        return true;
    }
    // Frames first, first + stride, ... (count of them).
    void compute(size_t first, size_t stride, size_t count) {
        double chunk[1024];
        for (size_t done = 0; done < count; done += 1024) {
            const size_t n = count - done < 1024 ? count - done : 1024;
            const size_t from = first + done * stride;
            Samples::sines(rate(), static_cast<int32_t>(from), static_cast<int32_t>(stride),
                           static_cast<int32_t>(n), chunk);
            for (size_t i = 0; i < n; ++i) Samples::compute(block, from + i * stride, chunk[i]);
        }
    }
    // Moves the table to the rate odd << to (above its own): what it holds becomes every
    // 2^d-th entry, the frames between are computed.
    void raise(int to) {
        const int d = to - shift;
        const size_t old_frames = frames, new_frames = frames << d;
        shift = to;
        if (new_frames > kTableFrames || block == nullptr) {
            frames = 0;
            return;
        }
        for (size_t i = old_frames; i-- > 1;) Samples::move(block, i << d, i);
        const size_t step = size_t{1} << d;
        for (size_t first = 1; first < step && first < new_frames; ++first)
            compute(first, step, (new_frames - first + step - 1) / step);
        frames = new_frames;
    }
};

// The first `count` frames at `rate` from the tables of Samples: the table's block and the
// entries per frame of the asked rate. False when the tone is too long to keep (or no
// memory is left for a table), and is then to be computed frame by frame.
template <class Samples>
bool table_of(DWORD rate, int32_t count, BYTE** block, size_t* stride) {
    thread_local std::array<FamilyTable<Samples>, kFamilySlots> tables;
    thread_local uint64_t clock = 0;
    if (rate == 0 || count <= 0) return false;
    const int shift = std::countr_zero(rate);
    const DWORD odd = rate >> shift;

    FamilyTable<Samples>* table = nullptr;
    for (FamilyTable<Samples>& t : tables)
        if (t.odd == odd) table = &t;
    if (table == nullptr) {
        table = &tables[0];
        for (FamilyTable<Samples>& t : tables)
            if (t.used < table->used) table = &t;
        table->reset(odd, shift);
    }
    table->used = ++clock;
    if (shift > table->shift) table->raise(shift);
    *stride = size_t{1} << (table->shift - shift);
    const size_t needed = (static_cast<size_t>(count) - 1) * *stride + 1;
    // Two seconds of the family at its highest rate are kept, what the tests' tones take
    // (the wave test's second, the 1.5 s the capture test plays to a loopback input); a
    // longer tone is computed, not kept.
    if (needed > kTableFrames || needed > 2 * size_t{table->rate()}) return false;
    if (table->frames < needed && !table->grow(needed)) return false;
    *block = table->block;
    return true;
}

struct TableView {
    const uint8_t* eight = nullptr;
    const int16_t* sixteen = nullptr;
    const int32_t* wide = nullptr;
    size_t stride = 1;  // entries per frame of the asked rate
};

// The view of the table for `bits` (8, 16 or 32), or false as table_of.
bool table_for(int bits, DWORD rate, int32_t count, TableView* view) {
    BYTE* block = nullptr;
    if (bits == 32) {
        if (!table_of<WideSamples>(rate, count, &block, &view->stride)) return false;
        view->wide = WideSamples::wide(block);
        return true;
    }
    if (!table_of<NarrowSamples>(rate, count, &block, &view->stride)) return false;
    view->eight = NarrowSamples::eight(block);
    view->sixteen = NarrowSamples::sixteen(block);
    return true;
}

// Little-endian, the low Bytes bytes of value.
template <int Bytes>
void store(BYTE* out, int32_t value) {
    auto bits = static_cast<uint32_t>(value);
    for (int i = 0; i < Bytes; ++i) out[i] = static_cast<BYTE>(bits >> (8 * i));
}

// `count` frames of `value(i)` in each channel. Channels 0 means "the count in `channels`";
// mono and stereo are fixed at compile time.
template <int Bits, int Channels, typename Value>
BYTE* write_frames(BYTE* out, int32_t count, int channels, Value value) {
    constexpr int bytes = Bits / 8;
    const int n = Channels != 0 ? Channels : channels;
    for (int32_t i = 0; i < count; ++i) {
        int32_t v = value(i);
        for (int c = 0; c < n; ++c) {
            store<bytes>(out, v);
            out += bytes;
        }
    }
    return out;
}

template <int Bits, typename Value>
BYTE* write_layout(BYTE* out, int32_t count, int channels, Value value) {
    switch (channels) {
        case 1:
            return write_frames<Bits, 1>(out, count, 1, value);
        case 2:
            return write_frames<Bits, 2>(out, count, 2, value);
        default:
            return write_frames<Bits, 0>(out, count, channels, value);
    }
}

// From the tables, reading every Stride-th entry (0: the stride in `t`). Where the machine
// is little-endian, the stereo pair of a frame is one store; mono at the table's own rate
// is the table itself.
template <size_t Stride>
BYTE* write_strided(int bits, BYTE* out, const TableView& t, int32_t count, int channels) {
    constexpr bool little = std::endian::native == std::endian::little;
    const size_t stride = Stride != 0 ? Stride : t.stride;
    const auto frames = static_cast<size_t>(count);
    if (bits == 8) {
        const uint8_t* v = t.eight;
        if (Stride == 1 && channels == 1) {
            memcpy(out, v, frames);
            return out + frames;
        }
        if (little && channels == 2) {
            for (size_t i = 0; i < frames; ++i) {
                auto pair = static_cast<uint16_t>(v[i * stride] * 0x101u);
                memcpy(out + 2 * i, &pair, 2);
            }
            return out + 2 * frames;
        }
        return write_layout<8>(out, count, channels,
                               [v, stride](int32_t i) { return int32_t{v[i * stride]}; });
    }
    if (bits == 32) {
        const int32_t* v = t.wide;
        if (little && channels == 1 && Stride == 1) {
            memcpy(out, v, 4 * frames);
            return out + 4 * frames;
        }
        if (little && channels == 2) {
            for (size_t i = 0; i < frames; ++i) {
                const uint64_t pair = static_cast<uint32_t>(v[i * stride]) * 0x100000001u;
                memcpy(out + 8 * i, &pair, 8);
            }
            return out + 8 * frames;
        }
        return write_layout<32>(out, count, channels,
                                [v, stride](int32_t i) { return v[i * stride]; });
    }
    const int16_t* v = t.sixteen;
    if (little && channels == 1) {
        if (Stride == 1) {
            memcpy(out, v, 2 * frames);
        } else {
            for (size_t i = 0; i < frames; ++i) memcpy(out + 2 * i, &v[i * stride], 2);
        }
        return out + 2 * frames;
    }
    if (little && channels == 2) {
        for (size_t i = 0; i < frames; ++i) {
            uint32_t pair = static_cast<uint16_t>(v[i * stride]) * 0x10001u;
            memcpy(out + 4 * i, &pair, 4);
        }
        return out + 4 * frames;
    }
    return write_layout<16>(out, count, channels,
                            [v, stride](int32_t i) { return int32_t{v[i * stride]}; });
}

// The rates of a family are a few powers of two apart: those strides are fixed when compiled.
BYTE* write_from_table(int bits, BYTE* out, const TableView& t, int32_t count, int channels) {
    switch (t.stride) {
        case 1:
            return write_strided<1>(bits, out, t, count, channels);
        case 2:
            return write_strided<2>(bits, out, t, count, channels);
        case 4:
            return write_strided<4>(bits, out, t, count, channels);
        case 8:
            return write_strided<8>(bits, out, t, count, channels);
        default:
            return write_strided<0>(bits, out, t, count, channels);
    }
}

// From sine values.
BYTE* write_from_sines(int bits, BYTE* out, const double* s, int32_t count, int channels) {
    switch (bits) {
        case 8:
            return write_layout<8>(out, count, channels,
                                   [s](int32_t i) { return sample_value<8>(s[i]); });
        case 16:
            return write_layout<16>(out, count, channels,
                                    [s](int32_t i) { return sample_value<16>(s[i]); });
        case 24:
            return write_layout<24>(out, count, channels,
                                    [s](int32_t i) { return sample_value<24>(s[i]); });
        default:
            return write_layout<32>(out, count, channels,
                                    [s](int32_t i) { return sample_value<32>(s[i]); });
    }
}

// A coded format's tone (sample_codecs): each frame's 16-bit sample in every channel,
// encoded. The samples come from the 16-bit table where the tone fits one, as linear
// tones' do, so that a coded tone costs its encoding and not a sine per frame. Records of
// more channels than kCodedChannels get a cleared buffer, as widths without sample values
// do.
constexpr WORD kCodedChannels = 64;

BYTE* write_coded(const WAVEFORMATEX* format, BYTE* out, int32_t count) {
    const WORD channels = format->nChannels;
    if (channels > kCodedChannels) return out;
    constexpr int32_t kChunkValues = 4096;
    const int32_t chunk = kChunkValues / channels;
    TableView table;
    const bool from_table = table_for(16, format->nSamplesPerSec, count, &table);
    double sines[kChunkValues];
    int16_t samples[kChunkValues];
    AdpcmChannel adpcm[kCodedChannels];
    for (int32_t first = 0; first < count; first += chunk) {
        const int32_t n = count - first < chunk ? count - first : chunk;
        if (!from_table) fill_sines(16, format->nSamplesPerSec, first, n, sines);
        for (int32_t i = 0; i < n; ++i) {
            const auto value = from_table
                                   ? table.sixteen[static_cast<size_t>(first + i) * table.stride]
                                   : static_cast<int16_t>(sample_value<16>(sines[i]));
            for (WORD c = 0; c < channels; ++c) samples[i * channels + c] = value;
        }
        encode_frames(format, samples, static_cast<size_t>(n), out, adpcm);
        out += static_cast<size_t>(n) * format->nBlockAlign;
    }
    return out;
}

}  // namespace

void release_tone(BYTE* tone) {
    if (tone != nullptr) HeapFree(GetProcessHeap(), 0, tone);
}

BYTE* generate_tone(const WAVEFORMATEX* format, double duration, DWORD* length) {
    DWORD rate = format->nSamplesPerSec;
    int bits = format->wBitsPerSample;
    int channels = format->nChannels;

    double wanted = rate * duration;
    int32_t frames = 0;
    if (wanted >= 1.0) frames = wanted < 2147483647.0 ? static_cast<int32_t>(wanted) : INT32_MAX;
    uint64_t bytes = static_cast<uint64_t>(frames) * format->nBlockAlign;
    if (bytes > UINT32_MAX) {
        *length = 0;
        return nullptr;
    }
    *length = static_cast<DWORD>(bytes);
    auto* buffer = static_cast<BYTE*>(HeapAlloc(GetProcessHeap(), 0, bytes != 0 ? bytes : 1));
    if (buffer == nullptr) return nullptr;

    // Widths without sample values, and any room a record's block align leaves beyond the
    // packed samples, play as silence.
    BYTE* end = buffer;
    if (coded_format(format)) {
        end = write_coded(format, buffer, frames);
        memset(end, 0, static_cast<size_t>(bytes - static_cast<uint64_t>(end - buffer)));
        return buffer;
    }
    int sample_bytes = bits / 8;
    uint64_t frame_bytes = static_cast<uint64_t>(channels) * sample_bytes;
    bool has_samples = (bits == 8 || bits == 16 || bits == 24 || bits == 32) && frame_bytes != 0;
    if (has_samples) {
        // A record whose block align is smaller than its samples (one the service rewrote)
        // gets only the frames that fit.
        uint64_t fitting = bytes / frame_bytes;
        int32_t count =
            fitting < static_cast<uint64_t>(frames) ? static_cast<int32_t>(fitting) : frames;
        TableView table;
        if ((bits == 8 || bits == 16 || bits == 32) && table_for(bits, rate, count, &table)) {
            end = write_from_table(bits, buffer, table, count, channels);
        } else {
            double chunk[4096];
            for (int64_t first = 0; first < count; first += 4096) {
                auto n = static_cast<int32_t>(count - first < 4096 ? count - first : 4096);
                fill_sines(bits, rate, static_cast<int32_t>(first), n, chunk);
                end = write_from_sines(bits, end, chunk, n, channels);
            }
        }
    }
    memset(end, 0, static_cast<size_t>(bytes - static_cast<uint64_t>(end - buffer)));
    return buffer;
}

}  // namespace support
