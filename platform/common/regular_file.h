// The files a profile is or names: opened without blocking, taken only when they are
// regular files, read only up to a bound. A FIFO without a writer, a device such as
// /dev/zero or a directory is refused with a reason instead of hanging the run, filling
// memory or throwing.
#pragma once

#include <cstdint>
#include <string>

namespace mmcommon {

// An open regular file for reading; closed when it goes.
class RegularFile {
  public:
    RegularFile() = default;
    ~RegularFile();
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    // Opens `path` (O_NONBLOCK, so a FIFO never blocks the open) and keeps it only when
    // it is a regular file. On failure *reason says why ("it is a directory", the
    // system's text for errno, ...).
    bool open(const std::string& path, std::string* reason);

    uint64_t size() const { return size_; }
    // Reads `bytes` at `offset`; fewer only at the end of the file. -1 with *reason on
    // a read error.
    int64_t read_at(uint64_t offset, void* data, size_t bytes, std::string* reason) const;

  private:
    int fd_ = -1;
    uint64_t size_ = 0;
};

// The whole of a regular file of at most `limit` bytes.
bool read_regular_file(const std::string& path, uint64_t limit, std::string* text,
                       std::string* reason);

// Whether a file can be (re)written at `path`: an existing regular file we may write, or
// a new one in a directory we may write to.
bool can_write_regular_file(const std::string& path, std::string* reason);

}  // namespace mmcommon
