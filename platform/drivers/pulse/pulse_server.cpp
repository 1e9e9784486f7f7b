#include "platform/drivers/pulse/pulse_server.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <vector>

namespace mmdrv::pulse {

namespace {

// The loop's wait has no time-out; a short timer keeps waking it so that a deadline
// can be checked while the lock is held.
struct WakeTimer {
    pa_threaded_mainloop* loop;
    pa_time_event* event = nullptr;
    pa_mainloop_api* api = nullptr;

    static void fire(pa_mainloop_api* api, pa_time_event* e, const struct timeval*, void* ud) {
        auto* self = static_cast<WakeTimer*>(ud);
        pa_threaded_mainloop_signal(self->loop, 0);
        struct timeval tv;
        api->time_restart(e, pa_timeval_add(pa_gettimeofday(&tv), 20 * PA_USEC_PER_MSEC));
    }
    explicit WakeTimer(pa_threaded_mainloop* l) : loop(l) {
        api = pa_threaded_mainloop_get_api(loop);
        struct timeval tv;
        event = api->time_new(api, pa_timeval_add(pa_gettimeofday(&tv), 20 * PA_USEC_PER_MSEC),
                              fire, this);
    }
    ~WakeTimer() {
        if (event) api->time_free(event);
    }
};

// What libpulse opens to reach a server: its main loop's wake-up pipe (two), the memory it
// shares with the server, the socket and, for a moment, the cookie file. Short of any of
// them it prints a complaint of its own on stderr, and a main loop it cannot wake aborts.
constexpr int kDescriptorsToConnect = 5;

// How many descriptors the process can still open, counted up to `wanted`.
int free_descriptors(int wanted) {
    std::vector<int> opened;
    while (static_cast<int>(opened.size()) < wanted) {
        int fd = opened.empty() ? open("/dev/null", O_RDONLY | O_CLOEXEC)
                                : fcntl(opened.front(), F_DUPFD_CLOEXEC, 0);
        if (fd < 0) break;
        opened.push_back(fd);
    }
    for (int fd : opened) close(fd);
    return static_cast<int>(opened.size());
}

}  // namespace

// Main loop thread, lock held.
void Server::on_context_state(pa_context* context, void* userdata) {
    auto* self = static_cast<Server*>(userdata);
    if (self->connected_ && !PA_CONTEXT_IS_GOOD(pa_context_get_state(context)))
        self->note_fault(std::string("the sound server closed the connection (") +
                         pa_strerror(pa_context_errno(context)) + ")");
    pa_threaded_mainloop_signal(self->loop_, 0);
}

void Server::note_fault(const std::string& what) const {
    if (fault_.empty()) fault_ = what;
}

void Server::note_lost_device(const std::string& name) const {
    if (lost_device_.empty()) lost_device_ = name;
}

void Server::note_no_answer(const char* what, int waited_ms) const {
    if (!unanswered_since_) unanswered_since_ = std::chrono::steady_clock::now();
    if (waited_ms == 0) return;  // the wait was cut: the first no-answer is the one noted
    note_fault("the sound server stopped answering (no answer to " + std::string(what) +
               " within " + std::to_string(waited_ms) + " ms)");
}

Server::~Server() {
    if (loop_) pa_threaded_mainloop_stop(loop_);
    if (context_) {
        pa_context_disconnect(context_);
        pa_context_unref(context_);
    }
    if (loop_) pa_threaded_mainloop_free(loop_);
}

// A local server by its socket's real path, so that a link or another spelling of the path
// names the same server; any other address as libpulse gives it.
std::string Server::identity_of(const char* server) {
    std::string address = server ? server : "";
    if (address.rfind("unix:", 0) == 0) address.erase(0, 5);
    if (address.empty() || address[0] != '/') return "pulse " + address;
    char real[PATH_MAX];
    if (realpath(address.c_str(), real) != nullptr) address = real;
    return "pulse unix:" + address;
}

// Where libpulse looks for the server: PULSE_SERVER, else (unless its client configuration
// names one) the user's runtime socket.
std::string Server::address_tried() {
    const char* at = std::getenv("PULSE_SERVER");
    if (at && *at) return at;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime) return std::string("unix:") + runtime + "/pulse/native";
    return "the default address (no PULSE_SERVER, no XDG_RUNTIME_DIR)";
}

bool Server::connect(const char* client_name, int timeout_ms, std::string* reason) {
    // Checked before libpulse starts, so that the refusal is the one line the user reads.
    const int free = free_descriptors(kDescriptorsToConnect);
    if (free < kDescriptorsToConnect) {
        struct rlimit limit {};
        getrlimit(RLIMIT_NOFILE, &limit);
        *reason = "too few file descriptors to reach the sound server: it needs " +
                  std::to_string(kDescriptorsToConnect) + " free, and the limit of " +
                  std::to_string(static_cast<unsigned long long>(limit.rlim_cur)) +
                  " (ulimit -n) leaves " + std::to_string(free);
        return false;
    }
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) {
        *reason = "cannot create the sound-server main loop";
        return false;
    }
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), client_name);
    if (!context_) {
        *reason = "cannot create a sound-server context";
        return false;
    }
    pa_context_set_state_callback(context_, on_context_state, this);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        // A missing socket is "Connection refused" too: the address says which was tried.
        const char* at = std::getenv("PULSE_SERVER");
        *reason = "cannot connect to the sound server at " + address_tried() + ": " +
                  pa_strerror(pa_context_errno(context_)) +
                  (at && *at ? "" : " (PULSE_SERVER=unix:PATH or tcp:HOST names another)");
        return false;
    }
    if (pa_threaded_mainloop_start(loop_) < 0) {
        *reason = "cannot start the sound-server main loop";
        return false;
    }
    Lock lock(*this);
    bool ready = wait_until(
        [&] {
            pa_context_state_t s = pa_context_get_state(context_);
            return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
        },
        timeout_ms);
    if (!ready || pa_context_get_state(context_) != PA_CONTEXT_READY) {
        // A server that accepts the connection and then says nothing leaves no error code.
        *reason = "no sound server answers at " + address_tried();
        if (pa_context_get_state(context_) == PA_CONTEXT_FAILED)
            *reason += std::string(": ") + pa_strerror(pa_context_errno(context_));
        else
            *reason += ": no answer within " + std::to_string(timeout_ms) + " ms";
        return false;
    }
    connected_ = true;
    identity_ = identity_of(pa_context_get_server(context_));
    return true;
}

bool Server::context_ok() const {
    return context_ && pa_context_get_state(context_) == PA_CONTEXT_READY;
}

bool Server::closed() const {
    return connected_ && context_ && !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_));
}

bool Server::wait_until(const std::function<bool()>& ready, int timeout_ms) const {
    // A server that stalls and wakes again gets every call's full wait (a mixer test's
    // restores then reach it); one that has answered nothing for long is taken as gone for
    // good, and calls fail at once until it answers, so that the run ends.
    auto now = std::chrono::steady_clock::now();
    if (unanswered_since_ && now - *unanswered_since_ > std::chrono::milliseconds(kGoneAfterMs))
        timeout_ms = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    WakeTimer wake(loop_);
    while (!ready()) {
        if (context_ && !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) return false;
        if (std::chrono::steady_clock::now() >= deadline) {
            if (connected_) note_no_answer("a request", timeout_ms);
            return false;
        }
        pa_threaded_mainloop_wait(loop_);
    }
    unanswered_since_.reset();
    return true;
}

bool Server::wait_operation(pa_operation* op, int timeout_ms) const {
    if (!op) return false;
    bool done =
        wait_until([&] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; }, timeout_ms);
    if (!done) pa_operation_cancel(op);
    pa_operation_unref(op);
    return done && context_ok();
}

}  // namespace mmdrv::pulse
