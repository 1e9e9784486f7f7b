// RIFF WAVE reading and writing.
#include "platform/drivers/virtual/wav_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/common/regular_file.h"
#include "platform/common/wave_formats.h"

namespace mmdrv::virt {
namespace {

// A format chunk is 16 to 40 bytes; one far larger is no WAV file of ours.
constexpr uint32_t kLongestFormatChunk = 1 << 16;
// A WAV file holds a handful of chunks before its samples; a walk of more chunk headers than
// this (a truncated header followed by gigabytes of zeros reads as empty chunks, one read
// each) is no WAV file either.
constexpr unsigned kMostChunks = 1024;

uint32_t le32(const BYTE* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
// The output file, opened only as a regular file of its own: a symbolic link planted at the
// path is not followed (into another file), and a FIFO or device put there after the profile
// was read is neither waited on nor written (the open does not block). Truncated only once
// it is known to be a regular file.
std::FILE* open_output_file(const std::string& path) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                  0666);
    if (fd < 0) return nullptr;
    struct stat info = {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || ftruncate(fd, 0) != 0 ||
        fcntl(fd, F_SETFL, 0) != 0) {
        close(fd);
        return nullptr;
    }
    std::FILE* file = fdopen(fd, "wb");
    if (file == nullptr) close(fd);
    return file;
}

uint16_t le16(const BYTE* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

void put32(std::vector<BYTE>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<BYTE>(v >> (8 * i)));
}
void put16(std::vector<BYTE>& out, uint16_t v) {
    out.push_back(static_cast<BYTE>(v));
    out.push_back(static_cast<BYTE>(v >> 8));
}

// Reads the fields at their fixed offsets. The extensible form needs 40 bytes and an extension
// size of at least 22 at offset 16; bytes after the known fields are ignored. Some fields may
// already be written when this returns false.
bool parse_fmt(const BYTE* p, uint32_t size, WaveFormat* format) {
    if (size < 16) return false;
    format->tag = le16(p);
    format->channels = le16(p + 2);
    format->samples_per_sec = le32(p + 4);
    format->avg_bytes_per_sec = le32(p + 8);
    format->block_align = le16(p + 12);
    format->bits_per_sample = le16(p + 14);
    if (format->tag == WAVE_FORMAT_EXTENSIBLE) {
        if (size < 40 || le16(p + 16) < 22) return false;
        format->extensible = true;
        format->valid_bits = le16(p + 18);
        format->channel_mask = le32(p + 20);
        std::memcpy(&format->sub_format, p + 24, sizeof(GUID));
    }
    return true;
}

}  // namespace

bool read_wav(const std::string& path, WavData* wav, std::string* reason) {
    mmcommon::RegularFile file;
    std::string unread;  // why the file could not be read
    auto unreadable = [&] {
        *reason = "cannot read " + path + ": " + unread;
        return false;
    };
    if (!file.open(path, &unread)) return unreadable();
    // Only the chunk headers, the format and the samples kept are read: a file of any
    // size costs the same memory and time.
    BYTE riff[12];
    int64_t got = file.read_at(0, riff, sizeof riff, &unread);
    if (got < 0) return unreadable();
    if (got < 12 || std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0) {
        *reason = path + " is not a RIFF WAVE file";
        return false;
    }
    const uint64_t end = file.size();
    bool have_format = false, have_data = false;
    uint64_t data_at = 0, data_length = 0;
    uint64_t at = 12;
    unsigned chunks = 0;
    while (at + 8 <= end && !(have_format && have_data)) {
        if (++chunks > kMostChunks) {
            *reason = path + " has no format and data chunk among its first " +
                      std::to_string(kMostChunks) + " chunks";
            return false;
        }
        BYTE chunk[8];
        got = file.read_at(at, chunk, sizeof chunk, &unread);
        if (got < 0) return unreadable();
        if (got < 8) break;
        uint32_t size = le32(chunk + 4);
        uint64_t body = at + 8;
        uint64_t available = end - body;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (size > available || size > kLongestFormatChunk) break;
            std::vector<BYTE> format(size);
            got = file.read_at(body, format.data(), size, &unread);
            if (got < 0) return unreadable();
            if (got < size || !parse_fmt(format.data(), size, &wav->format)) break;
            have_format = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            data_at = body;
            data_length = std::min<uint64_t>(size, available);
            have_data = true;
        }
        at = body + size + (size & 1);
    }
    if (!have_format || !have_data) {
        *reason = path + " has no format or no data chunk";
        return false;
    }
    if (!mmcommon::is_linear_pcm(wav->format)) {
        *reason = path + " does not hold linear PCM of 8, 16, 24 or 32 bits";
        return false;
    }
    uint64_t kept = std::min<uint64_t>(data_length, kLongestRecordingBytes);
    kept = kept / wav->format.block_align * wav->format.block_align;
    if (kept == 0) {
        *reason = path + " holds no sample";
        return false;
    }
    wav->data.resize(static_cast<size_t>(kept));
    got = file.read_at(data_at, wav->data.data(), wav->data.size(), &unread);
    if (got < 0) return unreadable();
    wav->data.resize(static_cast<size_t>(got) / wav->format.block_align * wav->format.block_align);
    if (wav->data.empty()) {
        *reason = path + " holds no sample";
        return false;
    }
    return true;
}

WavWriter::WavWriter(std::string path, const WaveFormat& format)
    : path_(std::move(path)), format_(format) {}

WavWriter::~WavWriter() {
    finish();
}

void WavWriter::append(const BYTE* data, size_t bytes) {
    if (failed_ || bytes == 0) return;
    if (!file_) {
        file_ = open_output_file(path_);
        if (!file_) {
            failed_ = true;
            return;
        }
        std::vector<BYTE> header;
        header.insert(header.end(), {'R', 'I', 'F', 'F'});
        put32(header, 0);
        header.insert(header.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
        const bool extensible = format_.tag == WAVE_FORMAT_EXTENSIBLE && format_.extensible;
        const bool plain_pcm = format_.tag == WAVE_FORMAT_PCM;
        put32(header, extensible ? 40 : plain_pcm ? 16 : 18);
        put16(header, format_.tag);
        put16(header, format_.channels);
        put32(header, format_.samples_per_sec);
        put32(header, format_.avg_bytes_per_sec);
        put16(header, format_.block_align);
        put16(header, format_.bits_per_sample);
        if (extensible) {
            put16(header, 22);
            put16(header, format_.valid_bits);
            put32(header, format_.channel_mask);
            const BYTE* guid = reinterpret_cast<const BYTE*>(&format_.sub_format);
            header.insert(header.end(), guid, guid + sizeof(GUID));
        } else if (!plain_pcm) {
            put16(header, 0);
        }
        header.insert(header.end(), {'d', 'a', 't', 'a'});
        data_size_at_ = static_cast<long>(header.size());
        put32(header, 0);
        failed_ = std::fwrite(header.data(), 1, header.size(), file_) != header.size();
    }
    if (!failed_) failed_ = std::fwrite(data, 1, bytes, file_) != bytes;
    if (!failed_) data_bytes_ += bytes;
}

void WavWriter::finish() {
    if (!file_) return;
    std::vector<BYTE> size;
    uint32_t data_size = static_cast<uint32_t>(std::min<uint64_t>(data_bytes_, 0xFFFFFFF0u));
    // The RIFF size leaves out the file's first 8 bytes, and the header ends 4 bytes after
    // data_size_at_, hence the minus 4. Plain PCM with 1000 bytes of samples gives 40 - 4 + 1000 =
    // 1036 in a file of 1044.
    put32(size, static_cast<uint32_t>(data_size_at_ - 4 + data_size));
    if (std::fseek(file_, 4, SEEK_SET) == 0) std::fwrite(size.data(), 1, 4, file_);
    size.clear();
    put32(size, data_size);
    if (std::fseek(file_, data_size_at_, SEEK_SET) == 0) std::fwrite(size.data(), 1, 4, file_);
    std::fclose(file_);
    file_ = nullptr;
}

}  // namespace mmdrv::virt
