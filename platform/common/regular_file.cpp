// Opening the files of a profile safely.
#include "platform/common/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace mmcommon {
namespace {

// Files are judged by their kind before their contents are used. A RegularFile opens the path,
// asks the open descriptor what it is and keeps it only if kind_refused has no objection;
// read_regular_file then reads through it into a string, within the caller's limit.
// can_write_regular_file puts the same question to a path without opening or creating anything.
// Failures come back as text in *reason.
std::string system_reason(int error) {
    return std::strerror(error);
}

// Why a file of this kind is no regular file, or nothing when it is one.
std::string kind_refused(mode_t mode) {
    if (S_ISREG(mode)) return "";
    if (S_ISDIR(mode)) return "it is a directory";
    if (S_ISFIFO(mode)) return "it is a FIFO, not a regular file";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "it is a device, not a regular file";
    return "it is not a regular file";
}

}  // namespace

RegularFile::~RegularFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool RegularFile::open(const std::string& path, std::string* reason) {
    // O_NOCTTY keeps a terminal at this path from becoming the controlling terminal before its
    // kind is refused below.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        *reason = system_reason(errno);
        return false;
    }
    struct stat info;
    // Asking the descriptor, not the path again, ties the answer to the file actually opened, even
    // if the path is replaced meanwhile.
    if (::fstat(fd, &info) != 0) {
        *reason = system_reason(errno);
        ::close(fd);
        return false;
    }
    std::string refused = kind_refused(info.st_mode);
    if (!refused.empty()) {
        *reason = refused;
        ::close(fd);
        return false;
    }
    fd_ = fd;
    size_ = static_cast<uint64_t>(info.st_size);
    return true;
}

int64_t RegularFile::read_at(uint64_t offset, void* data, size_t bytes, std::string* reason) const {
    size_t done = 0;
    while (done < bytes) {
        // pread leaves the descriptor's own position alone, so each call depends only on its
        // offset. A short read just continues at offset + done.
        ssize_t got = ::pread(fd_, static_cast<char*>(data) + done, bytes - done,
                              static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            *reason = system_reason(errno);
            return -1;
        }
        if (got == 0) break;
        done += static_cast<size_t>(got);
    }
    return static_cast<int64_t>(done);
}

bool read_regular_file(const std::string& path, uint64_t limit, std::string* text,
                       std::string* reason) {
    RegularFile file;
    if (!file.open(path, reason)) return false;
    auto too_large = [&] {
        *reason =
            "it is larger than " + std::to_string(limit) + " bytes, more than a profile can be";
        return false;
    };
    if (file.size() > limit) return too_large();
    // One buffer of the size the file says it has, plus a byte to see it grow meanwhile.
    text->resize(static_cast<size_t>(file.size()) + 1);
    int64_t got = file.read_at(0, text->data(), text->size(), reason);
    if (got < 0) return false;
    // The extra byte was filled, so the size was out of date. With size 100, got is 101; if the
    // next step reads 50 bytes, fewer than 4096, the end is reached and the text becomes 151
    // bytes.
    if (static_cast<uint64_t>(got) > file.size()) {
        // It grew while we read: read the rest in steps, still bounded.
        size_t at = static_cast<size_t>(got);
        for (;;) {
            if (at > limit) return too_large();
            text->resize(at + 4096);
            int64_t more = file.read_at(at, text->data() + at, 4096, reason);
            if (more < 0) return false;
            at += static_cast<size_t>(more);
            if (more < 4096) break;
        }
        got = static_cast<int64_t>(at);
        // The last step may have crossed the limit after the check at the top of the loop.
        if (static_cast<uint64_t>(got) > limit) return too_large();
    }
    text->resize(static_cast<size_t>(got));
    return true;
}

bool can_write_regular_file(const std::string& path, std::string* reason) {
    struct stat info;
    if (::stat(path.c_str(), &info) == 0) {
        std::string refused = kind_refused(info.st_mode);
        if (!refused.empty()) {
            *reason = refused;
            return false;
        }
        if (::access(path.c_str(), W_OK) != 0) {
            *reason = system_reason(errno);
            return false;
        }
        return true;
    }
    // Only ENOENT leaves the question open: the file may be new, so its directory decides.
    if (errno != ENOENT) {
        *reason = system_reason(errno);
        return false;
    }
    size_t slash = path.rfind('/');
    // "a.toml" gives ".", "/a.toml" gives "/" and "dir/a.toml" gives "dir".
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
    if (::stat(dir.c_str(), &info) != 0) {
        *reason = "its directory: " + system_reason(errno);
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        *reason = "its directory: " + system_reason(ENOTDIR);
        return false;
    }
    // Creating an entry in a directory takes search permission as well as write permission.
    if (::access(dir.c_str(), W_OK | X_OK) != 0) {
        *reason = "its directory: " + system_reason(errno);
        return false;
    }
    return true;
}

}  // namespace mmcommon
