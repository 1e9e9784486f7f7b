// The tone generator. The wave test builds a few hundred tones from a handful of rates, in
// format order (each rate in several widths and channel counts, each with three kinds of
// open), and the sine values depend only on the rate and the frame: they are computed once
// for the rate in use and kept until another rate is asked for. The per-sample formula is
// unchanged, so every tone is bit for bit what it was when each sample called sin.
#include "support/tone.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

// 2 pi x 440: the tone is 440 Hz at every sample rate.
constexpr double tone_phase_step = 2764.601535159018;

double sine(DWORD rate, int32_t frame) {
    return std::sin(frame * tone_phase_step / rate);
}

// sin of frames 0 .. size-1 at one rate; grown when a longer tone at that rate comes.
// One per thread, so that tones may be generated on several threads at once. Only the
// last rate is kept, as the test's tones come grouped by rate, and only for tones of up to
// table_frames frames (2 MiB of values; 1 s at 96 kHz takes 750 KiB): a longer tone is
// computed in chunks instead.
constexpr int32_t table_frames = 1 << 18;

struct SineTable {
    DWORD rate = 0;
    std::vector<double> values;
};

// Null when the table cannot grow.
const double* table_of(DWORD rate, int32_t count) {
    thread_local SineTable table;
    if (table.rate != rate) {
        table.rate = rate;
        table.values.clear();
    }
    size_t have = table.values.size();
    if (have < static_cast<size_t>(count)) {
        try {
            table.values.resize(static_cast<size_t>(count));
        } catch (const std::bad_alloc&) {
            table.values.clear();
            return nullptr;
        }
        for (size_t i = have; i < table.values.size(); ++i)
            table.values[i] = sine(rate, static_cast<int32_t>(i));
    }
    return table.values.data();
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

// Little-endian, the low Bytes bytes of value.
template <int Bytes>
void store(BYTE* out, int32_t value) {
    auto bits = static_cast<uint32_t>(value);
    for (int i = 0; i < Bytes; ++i) out[i] = static_cast<BYTE>(bits >> (8 * i));
}

// Channels 0 means "the count in `channels`"; mono and stereo are fixed at compile time.
template <int Bits, int Channels>
BYTE* write_frames(BYTE* out, const double* s, int32_t count, int channels) {
    constexpr int bytes = Bits / 8;
    const int n = Channels != 0 ? Channels : channels;
    for (int32_t i = 0; i < count; ++i) {
        int32_t v = sample_value<Bits>(s[i]);
        for (int c = 0; c < n; ++c) {
            store<bytes>(out, v);
            out += bytes;
        }
    }
    return out;
}

template <int Bits>
BYTE* write_tone(BYTE* out, const double* s, int32_t count, int channels) {
    switch (channels) {
        case 1:
            return write_frames<Bits, 1>(out, s, count, 1);
        case 2:
            return write_frames<Bits, 2>(out, s, count, 2);
        default:
            return write_frames<Bits, 0>(out, s, count, channels);
    }
}

BYTE* write_tone(int bits, BYTE* out, const double* s, int32_t count, int channels) {
    switch (bits) {
        case 8:
            return write_tone<8>(out, s, count, channels);
        case 16:
            return write_tone<16>(out, s, count, channels);
        case 24:
            return write_tone<24>(out, s, count, channels);
        default:
            return write_tone<32>(out, s, count, channels);
    }
}

}  // namespace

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
    auto* buffer = static_cast<BYTE*>(malloc(bytes != 0 ? bytes : 1));
    if (buffer == nullptr) return nullptr;

    // Widths without sample values, and any room a record's block align leaves beyond the
    // packed samples, play as silence.
    BYTE* end = buffer;
    int sample_bytes = bits / 8;
    uint64_t frame_bytes = static_cast<uint64_t>(channels) * sample_bytes;
    bool has_samples = (bits == 8 || bits == 16 || bits == 24 || bits == 32) && frame_bytes != 0;
    if (has_samples) {
        // A record whose block align is smaller than its samples (one the service rewrote)
        // gets only the frames that fit.
        uint64_t fitting = bytes / frame_bytes;
        int32_t count =
            fitting < static_cast<uint64_t>(frames) ? static_cast<int32_t>(fitting) : frames;
        if (count <= table_frames) {
            const double* s = table_of(rate, count);
            if (s == nullptr) {
                free(buffer);
                return nullptr;
            }
            end = write_tone(bits, buffer, s, count, channels);
        } else {
            double chunk[4096];
            for (int64_t first = 0; first < count; first += 4096) {
                auto n = static_cast<int32_t>(count - first < 4096 ? count - first : 4096);
                for (int32_t i = 0; i < n; ++i)
                    chunk[i] = sine(rate, static_cast<int32_t>(first + i));
                end = write_tone(bits, end, chunk, n, channels);
            }
        }
    }
    memset(end, 0, static_cast<size_t>(bytes - static_cast<uint64_t>(end - buffer)));
    return buffer;
}
