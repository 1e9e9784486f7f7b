// Report files are written beside their path and renamed into place.
#include "harness/whole_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace harness {

bool make_parent_directories(const char* path) {
    // Each directory of the path in turn, as mkdir -p makes them; one already there is fine.
    const std::string whole(path);
    for (size_t slash = whole.find('/', 1); slash != std::string::npos;
         slash = whole.find('/', slash + 1)) {
        const std::string dir = whole.substr(0, slash);
        if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) return false;
    }
    return true;
}

namespace {

// How long a FIFO's reader may keep the writer waiting before the file is given up.
constexpr int kReaderPatienceMs = 10000;

// Writes all of `text` to `fd`, waiting (bounded) while a pipe is full.
bool write_all(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            struct pollfd ready = {fd, POLLOUT, 0};
            int r = poll(&ready, 1, kReaderPatienceMs);
            if (r < 0 && errno == EINTR) continue;
            if (r == 0) errno = ETIMEDOUT;
            if (r <= 0) return false;
            continue;
        }
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// A FIFO or a character device (/dev/null, a terminal) is written as such, never replaced;
// a FIFO without a reader is not waited for (ENXIO).
bool write_in_place(const char* path, const std::string& text) {
    int fd = open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info = {};
    bool written = fstat(fd, &info) == 0 && (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode));
    if (!written) errno = EINVAL;
    if (written) written = write_all(fd, text);
    int saved = errno;
    close(fd);
    errno = saved;
    return written;
}

}  // namespace

bool write_whole_file(const char* path, const std::string& text) {
    if (!make_parent_directories(path)) return false;
    // Only a regular file (or a path where nothing is) is replaced by the renamed file.
    struct stat existing = {};
    if (stat(path, &existing) == 0 && !S_ISREG(existing.st_mode)) {
        if (S_ISFIFO(existing.st_mode) || S_ISCHR(existing.st_mode))
            return write_in_place(path, text);
        errno = S_ISDIR(existing.st_mode) ? EISDIR : EINVAL;
        return false;
    }
    // A new file of our own (mkstemp), so that nothing already at the partial name, such as a
    // link planted in a shared directory, is written through.
    std::string name = std::string(path) + ".partial-XXXXXX";
    std::vector<char> partial(name.begin(), name.end());
    partial.push_back('\0');
    int fd = mkstemp(partial.data());
    if (fd < 0) return false;
    // The permissions an ordinary new file gets, rather than mkstemp's owner-only ones.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);

    bool written = write_all(fd, text);
    int saved = errno;
    if (close(fd) != 0 && written) {
        written = false;
        saved = errno;
    }
    if (written && rename(partial.data(), path) != 0) {
        written = false;
        saved = errno;
    }
    if (!written) unlink(partial.data());
    errno = saved;
    return written;
}

}  // namespace harness
