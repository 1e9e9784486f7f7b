// The record of mixer changes not put back yet: its text, its safe write, its strict read.
#include "support/pending_changes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace support {

namespace {

// Turns the record of mixer changes into text and back, and moves that text to and from disk.
// Writing builds the whole text in memory before it touches a file; reading checks the file, loads
// it whole and parses it line by line, and one bad line makes the whole record unreadable. The
// writer and the parser each spell out the line layout, so a change of format has to be made in
// both, along with this header line.
constexpr const char* kHeader = "mmtest mixer changes 1";
// Far more than any mixer's controls need; a larger file is not a record of ours.
constexpr off_t kLargestRecord = 1 << 20;
// Tested before the channel list is resized, so that a damaged count cannot ask for a huge
// allocation.
constexpr size_t kMostChannels = 32;

// Reads errno, so callers build this text before they call close() or unlink(), which may
// overwrite it.
std::string system_error(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + strerror(errno);
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Undoes escaped_record_text. In `a\x09b` the backslash is at index 1, the digits at 3 and 4 give
// 0 * 16 + 9 = 9, a tab, and the index moves on to `b`. A backslash that starts no full \xNN fails
// the text.
bool unescape(const std::string& text, std::string* out) {
    out->clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            *out += text[i];
            continue;
        }
        if (i + 3 >= text.size() || text[i + 1] != 'x') return false;
        int high = hex_digit(text[i + 2]), low = hex_digit(text[i + 3]);
        if (high < 0 || low < 0) return false;
        *out += static_cast<char>(high * 16 + low);
        i += 3;
    }
    return true;
}

// A 32-bit decimal number and the space or end after it.
bool read_number(const char** at, DWORD* value) {
    const char* p = *at;
    // strtoull would skip leading spaces and take a sign, turning "-1" into a huge number; only a
    // digit may start a number here.
    if (*p < '0' || *p > '9') return false;
    // strtoull sets errno on overflow but does not clear it on success, so an old error would look
    // like a new one.
    errno = 0;
    char* end = nullptr;
    unsigned long long n = strtoull(p, &end, 10);
    if (errno != 0 || n > 0xFFFFFFFFull) return false;
    *value = static_cast<DWORD>(n);
    *at = end;
    return true;
}

bool parse_control(const std::string& text, PendingControl* control) {
    const size_t tab = text.find('\t');
    if (tab == std::string::npos) return false;
    const size_t second_tab = text.find('\t', tab + 1);
    // Exactly two tabs are allowed. Names cannot add one, since a tab inside a name is written as
    // \x09.
    if (second_tab == std::string::npos || text.find('\t', second_tab + 1) != std::string::npos)
        return false;
    // The added space lets the last number be read like the others, each followed by one space. "7
    // 100 2 90 80" gives id 7, value 100, two channels, then 90 and 80, and must then be at its
    // end; a third channel value would fail the line.
    const std::string numbers = text.substr(0, tab) + " ";
    const char* p = numbers.c_str();
    DWORD channels = 0;
    if (!read_number(&p, &control->control_id) || *p++ != ' ' ||
        !read_number(&p, &control->value) || *p++ != ' ' || !read_number(&p, &channels) ||
        *p++ != ' ' || channels > kMostChannels)
        return false;
    control->channels.resize(channels);
    for (DWORD& value : control->channels)
        if (!read_number(&p, &value) || *p++ != ' ') return false;
    if (*p != '\0') return false;
    return unescape(text.substr(tab + 1, second_tab - tab - 1), &control->line) &&
           unescape(text.substr(second_tab + 1), &control->name);
}

bool parse(const std::string& text, PendingChanges* changes, std::string* reason) {
    // Catches a record cut off in mid-line, and guarantees that the search for a line end below
    // always finds one.
    if (text.empty() || text.back() != '\n') {
        *reason = "it does not end with a whole line";
        return false;
    }
    size_t start = 0;
    int number = 0;
    bool have_pid = false, have_mixer = false;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        ++number;
        bool ok = false;
        if (number == 1) {
            ok = line == kHeader;
        } else if (line.rfind("pid ", 0) == 0 && !have_pid) {
            DWORD pid = 0;
            const char* p = line.c_str() + 4;
            ok = read_number(&p, &pid) && *p == '\0' && pid != 0;
            changes->pid = static_cast<long>(pid);
            have_pid = true;
        } else if (line.rfind("mixer ", 0) == 0 && !have_mixer) {
            ok = unescape(line.substr(6), &changes->mixer) && !changes->mixer.empty();
            have_mixer = true;
        } else if (line.rfind("control ", 0) == 0 && have_mixer) {
            PendingControl control;
            ok = parse_control(line.substr(8), &control);
            // Added even when the line failed to parse; read_pending_changes empties `changes` on
            // failure, so the partial entry does not reach its caller.
            changes->controls.push_back(std::move(control));
        }
        if (!ok) {
            *reason = "line " + std::to_string(number) + " is not a line of such a record";
            return false;
        }
    }
    if (!have_pid || !have_mixer) {
        *reason = have_pid ? "it names no mixer" : "it names no run";
        return false;
    }
    return true;
}

// "/run/x" gives "/run", "/x" gives "/", and a bare "x" gives ".".
std::string directory_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A rename or removal changes the directory, not the file, so it may be lost in a power failure
// until the directory itself is synced.
bool sync_directory(const std::string& path, std::string* reason) {
    const std::string directory = directory_of(path);
    int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || fsync(fd) != 0) {
        *reason = system_error("cannot sync", directory);
        if (fd >= 0) close(fd);
        return false;
    }
    close(fd);
    return true;
}

}  // namespace

std::string escaped_record_text(const std::string& text) {
    std::string out;
    // Unsigned, so that the bytes of UTF-8 names, 0x80 and above, do not compare as negative and
    // get escaped; they pass unchanged.
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F || c == '\\') {
            char escape[5];
            snprintf(escape, sizeof(escape), "\\x%02x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

PendingRead read_pending_changes(const std::string& path, PendingChanges* changes,
                                 std::string* reason) {
    *changes = PendingChanges{};
    // O_NOFOLLOW refuses a symbolic link in the record's place, and O_NONBLOCK keeps the open from
    // hanging on a FIFO before the file type can be tested.
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return PendingRead::none;
        *reason = system_error("cannot open", path);
        return PendingRead::unreadable;
    }
    struct stat st;
    // Tested on the open descriptor, not the path, so that the answers are about the very file
    // that is read below.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
        st.st_size > kLargestRecord) {
        *reason = path + " is not a record of this user (a regular file of at most 1 MiB)";
        close(fd);
        return PendingRead::unreadable;
    }
    std::string text(static_cast<size_t>(st.st_size), '\0');
    size_t got = 0;
    // read() may return less than asked for. If the file has shrunk since fstat, the loop stops at
    // its end and the text is cut to what came.
    while (got < text.size()) {
        ssize_t n = read(fd, &text[got], text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    text.resize(got);
    std::string why;
    if (!parse(text, changes, &why)) {
        *reason = path + ": " + why;
        *changes = PendingChanges{};
        return PendingRead::unreadable;
    }
    return PendingRead::read;
}

bool write_pending_changes(const std::string& path, const PendingChanges& changes,
                           std::string* reason) {
    if (changes.controls.empty()) {
        if (unlink(path.c_str()) != 0) {
            // A record that is already gone is the wanted state, so this counts as success.
            if (errno == ENOENT) return true;
            *reason = system_error("cannot remove", path);
            return false;
        }
        return sync_directory(path, reason);
    }
    std::string text = std::string(kHeader) + "\npid " + std::to_string(changes.pid) + "\nmixer " +
                       escaped_record_text(changes.mixer) + "\n";
    for (const PendingControl& c : changes.controls) {
        text += "control " + std::to_string(c.control_id) + " " + std::to_string(c.value) + " " +
                std::to_string(c.channels.size());
        for (DWORD value : c.channels) text += " " + std::to_string(value);
        text += "\t" + escaped_record_text(c.line) + "\t" + escaped_record_text(c.name) + "\n";
    }

    const std::string temporary = path + ".new";
    // O_TRUNC clears what a killed run may have left under this name; mode 0600 keeps a new file
    // to its owner.
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        *reason = system_error("cannot create", temporary);
        return false;
    }
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    // The data has to be on disk before the rename; otherwise a power loss could leave the
    // record's name on an incomplete file.
    if (done < text.size() || fsync(fd) != 0) {
        *reason = system_error("cannot write", temporary);
        close(fd);
        unlink(temporary.c_str());
        return false;
    }
    close(fd);
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        *reason = system_error("cannot rename " + temporary + " to", path);
        unlink(temporary.c_str());
        return false;
    }
    // A failure here comes after the rename: the new record is in place, but may not survive a
    // power loss.
    return sync_directory(path, reason);
}

}  // namespace support
