// Report files are written beside their path and renamed into place.
#include "harness/whole_file.h"

#include <cerrno>
#include <cstdio>

bool write_whole_file(const char* path, const std::string& text) {
    std::string partial = std::string(path) + ".partial";
    FILE* file = fopen(partial.c_str(), "wb");
    if (file == nullptr) return false;
    bool written = fwrite(text.data(), 1, text.size(), file) == text.size();
    int saved = errno;
    if (fclose(file) != 0 && written) {
        written = false;
        saved = errno;
    }
    if (written && rename(partial.c_str(), path) != 0) {
        written = false;
        saved = errno;
    }
    if (!written) remove(partial.c_str());
    errno = saved;
    return written;
}
