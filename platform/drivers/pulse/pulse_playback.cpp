// Playback on the sound server.
//
// What the server does, and how this stream lives with it (PulseAudio 16.1):
// - buffers shorter than the pre-buffer never start without a drain or a trigger, and the
//   stream time is not clamped to what was written: so every run of queued buffers is
//   written to a fresh server stream and drained at once;
// - the drain acknowledgement comes some 10 ms before the end is heard: so the last buffer
//   is done when the stream time reaches its end, or when the time the clock still showed
//   as remaining at the acknowledgement has passed;
// - the automatic timing updates slow down to 1.5 s: so a short timer asks for an update
//   and compares the interpolated stream time with each buffer's end.
#include <chrono>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/drivers/pulse/pulse_streams.h"
#include "platform/kernel/clock.h"

namespace mmdrv::pulse {

namespace {

constexpr uint64_t tick_ms = 5;

class PlaybackStream final : public WaveStream {
public:
    PlaybackStream(Server& server, std::string sink, const ServerFormat& format)
        : server_(server), sink_(std::move(sink)), format_(format) {}

    ~PlaybackStream() override {
        cancel_timer();
        Server::Lock lock(server_);
        disconnect_locked();
    }

    void submit(BYTE* data, DWORD bytes, Finished finished) override {
        std::vector<Finished> failed;
        {
            Server::Lock lock(server_);
            if (!stream_ && !connect_locked()) {
                // No stream: the buffer cannot be heard; give it back at once (from the clock).
                failed.push_back(std::move(finished));
            } else {
                std::lock_guard<std::mutex> guard(mutex_);
                run_written_ += bytes;
                queue_.push_back({run_written_, bytes, std::move(finished)});
                pa_stream_write(stream_, data, bytes, nullptr, 0, PA_SEEK_RELATIVE);
                drain_locked();
            }
        }
        if (!failed.empty()) {
            auto f = std::make_shared<Finished>(std::move(failed.front()));
            kernel::timer_schedule(kernel::clock_now_ms(), [f] { (*f)(0); });
            return;
        }
        ensure_timer();
    }

    void reset() override {
        cancel_timer();
        std::deque<Pending> abandoned;
        {
            Server::Lock lock(server_);
            disconnect_locked();
            std::lock_guard<std::mutex> guard(mutex_);
            abandoned.swap(queue_);
            total_done_ = 0;
            run_written_ = 0;
        }
        for (auto& p : abandoned) p.finished(0);
    }

    uint64_t position_bytes() override {
        Server::Lock lock(server_);
        std::lock_guard<std::mutex> guard(mutex_);
        if (queue_.empty()) return total_done_;
        return total_done_ + std::min<uint64_t>(heard_bytes_locked(), run_written_);
    }

    MMRESULT get_volume(DWORD* volume) override {
        std::lock_guard<std::mutex> guard(mutex_);
        *volume = volume_;
        return MMSYSERR_NOERROR;
    }

    MMRESULT set_volume(DWORD volume) override {
        Server::Lock lock(server_);
        {
            std::lock_guard<std::mutex> guard(mutex_);
            volume_ = volume;
        }
        if (!stream_) return MMSYSERR_NOERROR;
        pa_cvolume cv = to_server_cvolume(volume, format_.spec.channels);
        pa_operation* op = pa_context_set_sink_input_volume(
            server_.context(), pa_stream_get_index(stream_), &cv, on_success, &server_);
        return server_.wait_operation(op) ? MMSYSERR_NOERROR : MMSYSERR_ERROR;
    }

private:
    struct Pending {
        uint64_t end;  // run offset at which this buffer has been heard
        DWORD bytes;
        Finished finished;
    };

    static void on_success(pa_context*, int, void* userdata) {
        static_cast<Server*>(userdata)->signal();
    }
    static void on_stream_state(pa_stream*, void* userdata) {
        static_cast<Server*>(userdata)->signal();
    }
    static void on_drained(pa_stream*, int success, void* userdata) {
        auto* self = static_cast<PlaybackStream*>(userdata);
        std::lock_guard<std::mutex> guard(self->mutex_);
        if (!success || self->drain_pending_ == 0) return;
        if (--self->drain_pending_ > 0) return;  // a later drain covers more data
        self->drain_acked_ = true;
        self->drain_ack_time_ = std::chrono::steady_clock::now();
        self->drain_remaining_bytes_ = self->run_written_ -
                                       std::min(self->heard_bytes_locked(), self->run_written_);
        self->server_.signal();
    }

    bool connect_locked() {
        stream_ = pa_stream_new(server_.context(), "mmtest playback", &format_.spec, &format_.map);
        if (!stream_) return false;
        pa_stream_set_state_callback(stream_, on_stream_state, &server_);
        pa_cvolume cv = to_server_cvolume(volume_, format_.spec.channels);
        auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_INTERPOLATE_TIMING |
                                                    PA_STREAM_AUTO_TIMING_UPDATE |
                                                    PA_STREAM_ADJUST_LATENCY);
        pa_buffer_attr attr;
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(50 * PA_USEC_PER_MSEC, &format_.spec));
        attr.prebuf = static_cast<uint32_t>(-1);
        attr.minreq = static_cast<uint32_t>(-1);
        attr.fragsize = static_cast<uint32_t>(-1);
        if (pa_stream_connect_playback(stream_, sink_.c_str(), &attr, flags, &cv, nullptr) < 0) {
            disconnect_locked();
            return false;
        }
        bool ready = server_.wait_until([&] {
            pa_stream_state_t s = pa_stream_get_state(stream_);
            return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s);
        });
        if (!ready || pa_stream_get_state(stream_) != PA_STREAM_READY) {
            disconnect_locked();
            return false;
        }
        std::lock_guard<std::mutex> guard(mutex_);
        run_written_ = 0;
        drain_pending_ = 0;
        drain_acked_ = false;
        return true;
    }

    void drain_locked() {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            ++drain_pending_;
            drain_acked_ = false;
        }
        pa_operation* op = pa_stream_drain(stream_, on_drained, this);
        if (op) pa_operation_unref(op);
    }

    void disconnect_locked() {
        if (!stream_) return;
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
        // Drain callbacks of the old stream are cancelled with it.
        drain_pending_ = 0;
    }

    // Bytes heard in the current run, from the interpolated stream time (not clamped).
    uint64_t heard_bytes_locked() const {
        if (!stream_) return 0;
        pa_usec_t usec = 0;
        if (pa_stream_get_time(stream_, &usec) < 0) return 0;
        return pa_usec_to_bytes(usec, &format_.spec);
    }

    void ensure_timer() {
        std::lock_guard<std::mutex> guard(timer_mutex_);
        if (timer_ != 0) return;
        timer_ = kernel::timer_schedule(kernel::clock_now_ms() + tick_ms, [this] { tick(); });
    }

    void cancel_timer() {
        kernel::TimerId id;
        {
            std::lock_guard<std::mutex> guard(timer_mutex_);
            id = timer_;
            timer_ = 0;
            stopping_ = true;
        }
        if (id != 0) kernel::timer_cancel(id, true);
        std::lock_guard<std::mutex> guard(timer_mutex_);
        stopping_ = false;
    }

    void tick() {
        std::vector<Pending> done;
        bool more;
        {
            Server::Lock lock(server_);
            if (stream_) {
                pa_operation* op = pa_stream_update_timing_info(stream_, nullptr, nullptr);
                if (op) pa_operation_unref(op);
            }
            std::lock_guard<std::mutex> guard(mutex_);
            uint64_t heard = heard_bytes_locked();
            bool drained = false;
            if (drain_acked_) {
                double bytes_per_ms = pa_bytes_per_second(&format_.spec) / 1000.0;
                auto remaining = std::chrono::milliseconds(
                    static_cast<int64_t>(drain_remaining_bytes_ / bytes_per_ms + 0.5));
                drained = std::chrono::steady_clock::now() >= drain_ack_time_ + remaining;
            }
            while (!queue_.empty() && (drained || queue_.front().end <= heard)) {
                total_done_ += queue_.front().bytes;
                done.push_back(std::move(queue_.front()));
                queue_.pop_front();
            }
            more = !queue_.empty();
            if (!more && stream_) {
                // The run is over: the next buffer starts a fresh stream.
                pa_stream_set_state_callback(stream_, nullptr, nullptr);
                pa_stream_disconnect(stream_);
                pa_stream_unref(stream_);
                stream_ = nullptr;
                drain_pending_ = 0;
                run_written_ = 0;
            }
        }
        {
            std::lock_guard<std::mutex> guard(timer_mutex_);
            timer_ = 0;
            if (more && !stopping_)
                timer_ = kernel::timer_schedule(kernel::clock_now_ms() + tick_ms, [this] { tick(); });
        }
        for (auto& p : done) p.finished(p.bytes);
    }

    Server& server_;
    std::string sink_;
    ServerFormat format_;
    pa_stream* stream_ = nullptr;  // guarded by the main-loop lock

    std::mutex mutex_;  // the queue and the run's counters
    std::deque<Pending> queue_;
    uint64_t run_written_ = 0;
    uint64_t total_done_ = 0;
    int drain_pending_ = 0;
    bool drain_acked_ = false;
    std::chrono::steady_clock::time_point drain_ack_time_;
    uint64_t drain_remaining_bytes_ = 0;
    DWORD volume_ = 0xFFFFFFFF;

    std::mutex timer_mutex_;
    kernel::TimerId timer_ = 0;
    bool stopping_ = false;
};

}  // namespace

std::unique_ptr<WaveStream> make_playback_stream(Server& server, const std::string& sink,
                                                 const ServerFormat& format, std::string*) {
    return std::make_unique<PlaybackStream>(server, sink, format);
}

}  // namespace mmdrv::pulse
