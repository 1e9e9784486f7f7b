/*
 * Walks the chunks of a RIFF WAVE file and keeps the format and the leading whole frames of its
 * samples. read_wav_signal checks the file and its 12-byte header, then steps from chunk header to
 * chunk header. A format chunk goes through format_fault, which fills the caller's WavSignal while
 * it checks. The data chunk must come after it, since its frame size decides how many bytes are
 * kept, and it ends the walk.
 */
#include "support/wav_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

namespace support {
namespace {

// A format chunk is 16 to 40 bytes; a file's first chunks are a handful. Beyond these it is
// no WAV file, and it is not read on.
constexpr uint32_t kLongestFormatChunk = 1 << 16;
constexpr unsigned kMostChunks = 1024;
// The messages in format_fault spell out this limit and the channel limit as digits, so a change
// here needs one there.
constexpr DWORD kHighestRate = 384000;
constexpr WORD kMostChannels = 32;
// The PCM sub-format of an extensible record, as its 16 bytes are stored.
constexpr BYTE kPcmSubFormat[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                    0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

uint32_t le32(const BYTE* p) {
    // Each byte is widened before its shift: a plain BYTE becomes a signed int, and 0x80 << 24
    // does not fit one.
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
uint16_t le16(const BYTE* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// unique_ptr calls this only for a non-null pointer, so a failed fopen never reaches fclose.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// Reads `size` bytes at `at`; false on a short read.
bool read_at(std::FILE* file, uint64_t at, void* into, size_t size) {
    return std::fseek(file, static_cast<long>(at), SEEK_SET) == 0 &&
           std::fread(into, 1, size, file) == size;
}

// What is wrong with a format chunk of `size` bytes at `p`, or "" when it is linear PCM.
std::string format_fault(const BYTE* p, uint32_t size, WavSignal* wav) {
    // Comes first because the fields below reach up to byte 15.
    if (size < 16) return "its format chunk is " + std::to_string(size) + " bytes, under 16";
    const WORD tag = le16(p);
    wav->channels = le16(p + 2);
    wav->rate = le32(p + 4);
    const DWORD bytes_per_second = le32(p + 8);
    const WORD block_align = le16(p + 12);
    wav->bits = le16(p + 14);
    if (tag == WAVE_FORMAT_EXTENSIBLE) {
        // The sub-format ends at byte 24 + 16 = 40, and the extension it belongs to takes 22
        // bytes: 2 + 4 + 16.
        if (size < 40 || le16(p + 16) < 22) return "its extensible format chunk is short";
        if (std::memcmp(p + 24, kPcmSubFormat, sizeof kPcmSubFormat) != 0 ||
            le16(p + 18) != wav->bits)
            return "it holds extensible samples that are not PCM with every bit valid";
    } else if (tag != WAVE_FORMAT_PCM) {
        return "its format tag is " + std::to_string(tag) + ", not PCM";
    }
    if (wav->bits != 8 && wav->bits != 16 && wav->bits != 24 && wav->bits != 32)
        return "its samples are of " + std::to_string(wav->bits) + " bits, not 8, 16, 24 or 32";
    if (wav->channels == 0 || wav->channels > kMostChannels)
        return "it has " + std::to_string(wav->channels) + " channels, not 1 to 32";
    if (wav->rate == 0 || wav->rate > kHighestRate)
        return "its rate is " + std::to_string(wav->rate) + " Hz, not 1 to 384000";
    // Compared once bits and channels are known to be in range. For 44100 Hz, 16 bits and 2
    // channels the frame is 4 bytes and the byte rate 176400.
    if (block_align != wav->block_align() ||
        bytes_per_second != uint64_t{wav->rate} * wav->block_align())
        return "its block align or byte rate does not follow from its rate, bits and channels";
    return "";
}

}  // namespace

bool read_wav_signal(const std::string& path, WavSignal* wav, std::string* reason) {
    // Drops the samples but not channels, rate and bits, which may hold values of a refused
    // format; callers go by the result.
    auto refuse = [&](const std::string& why) {
        *reason = path + ": " + why;
        wav->samples.clear();
        return false;
    };
    // A FIFO or a device at the path would be waited on or read without end.
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
        return refuse(error ? error.message() : "not a regular file");
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) return refuse(std::strerror(errno));
    const uint64_t end = std::filesystem::file_size(path, error);
    if (error) return refuse(error.message());
    BYTE riff[12];
    if (end < 12 || !read_at(file.get(), 0, riff, sizeof riff) ||
        std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0)
        return refuse("not a RIFF WAVE file");
    // Only the chunk headers, the format and the samples kept are read.
    bool have_format = false;
    uint64_t at = 12;
    // The condition leaves room for a whole chunk header, so end - body below cannot wrap; under 8
    // trailing bytes are ignored.
    for (unsigned chunks = 0; at + 8 <= end; ++chunks) {
        if (chunks == kMostChunks)
            return refuse("no data chunk among its first " + std::to_string(kMostChunks) +
                          " chunks");
        BYTE chunk[8];
        if (!read_at(file.get(), at, chunk, sizeof chunk)) return refuse("a read failed");
        const uint32_t size = le32(chunk + 4);
        const uint64_t body = at + 8;
        if (size > end - body) {
            // The fifth byte stays 0 and ends the name; unprintable bytes become '?' to keep the
            // message readable.
            char name[5] = {};
            for (int i = 0; i < 4; ++i)
                name[i] = chunk[i] >= 0x20 && chunk[i] < 0x7F ? static_cast<char>(chunk[i]) : '?';
            return refuse("its \"" + std::string(name) + "\" chunk of " + std::to_string(size) +
                          " bytes runs past the end of the file");
        }
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            // Checked before the allocation, whose size the file dictates.
            if (size > kLongestFormatChunk) return refuse("its format chunk is too long");
            std::vector<BYTE> format(size);
            if (!read_at(file.get(), body, format.data(), size)) return refuse("a read failed");
            const std::string fault = format_fault(format.data(), size, wav);
            if (!fault.empty()) return refuse(fault);
            have_format = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            // Without a format the block align is 0, and the remainder below would divide by it.
            if (!have_format) return refuse("its data chunk comes before any format chunk");
            uint64_t kept = std::min<uint64_t>(size, kLongestWavSamples);
            // With 24-bit stereo a frame is 6 bytes, so a cap of 16777216 bytes comes down to
            // 16777212.
            kept -= kept % wav->block_align();
            if (kept == 0) return refuse("it holds no whole frame");
            wav->samples.resize(static_cast<size_t>(kept));
            if (!read_at(file.get(), body, wav->samples.data(), wav->samples.size()))
                return refuse("a read failed");
            return true;
        }
        // Chunks start on even offsets: a 5-byte body at 20 is followed by a pad byte, and the
        // next header is at 26.
        at = body + size + (size & 1);
    }
    return refuse(have_format ? "it has no data chunk" : "it has no format chunk");
}

}  // namespace support
