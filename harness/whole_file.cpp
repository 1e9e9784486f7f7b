// Report files are written beside their path and renamed into place.
#include "harness/whole_file.h"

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

bool write_whole_file(const char* path, const std::string& text) {
    if (!make_parent_directories(path)) return false;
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

    bool written = true;
    size_t done = 0;
    while (written && done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            written = false;
        else
            done += static_cast<size_t>(n);
    }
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
