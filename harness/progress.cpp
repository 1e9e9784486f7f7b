// The status line: "\r" and the text, then "erase to the end of the line", on standard error.
// A thread of its own redraws it every quarter second, so that it stays in sight (and its
// estimate moves) while the test waits for a device; the test's own lines take it away
// before they are printed and bring it back after.
#include "harness/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

namespace harness {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kRedrawEvery = std::chrono::milliseconds(250);
constexpr auto kShowAtMost = std::chrono::milliseconds(200);

std::mutex lock;  // everything below
std::condition_variable wake;
bool enabled = false;
bool stopping = false;
bool shown = false;   // the line is on the terminal now
bool hidden = false;  // a line is being printed above it
std::string text;
double done = 0;
Clock::time_point started;
Clock::time_point last_drawn;
std::thread redrawer;

void write_all(const std::string& bytes) {
    const char* p = bytes.data();
    size_t left = bytes.size();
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
std::string time_left(double share, double elapsed_s) {
    if (share <= 0.02 || elapsed_s < 2) return "";
    double left = elapsed_s * (1 - share) / share;
    char words[48];
    if (left < 60)
        snprintf(words, sizeof words, ", about %d s left", static_cast<int>(left + 0.5));
    else
        snprintf(words, sizeof words, ", about %d min left", static_cast<int>(left / 60 + 0.5));
    return words;
}

int terminal_columns() {
    struct winsize size = {};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

// Under the lock.
void draw(Clock::time_point now) {
    if (!enabled || hidden || text.empty()) return;
    last_drawn = now;
    double elapsed = std::chrono::duration<double>(now - started).count();
    write_all("\r" + progress_fit(text + time_left(done, elapsed), terminal_columns()) + "\x1b[K");
    shown = true;
}

void redraw_while_running() {
    std::unique_lock<std::mutex> hold(lock);
    while (!stopping) {
        wake.wait_for(hold, kRedrawEvery);
        if (!stopping) draw(Clock::now());
    }
}

}  // namespace

std::string progress_fit(const std::string& line, int columns) {
    // One column stays free: a line that fills the last one wraps on some terminals, and
    // "\r" would then go back to the wrong line.
    size_t room = columns > 11 ? static_cast<size_t>(columns - 1) : 10;
    std::string fitted = line;
    // Device names are any bytes; none of them may steer the terminal.
    for (char& c : fitted)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    if (fitted.size() <= room) return fitted;
    size_t cut = fitted.rfind(' ', room);
    if (cut == std::string::npos || cut < room / 2) cut = room;
    while (cut > 0 && (fitted[cut - 1] == ' ' || fitted[cut - 1] == ',')) cut--;
    // Not in the middle of a UTF-8 sequence.
    while (cut > 0 && (static_cast<unsigned char>(fitted[cut]) & 0xC0) == 0x80) cut--;
    fitted.resize(cut);
    return fitted;
}

bool progress_start() {
    std::lock_guard<std::mutex> hold(lock);
    enabled = isatty(STDERR_FILENO) == 1;
    started = Clock::now();
    stopping = false;
    if (enabled && !redrawer.joinable()) redrawer = std::thread(redraw_while_running);
    return enabled;
}

void progress_show(const std::string& line, double share) {
    std::lock_guard<std::mutex> hold(lock);
    if (!enabled) return;
    text = line;
    done = share > 1 ? 1 : share;
    Clock::time_point now = Clock::now();
    if (shown && now - last_drawn < kShowAtMost) return;  // the thread shows it soon
    draw(now);
}

void progress_clear() {
    std::lock_guard<std::mutex> hold(lock);
    hidden = true;
    if (!enabled || !shown) return;
    write_all("\r\x1b[K");
    shown = false;
}

void progress_restore() {
    std::lock_guard<std::mutex> hold(lock);
    hidden = false;
    draw(Clock::now());
}

void progress_stop() {
    {
        std::lock_guard<std::mutex> hold(lock);
        hidden = true;
        if (enabled && shown) write_all("\r\x1b[K");
        shown = false;
        enabled = false;
        stopping = true;
    }
    wake.notify_all();
    if (redrawer.joinable()) redrawer.join();
    std::lock_guard<std::mutex> hold(lock);
    hidden = false;
    text.clear();
}

}  // namespace harness
