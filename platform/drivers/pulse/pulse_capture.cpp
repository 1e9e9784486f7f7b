// Capture from the sound server: each buffer gets exactly the bytes asked for, in real
// time; holes in the server's data are dropped. Finished buffers are handed back from the
// clock's thread, never from the server's main loop.
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/drivers/pulse/pulse_keepers.h"
#include "platform/drivers/pulse/pulse_streams.h"
#include "platform/kernel/clock.h"

namespace mmdrv::pulse {

namespace {

class CaptureStream final : public WaveStream {
  public:
    CaptureStream(Server& server, SinkKeepers& keepers, std::string source,
                  const ServerFormat& format)
        : server_(server), keepers_(keepers), source_(std::move(source)), format_(format) {}

    // Server lock held. The record stream, connected at the first start: most handles are
    // never started. False (and no stream) when the source is gone.
    bool connect_locked() {
        stream_ =
            pa_stream_new(server_.context(), "mmtest capture", &format_.sample_spec, &format_.map);
        if (!stream_) return false;
        pa_stream_set_state_callback(stream_, on_stream_state, &server_);
        pa_stream_set_read_callback(stream_, on_readable, this);
        pa_buffer_attr attr;
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.fragsize =
            static_cast<uint32_t>(pa_usec_to_bytes(20 * PA_USEC_PER_MSEC, &format_.sample_spec));
        attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
        auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED |
                                                    PA_STREAM_ADJUST_LATENCY | kStayOnDevice);
        bool ready = pa_stream_connect_record(stream_, source_.c_str(), &attr, flags) >= 0 &&
                     server_.wait_until([&] {
                         pa_stream_state_t s = pa_stream_get_state(stream_);
                         return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s);
                     });
        if (ready && pa_stream_get_state(stream_) == PA_STREAM_READY &&
            stream_on_device(server_, stream_, source_))
            return true;
        // Refused with a working connection: the source is gone.
        if (server_.context_ok()) server_.note_lost_device(source_);
        release_locked();
        return false;
    }

    // Server lock held.
    void release_locked() {
        if (!stream_) return;
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        if (pa_stream_get_state(stream_) == PA_STREAM_READY) pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
    }

    ~CaptureStream() override {
        cancel_delivery();
        Server::Lock lock(server_);
        bool recorded = stream_ != nullptr;
        release_locked();
        // The desktop keeps the volume it put on a record stream of other channels than the
        // source remapped (a stereo balance becomes one value): the source's keeper puts
        // back what it kept.
        if (recorded && keepers_.changes_kept_volume(false, source_, format_.sample_spec.channels))
            keepers_.put_back_kept_volume(false, source_);
    }

    void submit(BYTE* data, DWORD bytes, Finished finished) override {
        std::lock_guard<std::mutex> guard(mutex_);
        queue_.push_back({data, bytes, 0, std::move(finished)});
    }

    void start() override {
        {
            Server::Lock lock(server_);
            if (!stream_ && !connect_locked()) return;  // nothing to record from
        }
        cork(false);
    }

    void stop() override {
        // Pausing first keeps consume() from filling the front buffer further while it is moved. A
        // front buffer that holds nothing stays queued for the next start().
        cork(true);
        // As the platform does: the buffer being filled comes back with what it holds.
        {
            std::lock_guard<std::mutex> guard(mutex_);
            if (!queue_.empty() && queue_.front().filled > 0) {
                completed_.push_back(std::move(queue_.front()));
                queue_.pop_front();
            }
        }
        deliver_later();
    }

    void reset() override {
        cork(true);
        {
            Server::Lock lock(server_);
            if (stream_) {
                // Discards what is still buffered for the stream, so that old sound does not land
                // in buffers submitted after the reset.
                pa_operation* op = pa_stream_flush(stream_, on_success, &server_);
                server_.wait_operation(op);
            }
        }
        // Buffers already full go back first, in order, and none after reset returns.
        cancel_delivery();
        std::deque<Buffer> abandoned;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            abandoned.swap(completed_);
            // Completed buffers were submitted before the queued ones, so appending keeps
            // submission order: one full at 3528 bytes, one holding 1000 and one untouched finish
            // with 3528, 1000 and 0.
            for (auto& b : queue_) abandoned.push_back(std::move(b));
            queue_.clear();
            captured_ = 0;
        }
        // Called with no lock held, because a callback may submit() again; such a buffer enters
        // the emptied queue and is not finished by this reset.
        for (auto& b : abandoned) b.finished(b.filled);
    }

    uint64_t position_bytes() override {
        std::lock_guard<std::mutex> guard(mutex_);
        return captured_;
    }

    MMRESULT get_volume(DWORD*) override { return MMSYSERR_NOTSUPPORTED; }
    MMRESULT set_volume(DWORD) override { return MMSYSERR_NOTSUPPORTED; }

  private:
    struct Buffer {
        BYTE* data;
        DWORD bytes;
        DWORD filled;
        Finished finished;
    };

    static void on_success(pa_stream*, int, void* userdata) {
        static_cast<Server*>(userdata)->signal();
    }
    static void on_stream_state(pa_stream*, void* userdata) {
        static_cast<Server*>(userdata)->signal();
    }

    // Waits for the server's answer before changing running_, so a fragment handled during the
    // wait is still treated under the old state.
    void cork(bool corked) {
        Server::Lock lock(server_);
        if (!stream_) return;
        pa_operation* op = pa_stream_cork(stream_, corked ? 1 : 0, on_success, &server_);
        server_.wait_operation(op);
        std::lock_guard<std::mutex> guard(mutex_);
        running_ = !corked;
    }

    // Runs in the server's main loop with its lock held.
    static void on_readable(pa_stream* stream, size_t, void* userdata) {
        auto* self = static_cast<CaptureStream*>(userdata);
        const void* data;
        size_t bytes;
        while (pa_stream_readable_size(stream) > 0) {
            // An empty peek means there is nothing to drop, so the loop ends without calling
            // pa_stream_drop().
            if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) break;
            // A hole (no data) is dropped: buffers hold only what was recorded.
            if (data) self->consume(static_cast<const BYTE*>(data), bytes);
            // Drops holes as well: without this the next peek would return the same fragment
            // again.
            pa_stream_drop(stream);
        }
        self->deliver_later();
    }

    // Spreads a fragment over as many buffers as it fills: 3528 bytes over two empty 2000-byte
    // buffers complete the first and leave 1528 in the second. Bytes that find no queued buffer,
    // or arrive while paused, are neither kept nor counted in the position.
    void consume(const BYTE* data, size_t bytes) {
        std::lock_guard<std::mutex> guard(mutex_);
        if (!running_) return;
        while (bytes > 0 && !queue_.empty()) {
            Buffer& b = queue_.front();
            size_t n = std::min<size_t>(bytes, b.bytes - b.filled);
            std::memcpy(b.data + b.filled, data, n);
            b.filled += static_cast<DWORD>(n);
            captured_ += n;
            data += n;
            bytes -= n;
            if (b.filled == b.bytes) {
                completed_.push_back(std::move(b));
                queue_.pop_front();
            }
        }
    }

    // Hands the completed buffers back from the clock's thread, one delivery at a time.
    void deliver_later() {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            if (completed_.empty()) return;
        }
        std::lock_guard<std::mutex> guard(delivery_mutex_);
        if (delivery_ != 0 || stopping_) return;
        // Scheduled under delivery_mutex_, so that deliver() cannot clear delivery_ before the new
        // id is stored.
        delivery_ = kernel::timer_schedule(kernel::clock_now_ms(), [this] { deliver(); });
    }

    // The timer stays registered until the callbacks have run, so that reset() and the
    // destructor wait for them.
    void deliver() {
        for (;;) {
            std::deque<Buffer> done;
            {
                std::lock_guard<std::mutex> guard(mutex_);
                done.swap(completed_);
            }
            for (auto& b : done) b.finished(b.filled);
            // Both locks are held for the last check: a buffer completed meanwhile is either seen
            // here, or its deliver_later() finds delivery_ at 0 and schedules a new timer.
            std::lock_guard<std::mutex> delivery_guard(delivery_mutex_);
            std::lock_guard<std::mutex> guard(mutex_);
            if (completed_.empty() || stopping_) {
                delivery_ = 0;
                return;
            }
        }
    }

    // Raising stopping_ makes a running deliver() return after its current batch and keeps new
    // timers from being scheduled. Buffers left in completed_ stay there for reset() to finish.
    void cancel_delivery() {
        kernel::TimerId id;
        {
            std::lock_guard<std::mutex> guard(delivery_mutex_);
            id = delivery_;
            delivery_ = 0;
            stopping_ = true;
        }
        // Waits without delivery_mutex_, which deliver() needs in order to end; holding it here
        // would deadlock.
        if (id != 0) kernel::timer_cancel(id, true);
        std::lock_guard<std::mutex> guard(delivery_mutex_);
        stopping_ = false;
    }

    Server& server_;
    SinkKeepers& keepers_;
    std::string source_;
    ServerFormat format_;
    pa_stream* stream_ = nullptr;
    std::mutex mutex_;
    std::deque<Buffer> queue_;
    std::deque<Buffer> completed_;  // full, waiting to be handed back
    // Counts bytes as they are copied, so partly filled buffers are included; reset() sets it back
    // to 0.
    uint64_t captured_ = 0;
    bool running_ = false;

    std::mutex delivery_mutex_;
    // Id of the pending or running delivery timer, 0 when there is none.
    kernel::TimerId delivery_ = 0;
    bool stopping_ = false;
};

}  // namespace

std::unique_ptr<WaveStream> make_capture_stream(Server& server, SinkKeepers& keepers,
                                                const std::string& source,
                                                const ServerFormat& format) {
    return std::make_unique<CaptureStream>(server, keepers, source, format);
}

}  // namespace mmdrv::pulse
