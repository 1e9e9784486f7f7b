// One connection to the sound server: a threaded main loop and a context, with a way
// to run an operation and wait for its answer without hanging on a dead server.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "platform/drivers/pulse/libpulse.h"

namespace mmdrv::pulse {

class Server {
  public:
    Server() = default;
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Connects as every libpulse client does (PULSE_SERVER, the user's runtime socket, ...),
    // without autospawning a server. Fails with a reason after `timeout_ms`.
    bool connect(const char* client_name, int timeout_ms, std::string* reason);
    // The address a connection tries, for its refusals ("unix:/run/user/1000/pulse/native").
    static std::string address_tried();
    // Once connected: the server this connection reached, the same for every client of it
    // whatever its environment ("pulse unix:/run/user/1000/pulse/native" with the socket's
    // path resolved, or "pulse tcp:HOST:PORT").
    const std::string& identity() const { return identity_; }
    static std::string identity_of(const char* server);

    pa_threaded_mainloop* loop() const { return loop_; }
    pa_context* context() const { return context_; }

    // Scoped main-loop lock; every libpulse call outside the loop's own thread needs it.
    class Lock {
      public:
        explicit Lock(const Server& server) : loop_(server.loop_) {
            pa_threaded_mainloop_lock(loop_);
        }
        ~Lock() { pa_threaded_mainloop_unlock(loop_); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

      private:
        pa_threaded_mainloop* loop_;
    };

    // With the lock held: waits until `op` is done (or the context fails), then unrefs it.
    // Returns false when the context failed or the wait timed out.
    bool wait_operation(pa_operation* op, int timeout_ms = 5000) const;

    // With the lock held: waits until `ready()` is true, the context fails, or time runs out.
    bool wait_until(const std::function<bool()>& ready, int timeout_ms = 5000) const;

    // Wakes waiters; callbacks that finish something call it.
    void signal() const { pa_threaded_mainloop_signal(loop_, 0); }

    bool context_ok() const;
    // Lock held: the server closed the connection it had accepted (it went away); nothing
    // on this connection works again.
    bool closed() const;

    // Why the server stopped working after the connection was made (it closed the
    // connection, or stopped answering), or empty. Later calls still wait their full time,
    // so that a server that stalls and wakes gets the restores of a mixer test; after
    // `kGoneAfterMs` without any answer, they fail at once until the server answers.
    // Lock held.
    const std::string& fault() const { return fault_; }
    // Lock held: `what` happened (the first fault is kept).
    void note_fault(const std::string& what) const;
    // Lock held: no answer came in time (a playback's timing, an operation).
    void note_no_answer(const char* what, int waited_ms) const;

    // A device the driver opened is no longer there: it was removed, or the server put its
    // stream on another device. Not a fault of the connection (the run goes on), but a run
    // that lost a device is not green either. Lock held; the first is kept.
    const std::string& lost_device() const { return lost_device_; }
    void note_lost_device(const std::string& name) const;

  private:
    static void on_context_state(pa_context* context, void* userdata);

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    bool connected_ = false;
    std::string identity_;
    static constexpr int kGoneAfterMs = 20000;
    mutable std::optional<std::chrono::steady_clock::time_point> unanswered_since_;
    mutable std::string fault_;
    mutable std::string lost_device_;
};

}  // namespace mmdrv::pulse
