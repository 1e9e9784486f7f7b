// The status line: "\r" and the text, then "erase to the end of the line", on standard error.
#include "harness/progress.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>

namespace harness {

namespace {

using Clock = std::chrono::steady_clock;

bool enabled = false;
bool shown = false;
Clock::time_point started;
Clock::time_point last_drawn;

void write_all(const std::string& text) {
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = write(STDERR_FILENO, p, left);
        if (n <= 0) {
            enabled = false;  // a terminal that went away takes no more lines
            return;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
}

// "about 3 min left" from the time so far and the share done; nothing until it means something.
std::string time_left(double done, double elapsed_s) {
    if (done <= 0.02 || elapsed_s < 2) return "";
    double left = elapsed_s * (1 - done) / done;
    char text[48];
    if (left < 60)
        snprintf(text, sizeof text, ", about %d s left", static_cast<int>(left + 0.5));
    else
        snprintf(text, sizeof text, ", about %d min left", static_cast<int>(left / 60 + 0.5));
    return text;
}

}  // namespace

bool progress_start() {
    enabled = isatty(STDERR_FILENO) == 1;
    started = Clock::now();
    return enabled;
}

void progress_show(const std::string& text, double done) {
    if (!enabled) return;
    Clock::time_point now = Clock::now();
    if (shown && now - last_drawn < std::chrono::milliseconds(200)) return;
    last_drawn = now;
    double elapsed = std::chrono::duration<double>(now - started).count();
    if (done > 1) done = 1;
    // Kept within one line of a narrow terminal, so that "\r" always goes back to its start.
    std::string line = text + time_left(done, elapsed);
    if (line.size() > 78) line.resize(78);
    // Device names are any bytes; none of them may steer the terminal.
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    write_all("\r" + line + "\x1b[K");
    shown = true;
}

void progress_clear() {
    if (!enabled || !shown) return;
    write_all("\r\x1b[K");
    shown = false;
}

void progress_stop() {
    progress_clear();
    enabled = false;
}

}  // namespace harness
