// Streams on an ALSA PCM, each run by a thread of its own.
//
// Playback writes queued buffers as fast as the device takes them and counts a frame as
// played once it has left the device's delay (snd_pcm_delay: what was written and is not
// heard yet), so a buffer is done when it has been played, never when it was written.
// Capture reads what the device recorded into the head buffer. Underruns (a device that
// ran dry while frames were still queued) and overruns are recovered (snd_pcm_prepare)
// and counted; a device that answers anything else has gone away: the stream finishes
// its buffers with what was done, and the driver says so after the run.
//
// Locks: delivery_ is held while a pass of the thread, reset() or stop() hands buffers
// back, so that they come back in order; mutex_ guards the state and every call on the
// PCM, and is never held while a callback runs (a callback may submit the next buffer).
#include "platform/drivers/alsa/alsa_streams.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <thread>
#include <utility>
#include <vector>

#include "platform/common/wave_formats.h"
#include "platform/drivers/alsa/alsa_bounded.h"
#include "platform/drivers/refusal.h"
#include "platform/kernel/clock.h"

namespace mmdrv::alsa {

void StreamEvents::device_gone(const std::string& device, int error) {
    std::lock_guard lock(mutex_);
    if (fault_.empty())
        fault_ = "the device " + device + " went away (" + snd_strerror(error) + ")";
}

void StreamEvents::device_stalled(const std::string& device) {
    std::lock_guard lock(mutex_);
    if (fault_.empty())
        fault_ = "the device " + device + " stopped answering (no answer within " +
                 std::to_string(kAnswerMs) + " ms)";
}

void StreamEvents::xrun(Direction direction) {
    std::lock_guard lock(mutex_);
    ++(direction == Direction::output ? underruns_ : overruns_);
}

std::string StreamEvents::fault() {
    std::lock_guard lock(mutex_);
    return fault_;
}

unsigned StreamEvents::underruns() {
    std::lock_guard lock(mutex_);
    return underruns_;
}

unsigned StreamEvents::overruns() {
    std::lock_guard lock(mutex_);
    return overruns_;
}

namespace {

// How often a stream with buffers looks at its device; an idle one waits for a submit.
constexpr auto kTick = std::chrono::milliseconds(5);
constexpr auto kIdleTick = std::chrono::milliseconds(100);
constexpr DWORD kFullVolume = 0xFFFFFFFF;
// Frames scaled for one write at a volume below full.
constexpr uint64_t kScaledFrames = 4096;

class AlsaStream final : public WaveStream {
  public:
    AlsaStream(snd_pcm_t* pcm, Direction direction, const WaveFormat& format, std::string device,
               StreamEvents& events)
        : pcm_(pcm),
          direction_(direction),
          format_(format),
          block_(format.block_align),
          rate_(format.samples_per_sec),
          device_(std::move(device)),
          events_(events),
          thread_([this] { run(); }) {}

    ~AlsaStream() override {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        wake_.notify_all();
        thread_.join();
        tell_xruns();
        // Buffers still queued are the caller's again without a callback: none runs once
        // the stream is gone. A device that stopped answering is left to close alone.
        if (!call_bounded([pcm = pcm_] {
                snd_pcm_drop(pcm);
                snd_pcm_close(pcm);
            }))
            events_.device_stalled(device_);
    }

    void submit(BYTE* data, DWORD bytes, Finished finished) override {
        {
            std::lock_guard lock(mutex_);
            Pending pending{data, bytes, std::move(finished), next_first_, bytes / block_, 0};
            next_first_ += pending.frames;
            queue_.push_back(std::move(pending));
        }
        wake_.notify_all();
    }

    void start() override {
        if (direction_ != Direction::input) return;
        {
            std::lock_guard lock(mutex_);
            if (started_ || gone_) return;
            started_ = true;
            int rc = snd_pcm_start(pcm_);
            if (rc < 0) went_away_locked(rc);
        }
        wake_.notify_all();
    }

    // Capture pauses; the buffer being filled comes back with what it holds.
    void stop() override {
        if (direction_ != Direction::input) return;
        std::lock_guard delivery(delivery_);
        std::unique_lock lock(mutex_);
        if (!started_) return;
        started_ = false;
        snd_pcm_drop(pcm_);
        snd_pcm_prepare(pcm_);
        if (queue_.empty()) return;
        Pending head = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        head.finished(static_cast<DWORD>(head.filled * block_));
    }

    void reset() override {
        std::lock_guard delivery(delivery_);
        std::unique_lock lock(mutex_);
        snd_pcm_drop(pcm_);
        std::vector<std::pair<Finished, DWORD>> done;
        for (Pending& pending : queue_) {
            uint64_t frames =
                direction_ == Direction::output
                    ? std::clamp(played_, pending.first, pending.first + pending.frames) -
                          pending.first
                    : pending.filled;
            done.emplace_back(std::move(pending.finished), static_cast<DWORD>(frames * block_));
        }
        queue_.clear();
        written_ = played_ = next_first_ = 0;
        started_ = running_ = false;
        if (!gone_) snd_pcm_prepare(pcm_);
        lock.unlock();
        for (auto& [finished, bytes] : done) finished(bytes);
    }

    uint64_t position_bytes() override {
        std::lock_guard lock(mutex_);
        if (direction_ == Direction::output) update_played_locked();
        return played_ * block_;
    }

    // An ALSA PCM has no volume of its own (the card's mixer has the levels): a stream's
    // volume scales the samples it writes, as the softvol plugin would.
    MMRESULT get_volume(DWORD* volume) override {
        if (direction_ != Direction::output) return MMSYSERR_NOTSUPPORTED;
        std::lock_guard lock(mutex_);
        *volume = volume_;
        return MMSYSERR_NOERROR;
    }
    MMRESULT set_volume(DWORD volume) override {
        if (direction_ != Direction::output) return MMSYSERR_NOTSUPPORTED;
        std::lock_guard lock(mutex_);
        volume_ = volume;
        return MMSYSERR_NOERROR;
    }

  private:
    struct Pending {
        BYTE* data;
        DWORD bytes;
        Finished finished;
        uint64_t first;   // output: the stream frame it starts at
        uint64_t frames;  // whole frames in it
        uint64_t filled;  // input: frames recorded into it
    };
    using Done = std::vector<std::pair<Finished, DWORD>>;

    void xrun_locked() {
        ++xruns_;
        events_.xrun(direction_);
    }

    // Said when the stream ends, on the thread that ends it.
    void tell_xruns() {
        if (xruns_ == 0) return;
        const bool output = direction_ == Direction::output;
        std::string name = output ? "underruns" : "overruns";
        std::string line = "ALSA: " + device_ + ": " + std::to_string(xruns_) + " " +
                           (xruns_ == 1 ? name.substr(0, name.size() - 1) : name) +
                           (output ? " (the device ran dry with frames still to play; recovered)"
                                   : " (the device recorded more than was read in time; "
                                     "recovered)");
        tell_stream_count({name, xruns_, line});
    }

    void run() {
        for (;;) {
            {
                std::lock_guard delivery(delivery_);
                Done done;
                {
                    std::lock_guard lock(mutex_);
                    if (quit_) return;
                    if (direction_ == Direction::output)
                        play_locked(&done);
                    else
                        record_locked(&done);
                }
                for (auto& [finished, bytes] : done) finished(bytes);
            }
            std::unique_lock lock(mutex_);
            if (quit_) return;
            bool idle = queue_.empty() || (direction_ == Direction::input && !started_);
            wake_.wait_for(lock, idle ? kIdleTick : kTick);
        }
    }

    void went_away_locked(int error) {
        if (gone_) return;
        gone_ = true;
        events_.device_gone(device_, error);
    }

    // What is queued comes back with what was done of it: its waits end, and the run does
    // not end green (the driver's fault).
    void give_back_locked(Done* done) {
        for (Pending& pending : queue_) {
            uint64_t frames =
                direction_ == Direction::output
                    ? std::clamp(played_, pending.first, pending.first + pending.frames) -
                          pending.first
                    : pending.filled;
            done->emplace_back(std::move(pending.finished), static_cast<DWORD>(frames * block_));
        }
        queue_.clear();
    }

    // The device stopped: what it had was played (or lost), and it starts again with the
    // next frames. A stop with frames still to write is an underrun.
    void recover_playback_locked() {
        played_ = written_;
        running_ = false;
        if (written_ < next_first_) xrun_locked();
        int rc = snd_pcm_prepare(pcm_);
        if (rc < 0) went_away_locked(rc);
    }

    void update_played_locked() {
        if (gone_ || written_ == played_) return;
        snd_pcm_sframes_t delay = 0;
        int rc = snd_pcm_delay(pcm_, &delay);
        if (rc == -EPIPE || rc == -ESTRPIPE) return recover_playback_locked();
        if (rc < 0) return went_away_locked(rc);
        uint64_t waiting = std::min<uint64_t>(delay > 0 ? delay : 0, written_);
        // No faster than real time since the device started: the pulse plugin answers a
        // delay of 0 for a while after a restart, which would count a buffer as played when
        // it was written.
        uint64_t since_start = (kernel::clock_now_ms() - run_started_ms_) * rate_ / 1000;
        played_ = std::max(played_, std::min(written_ - waiting, run_first_ + since_start));
    }

    void play_locked(Done* done) {
        if (!gone_) {
            snd_pcm_state_t state = snd_pcm_state(pcm_);
            if (state == SND_PCM_STATE_XRUN || state == SND_PCM_STATE_SUSPENDED)
                recover_playback_locked();
            else if (state == SND_PCM_STATE_DISCONNECTED)
                went_away_locked(-ENODEV);
        }
        for (auto it = queue_.begin(); !gone_ && written_ < next_first_ && it != queue_.end();) {
            if (it->first + it->frames <= written_) {
                ++it;
                continue;
            }
            uint64_t offset = written_ - it->first;
            snd_pcm_sframes_t n =
                write_locked(it->data + offset * block_, it->first + it->frames - written_);
            if (n == -EAGAIN || n == 0) break;
            if (n == -EPIPE || n == -ESTRPIPE) {
                recover_playback_locked();
                continue;
            }
            if (n < 0) {
                went_away_locked(static_cast<int>(n));
                break;
            }
            if (!running_) {
                run_started_ms_ = kernel::clock_now_ms();
                run_first_ = written_;
            }
            written_ += static_cast<uint64_t>(n);
            running_ = true;
        }
        update_played_locked();
        if (gone_) return give_back_locked(done);
        while (!queue_.empty() && queue_.front().first + queue_.front().frames <= played_) {
            done->emplace_back(std::move(queue_.front().finished), queue_.front().bytes);
            queue_.pop_front();
        }
        // Everything played: the device is stopped, so that the next write starts it again
        // with a delay that counts from that write. A plugin left running through a pause
        // (the pulse plugin does not stop when it runs dry) reported the next buffer's
        // first 100 ms as played at once.
        if (running_ && queue_.empty() && played_ == written_) {
            snd_pcm_drop(pcm_);
            int rc = snd_pcm_prepare(pcm_);
            if (rc < 0) went_away_locked(rc);
            running_ = false;
        }
    }

    // Writes frames at their volume: full volume, and samples the volume cannot scale
    // (mu-law, A-law), go as they are.
    snd_pcm_sframes_t write_locked(const BYTE* frames, uint64_t count) {
        if (volume_ == kFullVolume || !mmcommon::is_linear_pcm(format_))
            return snd_pcm_writei(pcm_, frames, count);
        count = std::min<uint64_t>(count, kScaledFrames);
        scratch_.assign(frames, frames + count * block_);
        const WORD bytes = format_.bits_per_sample / 8;
        const DWORD gains[2] = {volume_ & 0xFFFF, volume_ >> 16};
        for (uint64_t f = 0; f < count; ++f)
            for (WORD c = 0; c < format_.channels; ++c) {
                BYTE* at = scratch_.data() + f * block_ + c * bytes;
                int64_t sample = mmcommon::read_sample(at, format_.bits_per_sample);
                mmcommon::write_sample(at, format_.bits_per_sample,
                                       static_cast<int32_t>(sample * gains[c % 2] / 0xFFFF));
            }
        return snd_pcm_writei(pcm_, scratch_.data(), count);
    }

    void record_locked(Done* done) {
        if (gone_) return give_back_locked(done);
        if (!started_) return;
        if (snd_pcm_state(pcm_) == SND_PCM_STATE_XRUN) {
            xrun_locked();
            int rc = snd_pcm_prepare(pcm_);
            if (rc >= 0) rc = snd_pcm_start(pcm_);
            if (rc < 0) went_away_locked(rc);
            return;
        }
        for (;;) {
            BYTE* to;
            uint64_t frames;
            if (queue_.empty()) {
                // Nothing to fill: what the device recorded is let go, as no buffer
                // asked for it.
                scratch_.resize(std::max<size_t>(scratch_.size(), 4096 * block_));
                to = scratch_.data();
                frames = scratch_.size() / block_;
            } else {
                Pending& head = queue_.front();
                if (head.filled == head.frames) {
                    done->emplace_back(std::move(head.finished),
                                       static_cast<DWORD>(head.frames * block_));
                    queue_.pop_front();
                    continue;
                }
                to = head.data + head.filled * block_;
                frames = head.frames - head.filled;
            }
            snd_pcm_sframes_t n = snd_pcm_readi(pcm_, to, frames);
            if (n == -EAGAIN || n == 0) break;
            if (n == -EPIPE || n == -ESTRPIPE) break;  // recovered on the next pass
            if (n < 0) {
                went_away_locked(static_cast<int>(n));
                return give_back_locked(done);
            }
            if (queue_.empty()) continue;
            queue_.front().filled += static_cast<uint64_t>(n);
            played_ += static_cast<uint64_t>(n);
        }
    }

    snd_pcm_t* const pcm_;
    const Direction direction_;
    const WaveFormat format_;
    const DWORD block_;
    const DWORD rate_;
    const std::string device_;
    StreamEvents& events_;

    std::mutex delivery_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Pending> queue_;
    uint64_t next_first_ = 0;      // output: the frame the next submitted buffer starts at
    uint64_t written_ = 0;         // output: frames handed to the device since the last reset
    uint64_t played_ = 0;          // frames played (output) or recorded into buffers (input)
    DWORD volume_ = kFullVolume;   // output: left in the low word, right in the high word
    bool started_ = false;         // input: capturing
    bool running_ = false;         // output: frames written since the device was stopped
    uint64_t run_started_ms_ = 0;  // output: when the device started, and at which frame
    uint64_t run_first_ = 0;
    unsigned xruns_ = 0;  // underruns (output) or overruns (input) recovered from
    bool gone_ = false;
    bool quit_ = false;
    std::vector<BYTE> scratch_;
    std::thread thread_;  // last: it starts on a stream that is whole
};

}  // namespace

std::unique_ptr<WaveStream> make_stream(snd_pcm_t* pcm, Direction direction,
                                        const WaveFormat& format, std::string device,
                                        StreamEvents& events) {
    return std::make_unique<AlsaStream>(pcm, direction, format, std::move(device), events);
}

}  // namespace mmdrv::alsa
