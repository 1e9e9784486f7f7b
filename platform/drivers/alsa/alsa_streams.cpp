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
// Calls on the device are made by the stream's thread alone, and never with a lock held:
// a plugin may not come back from one (the pulse plugin over a frozen server waits for
// ever), and the caller's calls on the stream (submit, reset, position, its end) must still
// answer. The device plays a copy of the caller's frames and records into one, so that a
// buffer handed back by reset() is never touched again. A stream that ends while its thread
// is inside a call older than kAnswerMs leaves the thread to finish alone (the state it
// uses is shared with it), and the device is said to have stopped answering.
//
// Locks: delivery_ is held while a pass of the thread, reset() or stop() hands buffers
// back, so that they come back in order; mutex_ guards the state and is never held while a
// callback runs (a callback may submit the next buffer) or a call on the device is made.
#include "platform/drivers/alsa/alsa_streams.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "platform/common/g711.h"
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
// Frames written or read in one pass at most: the device's whole buffer.
constexpr uint64_t kPassUs = kBufferUs;

// What one pass of the stream's thread does on the device, planned under the stream's lock
// and done without it (a call into a plugin may not come back), with what came of it.
struct Pass {
    uint64_t generation = 0;  // the stream's when planned: a reset or stop makes it stale
    bool gone = false;        // the device has gone: nothing is asked of it, buffers go back
    bool drop = false;        // stop the device and prepare it again (reset, stop, idle)
    bool start = false;       // input: start capturing
    bool capture = false;     // input: read what the device recorded
    uint64_t frames = 0;      // output: frames in the scratch buffer to write
    bool ask_delay = false;   // output: ask the device's delay after writing
    // What came of it.
    bool recovered = false;  // the device had stopped (underrun, overrun) and was prepared
    uint64_t moved = 0;      // frames written or read
    snd_pcm_sframes_t delay = 0;
    bool delay_known = false;
    int error = 0;  // an answer that says the device has gone
};

// Everything the stream's thread uses, shared with it: a thread that is still inside a
// call when its stream ends is left to finish alone, and finds all it uses alive.
class StreamCore {
  public:
    using Finished = WaveStream::Finished;

    StreamCore(snd_pcm_t* pcm, Direction direction, const WaveFormat& format, std::string device,
               StreamEvents& events)
        : pcm_(pcm),
          direction_(direction),
          format_(format),
          block_(format.block_align),
          rate_(format.samples_per_sec),
          device_(std::move(device)),
          events_(events) {
        scratch_.resize(std::max<uint64_t>(1, uint64_t{rate_} * kPassUs / 1000000) * block_);
    }

    void submit(BYTE* data, DWORD bytes, Finished finished) {
        {
            std::lock_guard lock(mutex_);
            Pending pending{data, bytes, std::move(finished), next_first_, bytes / block_, 0};
            next_first_ += pending.frames;
            queue_.push_back(std::move(pending));
        }
        wake_.notify_all();
    }

    void start() {
        {
            std::lock_guard lock(mutex_);
            if (started_ || gone_) return;
            started_ = true;
            start_pending_ = true;
        }
        wake_.notify_all();
    }

    // Capture pauses; the buffer being filled comes back with what it holds.
    void stop() {
        std::lock_guard delivery(delivery_);
        std::unique_lock lock(mutex_);
        if (!started_) return;
        started_ = false;
        start_pending_ = false;
        drop_pending_ = true;
        ++generation_;
        wake_.notify_all();
        if (queue_.empty()) return;
        Pending head = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        head.finished(static_cast<DWORD>(head.filled * block_));
    }

    // Every buffer comes back at once; the device is stopped by the thread's next pass.
    void reset() {
        std::lock_guard delivery(delivery_);
        std::unique_lock lock(mutex_);
        Done done;
        give_back_locked(&done);
        written_ = played_ = next_first_ = 0;
        started_ = start_pending_ = running_ = false;
        drop_pending_ = true;
        ++generation_;
        wake_.notify_all();
        lock.unlock();
        for (auto& [finished, bytes] : done) finished(bytes);
    }

    uint64_t position_bytes() {
        std::lock_guard lock(mutex_);
        return played_ * block_;
    }

    DWORD volume() const { return volume_.load(); }
    void set_volume(DWORD volume) { volume_.store(volume); }

    // Ends the thread. Returns false when it is inside a call that has not come back
    // within kAnswerMs: it is then left alone, and closes the device if the call ever
    // returns.
    bool end(std::thread& thread) {
        std::unique_lock lock(mutex_);
        quit_ = true;
        wake_.notify_all();
        while (!exited_) {
            if (in_call_ && kernel::clock_now_ms() - call_started_ms_ >= kAnswerMs) {
                orphaned_ = true;
                lock.unlock();
                thread.detach();
                return false;
            }
            ended_.wait_for(lock, std::chrono::milliseconds(20));
        }
        lock.unlock();
        thread.join();
        return true;
    }

    snd_pcm_t* pcm() const { return pcm_; }

    // Said when the stream ends, on the thread that ends it.
    void tell_xruns() {
        std::lock_guard lock(mutex_);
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
            Pass pass;
            {
                std::unique_lock lock(mutex_);
                if (quit_) return exit_locked();
                bool planned = direction_ == Direction::output ? plan_output_locked(&pass)
                                                               : plan_input_locked(&pass);
                if (!planned) {
                    bool idle = queue_.empty() || (direction_ == Direction::input && !started_);
                    wake_.wait_for(lock, idle ? kIdleTick : kTick);
                    continue;
                }
                in_call_ = true;
                call_started_ms_ = kernel::clock_now_ms();
            }
            if (direction_ == Direction::output)
                do_output(&pass);
            else
                do_input(&pass);
            {
                std::lock_guard delivery(delivery_);
                Done done;
                {
                    std::lock_guard lock(mutex_);
                    in_call_ = false;
                    if (quit_) return exit_locked();
                    if (direction_ == Direction::output)
                        apply_output_locked(pass, &done);
                    else
                        apply_input_locked(pass, &done);
                }
                for (auto& [finished, bytes] : done) finished(bytes);
            }
            std::unique_lock lock(mutex_);
            if (quit_) return exit_locked();
            bool idle = queue_.empty() || (direction_ == Direction::input && !started_);
            if (!drop_pending_ && !start_pending_) wake_.wait_for(lock, idle ? kIdleTick : kTick);
        }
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

    void exit_locked() {
        exited_ = true;
        ended_.notify_all();
        // Nobody waits any more for a call that came back too late: the device is closed
        // here, on the thread that used it.
        if (orphaned_) snd_pcm_close(pcm_);
    }

    void went_away_locked(int error) {
        if (gone_) return;
        gone_ = true;
        events_.device_gone(device_, error);
    }

    void xrun_locked() {
        ++xruns_;
        events_.xrun(direction_);
    }

    // What is queued comes back with what was done of it.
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

    // ---- Output ----------------------------------------------------------------------

    // The next frames to write go to the scratch buffer at the stream's volume (the
    // device plays a copy: the caller's buffer may go back at any time through reset).
    bool plan_output_locked(Pass* pass) {
        pass->generation = generation_;
        if (gone_) return pass->gone = !queue_.empty();
        if (drop_pending_) {
            drop_pending_ = false;
            pass->drop = true;
            return true;
        }
        uint64_t room = scratch_.size() / block_;
        for (const Pending& p : queue_) {
            if (pass->frames == room) break;
            if (p.first + p.frames <= written_) continue;
            uint64_t from = std::max(written_, p.first) - p.first;
            uint64_t count = std::min(room - pass->frames, p.frames - from);
            std::copy_n(p.data + from * block_, count * block_,
                        scratch_.data() + pass->frames * block_);
            pass->frames += count;
        }
        scale_locked(pass->frames);
        pass->ask_delay = written_ + pass->frames > played_;
        return pass->frames > 0 || pass->ask_delay;
    }

    // µ-law and A-law samples are decoded, scaled as 16-bit ones and coded again.
    void scale_locked(uint64_t frames) {
        const DWORD volume = volume_.load();
        if (volume == kFullVolume) return;
        const DWORD gains[2] = {volume & 0xFFFF, volume >> 16};
        if (format_.tag == WAVE_FORMAT_MULAW || format_.tag == WAVE_FORMAT_ALAW) {
            const bool mulaw = format_.tag == WAVE_FORMAT_MULAW;
            for (uint64_t i = 0; i < frames * format_.channels; ++i) {
                BYTE& code = scratch_[i];
                const int32_t sample =
                    mulaw ? mmcommon::mulaw_sample(code) : mmcommon::alaw_sample(code);
                const auto scaled = static_cast<int16_t>(
                    sample * int32_t(gains[(i % format_.channels) % 2]) / 0xFFFF);
                code = mulaw ? mmcommon::mulaw_of(scaled) : mmcommon::alaw_of(scaled);
            }
            return;
        }
        if (!mmcommon::is_linear_pcm(format_)) return;
        const WORD bytes = format_.bits_per_sample / 8;
        for (uint64_t f = 0; f < frames; ++f)
            for (WORD c = 0; c < format_.channels; ++c) {
                BYTE* at = scratch_.data() + f * block_ + c * bytes;
                int64_t sample = mmcommon::read_sample(at, format_.bits_per_sample);
                mmcommon::write_sample(at, format_.bits_per_sample,
                                       static_cast<int32_t>(sample * gains[c % 2] / 0xFFFF));
            }
    }

    // On the device, without the lock.
    void do_output(Pass* pass) {
        if (pass->gone) return;
        if (pass->drop) {
            snd_pcm_drop(pcm_);
            int rc = snd_pcm_prepare(pcm_);
            if (rc < 0) pass->error = rc;
            return;
        }
        auto recover = [&] {
            pass->recovered = true;
            int rc = snd_pcm_prepare(pcm_);
            if (rc < 0) pass->error = rc;
        };
        snd_pcm_state_t state = snd_pcm_state(pcm_);
        if (state == SND_PCM_STATE_XRUN || state == SND_PCM_STATE_SUSPENDED)
            recover();
        else if (state == SND_PCM_STATE_DISCONNECTED)
            pass->error = -ENODEV;
        while (!pass->error && pass->moved < pass->frames) {
            snd_pcm_sframes_t n = snd_pcm_writei(pcm_, scratch_.data() + pass->moved * block_,
                                                 pass->frames - pass->moved);
            if (n == -EAGAIN || n == 0) break;
            if (n == -EPIPE || n == -ESTRPIPE) {
                if (pass->recovered || pass->moved > 0) break;  // once a pass
                recover();
                continue;
            }
            if (n < 0) {
                pass->error = static_cast<int>(n);
                break;
            }
            pass->moved += static_cast<uint64_t>(n);
        }
        // A device that was stopped and prepared again has played all it had (and has no
        // delay to tell until it starts).
        if (pass->error || !pass->ask_delay || (pass->recovered && pass->moved == 0)) return;
        int rc = snd_pcm_delay(pcm_, &pass->delay);
        if (rc == -EPIPE || rc == -ESTRPIPE) {
            if (!pass->recovered && pass->moved == 0) recover();
        } else if (rc < 0) {
            pass->error = rc;
        } else {
            pass->delay_known = true;
        }
    }

    void apply_output_locked(const Pass& pass, Done* done) {
        if (pass.error) went_away_locked(pass.error);
        if (gone_) return give_back_locked(done);
        // A reset or a stop came meanwhile: what was written belongs to before it.
        if (pass.generation != generation_ || pass.drop) {
            if (pass.drop) running_ = false;
            return;
        }
        // The device had stopped: what it had was played (or lost), and it starts again
        // with the next frames. A stop with frames still to write is an underrun.
        if (pass.recovered) {
            played_ = written_;
            running_ = false;
            if (written_ < next_first_) xrun_locked();
        }
        if (pass.moved > 0) {
            if (!running_) {
                run_started_ms_ = kernel::clock_now_ms();
                run_first_ = written_;
            }
            written_ += pass.moved;
            running_ = true;
        }
        if (pass.delay_known && written_ > played_) {
            uint64_t waiting = std::min<uint64_t>(pass.delay > 0 ? pass.delay : 0, written_);
            // No faster than real time since the device started: the pulse plugin answers
            // a delay of 0 for a while after a restart, which would count a buffer as
            // played when it was written.
            uint64_t since_start = (kernel::clock_now_ms() - run_started_ms_) * rate_ / 1000;
            played_ = std::max(played_, std::min(written_ - waiting, run_first_ + since_start));
        }
        while (!queue_.empty() && queue_.front().first + queue_.front().frames <= played_) {
            done->emplace_back(std::move(queue_.front().finished), queue_.front().bytes);
            queue_.pop_front();
        }
        // Everything played: the device is stopped, so that the next write starts it again
        // with a delay that counts from that write. A plugin left running through a pause
        // (the pulse plugin does not stop when it runs dry) reported the next buffer's
        // first 100 ms as played at once.
        if (running_ && queue_.empty() && played_ == written_) drop_pending_ = true;
    }

    // ---- Input -----------------------------------------------------------------------

    bool plan_input_locked(Pass* pass) {
        pass->generation = generation_;
        if (gone_) return pass->gone = !queue_.empty();
        pass->drop = std::exchange(drop_pending_, false);
        pass->start = started_ && std::exchange(start_pending_, false);
        pass->capture = started_ && !pass->start;
        return pass->drop || pass->start || pass->capture;
    }

    void do_input(Pass* pass) {
        if (pass->gone) return;
        if (pass->drop) {
            snd_pcm_drop(pcm_);
            int rc = snd_pcm_prepare(pcm_);
            if (rc < 0) pass->error = rc;
        }
        if (pass->error) return;
        if (pass->start) {
            int rc = snd_pcm_start(pcm_);
            if (rc < 0) pass->error = rc;
            return;
        }
        if (!pass->capture) return;
        if (snd_pcm_state(pcm_) == SND_PCM_STATE_XRUN) {
            pass->recovered = true;
            int rc = snd_pcm_prepare(pcm_);
            if (rc >= 0) rc = snd_pcm_start(pcm_);
            if (rc < 0) pass->error = rc;
            return;
        }
        const uint64_t room = scratch_.size() / block_;
        while (pass->moved < room) {
            snd_pcm_sframes_t n =
                snd_pcm_readi(pcm_, scratch_.data() + pass->moved * block_, room - pass->moved);
            if (n == -EAGAIN || n == 0) break;
            if (n == -EPIPE || n == -ESTRPIPE) break;  // recovered on the next pass
            if (n < 0) {
                pass->error = static_cast<int>(n);
                break;
            }
            pass->moved += static_cast<uint64_t>(n);
        }
    }

    // What the device recorded fills the queued buffers in order; what it recorded while
    // no buffer asked for it is let go.
    void apply_input_locked(const Pass& pass, Done* done) {
        if (pass.recovered) xrun_locked();
        uint64_t at = 0;
        if (pass.generation == generation_ && !gone_)
            while (at < pass.moved && !queue_.empty()) {
                Pending& head = queue_.front();
                uint64_t count = std::min(pass.moved - at, head.frames - head.filled);
                std::copy_n(scratch_.data() + at * block_, count * block_,
                            head.data + head.filled * block_);
                head.filled += count;
                played_ += count;
                at += count;
                if (head.filled < head.frames) break;
                done->emplace_back(std::move(head.finished),
                                   static_cast<DWORD>(head.frames * block_));
                queue_.pop_front();
            }
        // An empty buffer asks for nothing: it comes back as soon as it is at the head.
        while (!queue_.empty() && queue_.front().frames == 0 && started_) {
            done->emplace_back(std::move(queue_.front().finished), 0);
            queue_.pop_front();
        }
        if (pass.error) went_away_locked(pass.error);
        if (gone_) give_back_locked(done);
    }

    snd_pcm_t* const pcm_;
    const Direction direction_;
    const WaveFormat format_;
    const DWORD block_;
    const DWORD rate_;
    const std::string device_;
    StreamEvents& events_;

    std::mutex delivery_;  // held while buffers are handed back, so that they come in order
    std::mutex mutex_;     // the state below; never held while a callback or a call runs
    std::condition_variable wake_, ended_;
    std::deque<Pending> queue_;
    uint64_t generation_ = 0;  // counts resets and stops
    uint64_t next_first_ = 0;  // output: the frame the next submitted buffer starts at
    uint64_t written_ = 0;     // output: frames handed to the device since the last reset
    uint64_t played_ = 0;      // frames played (output) or recorded into buffers (input)
    std::atomic<DWORD> volume_{kFullVolume};  // output: left in the low word, right high
    bool started_ = false;                    // input: capturing
    bool start_pending_ = false;              // input: the device is still to be started
    bool drop_pending_ = false;               // the device is still to be stopped
    bool running_ = false;                    // output: frames written since the device was stopped
    uint64_t run_started_ms_ = 0;             // output: when the device started, and at which frame
    uint64_t run_first_ = 0;
    unsigned xruns_ = 0;  // underruns (output) or overruns (input) recovered from
    bool gone_ = false;
    bool in_call_ = false;  // the thread is on the device, since call_started_ms_
    uint64_t call_started_ms_ = 0;
    bool quit_ = false, exited_ = false, orphaned_ = false;
    std::vector<BYTE> scratch_;  // the thread's own: what a pass writes or reads
};

class AlsaStream final : public WaveStream {
  public:
    AlsaStream(snd_pcm_t* pcm, Direction direction, const WaveFormat& format, std::string device,
               StreamEvents& events, std::function<void()> stalled)
        : core_(std::make_shared<StreamCore>(pcm, direction, format, device, events)),
          direction_(direction),
          stalled_(std::move(stalled)),
          thread_([core = core_] { core->run(); }) {}

    // Buffers still queued are the caller's again without a callback: none runs once the
    // stream is gone. A device that stopped answering is left to close alone.
    ~AlsaStream() override {
        bool ended = core_->end(thread_);
        core_->tell_xruns();
        if (!ended || !call_bounded([pcm = core_->pcm()] {
                snd_pcm_drop(pcm);
                snd_pcm_close(pcm);
            }))
            stalled_();
    }

    void submit(BYTE* data, DWORD bytes, Finished finished) override {
        core_->submit(data, bytes, std::move(finished));
    }
    void start() override {
        if (direction_ == Direction::input) core_->start();
    }
    void stop() override {
        if (direction_ == Direction::input) core_->stop();
    }
    void reset() override { core_->reset(); }
    uint64_t position_bytes() override { return core_->position_bytes(); }

    // An ALSA PCM has no volume of its own (the card's mixer has the levels): a stream's
    // volume scales the samples it writes, as the softvol plugin would.
    MMRESULT get_volume(DWORD* volume) override {
        if (direction_ != Direction::output) return MMSYSERR_NOTSUPPORTED;
        *volume = core_->volume();
        return MMSYSERR_NOERROR;
    }
    MMRESULT set_volume(DWORD volume) override {
        if (direction_ != Direction::output) return MMSYSERR_NOTSUPPORTED;
        core_->set_volume(volume);
        return MMSYSERR_NOERROR;
    }

  private:
    std::shared_ptr<StreamCore> core_;
    const Direction direction_;
    std::function<void()> stalled_;
    std::thread thread_;  // last: it starts on a stream that is whole
};

}  // namespace

std::unique_ptr<WaveStream> make_stream(snd_pcm_t* pcm, Direction direction,
                                        const WaveFormat& format, std::string device,
                                        StreamEvents& events, std::function<void()> stalled) {
    return std::make_unique<AlsaStream>(pcm, direction, format, std::move(device), events,
                                        std::move(stalled));
}

}  // namespace mmdrv::alsa
