// Output and input streams on kernel timers: each submitted buffer is due at the end of
// its duration, counted from the end of the buffer before it (or from its submission
// when the stream was idle). No thread of our own.
//
// Locking: `mutex_` guards the queue and the clock bookkeeping and is never held while a
// finished callback runs. `delivery_` is held while finished callbacks run, so that
// buffers are finished in order even when reset() meets a timer callback of another
// thread; it is taken before `mutex_`.
#include "platform/drivers/virtual/virtual_streams.h"

#include <cmath>
#include <deque>
#include <mutex>

#include "platform/drivers/virtual/loopback.h"
#include "platform/drivers/virtual/record_source.h"
#include "platform/drivers/virtual/wav_file.h"
#include "platform/kernel/clock.h"

namespace mmdrv::virt {
namespace {

class VirtualStream : public WaveStream {
  public:
    VirtualStream(VirtualDevice& device, const WaveFormat& format)
        : device_(device), format_(format), started_(device.direction == Direction::output) {
        if (device_.heard) device_.heard->listen();
    }

    ~VirtualStream() override {
        kernel::TimerId timer;
        {
            std::lock_guard lock(mutex_);
            timer = timer_;
            timer_ = 0;
            ++generation_;
            queue_.clear();
            if (device_.monitor) device_.monitor->cut(kernel::clock_now_ms());
        }
        // A callback that already fired either finds a new generation or is delivering;
        // wait for both before the members go away.
        if (timer) kernel::timer_cancel(timer, true);
        std::lock_guard wait_for_delivery(delivery_);
        if (device_.heard) device_.heard->stop_listening(kernel::clock_now_ms());
    }

    void submit(BYTE* data, DWORD bytes, Finished finished) override {
        std::lock_guard lock(mutex_);
        queue_.push_back(Pending{data, bytes, std::move(finished)});
        if (!active_ && started_) begin_locked(kernel::clock_now_ms(), false);
    }

    void start() override {
        std::lock_guard lock(mutex_);
        if (started_) return;
        started_ = true;
        if (!active_ && !queue_.empty()) begin_locked(kernel::clock_now_ms(), false);
    }

    // Input: capture pauses; the buffer being filled comes back with what it holds.
    void stop() override {
        if (device_.direction == Direction::output) return;
        std::lock_guard delivery(delivery_);
        std::unique_lock lock(mutex_);
        if (!started_) return;
        started_ = false;
        if (!active_) return;
        Pending current = std::move(queue_.front());
        queue_.pop_front();
        DWORD filled = partial_locked(current.bytes);
        record_locked(current, filled);
        stop_timer_locked();
        lock.unlock();
        current.finished(filled);
    }

    void reset() override {
        std::lock_guard delivery(delivery_);
        std::unique_lock lock(mutex_);
        std::deque<Pending> taken;
        taken.swap(queue_);
        DWORD first = active_ && !taken.empty() ? partial_locked(taken.front().bytes) : 0;
        if (device_.direction == Direction::input && first > 0) record_locked(taken.front(), first);
        if (device_.direction == Direction::input) started_ = false;
        stop_timer_locked();
        if (device_.monitor) device_.monitor->cut(kernel::clock_now_ms());
        position_ = 0;
        lock.unlock();
        for (Pending& pending : taken) {
            pending.finished(first);
            first = 0;
        }
    }

    uint64_t position_bytes() override {
        std::lock_guard lock(mutex_);
        uint64_t position = position_;
        if (active_ && device_.direction == Direction::output && !queue_.empty())
            position += partial_locked(queue_.front().bytes);
        return position;
    }

    MMRESULT get_volume(DWORD* volume) override {
        *volume = device_.volume.load();
        return MMSYSERR_NOERROR;
    }
    MMRESULT set_volume(DWORD volume) override {
        device_.volume.store(volume);
        return MMSYSERR_NOERROR;
    }

  private:
    struct Pending {
        BYTE* data;
        DWORD bytes;
        Finished finished;
    };

    uint64_t duration_ms(DWORD bytes) const {
        const uint64_t rate = format_.avg_bytes_per_sec ? format_.avg_bytes_per_sec : 1;
        const double speed = device_.timing.speed;
        uint64_t ms = speed == 1.0
                          ? uint64_t{bytes} * 1000 / rate
                          : static_cast<uint64_t>(std::llround(bytes * 1000.0 * speed / rate));
        if (device_.direction == Direction::input) ms += device_.timing.record_delay_ms;
        return ms;
    }

    // The bytes of the current buffer done by now, whole frames only.
    DWORD partial_locked(DWORD bytes) const {
        const uint64_t now = kernel::clock_now_ms();
        const uint64_t elapsed = now > start_ ? now - start_ : 0;
        const uint64_t total = due_ - start_;
        if (total == 0 || elapsed >= total) return bytes;
        uint64_t done = uint64_t{bytes} * elapsed / total;
        if (format_.block_align) done -= done % format_.block_align;
        return static_cast<DWORD>(done);
    }

    // `continues`: the buffer follows the one before it without a pause.
    void begin_locked(uint64_t at, bool continues) {
        active_ = true;
        start_ = at;
        due_ = at + duration_ms(queue_.front().bytes);
        const Pending& front = queue_.front();
        if (device_.monitor)
            device_.monitor->play(at, format_, front.data, front.bytes, device_.volume.load(),
                                  device_.timing.speed, device_.sound);
        // A recording that starts (again) takes its frames' times from here.
        if (!continues && format_.samples_per_sec)
            origin_s_ =
                at / 1000.0 - static_cast<double>(frames_recorded_) / format_.samples_per_sec;
        const uint64_t generation = generation_;
        timer_ = kernel::timer_schedule(due_, [this, generation] { on_due(generation); });
    }

    void stop_timer_locked() {
        if (timer_) kernel::timer_cancel(timer_);
        timer_ = 0;
        active_ = false;
        ++generation_;
    }

    // Output: the played bytes go to the WAV file. Input: the buffer gets its samples.
    void record_locked(Pending& pending, DWORD bytes) {
        if (device_.direction == Direction::output) {
            if (!device_.wav_path.empty()) {
                if (!wav_) wav_ = std::make_unique<WavWriter>(device_.wav_path, format_);
                wav_->append(pending.data, bytes);
            }
        } else {
            fill_recording(device_, format_, frames_recorded_, pending.data, bytes, origin_s_);
            if (format_.block_align) frames_recorded_ += bytes / format_.block_align;
        }
        position_ += bytes;
    }

    void on_due(uint64_t generation) {
        std::lock_guard delivery(delivery_);
        std::unique_lock lock(mutex_);
        if (generation != generation_ || queue_.empty()) return;
        Pending done = std::move(queue_.front());
        queue_.pop_front();
        DWORD bytes = done.bytes;
        if (device_.direction == Direction::input) {
            DWORD shortfall = std::min(device_.timing.record_short_bytes, bytes);
            bytes -= shortfall;
            if (format_.block_align) bytes -= bytes % format_.block_align;
        }
        record_locked(done, bytes);
        timer_ = 0;
        active_ = false;
        if (!queue_.empty() && started_) begin_locked(due_, true);
        lock.unlock();
        done.finished(bytes);
    }

    VirtualDevice& device_;
    const WaveFormat format_;
    std::recursive_mutex delivery_;
    std::mutex mutex_;
    std::deque<Pending> queue_;
    bool started_;
    bool active_ = false;  // the front buffer is playing or filling
    uint64_t start_ = 0, due_ = 0;
    kernel::TimerId timer_ = 0;
    uint64_t generation_ = 0;
    uint64_t position_ = 0;
    uint64_t frames_recorded_ = 0;
    double origin_s_ = 0.0;  // the platform time of recorded frame 0, in seconds
    std::unique_ptr<WavWriter> wav_;
};

}  // namespace

std::unique_ptr<WaveStream> make_virtual_stream(VirtualDevice& device, const WaveFormat& format) {
    return std::make_unique<VirtualStream>(device, format);
}

}  // namespace mmdrv::virt
