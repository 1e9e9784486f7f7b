// Reading and writing RIFF WAVE files for the virtual devices.
#pragma once

#include <cstdio>
#include <string>

#include "platform/drivers/virtual/virtual_device.h"

namespace mmdrv::virt {

// The most samples a recording keeps, in bytes: a longer file is recorded (and loops)
// up to there, so that its size costs neither memory nor time. 16 MiB is 95 s of
// 44.1 kHz 16-bit stereo.
constexpr uint64_t kLongestRecordingBytes = 16u << 20;

// Reads a linear PCM file (WAVE_FORMAT_PCM or extensible PCM), at most
// kLongestRecordingBytes of its samples. Returns false with *reason when the file
// cannot be read or holds something else.
bool read_wav(const std::string& path, WavData* wav, std::string* reason);

// Writes one stream to a file: the header when the first samples come, the sizes
// patched when the writer is destroyed. Write errors end the writing silently: the
// file is an aid for listening, not part of any result. Only a regular file is written: a
// link, FIFO or device at the path is neither followed nor waited on.
class WavWriter {
  public:
    WavWriter(std::string path, const WaveFormat& format);
    ~WavWriter();
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    void append(const BYTE* data, size_t bytes);

  private:
    void finish();

    std::string path_;
    WaveFormat format_;
    std::FILE* file_ = nullptr;
    bool failed_ = false;
    uint64_t data_bytes_ = 0;
    long data_size_at_ = 0;
};

}  // namespace mmdrv::virt
