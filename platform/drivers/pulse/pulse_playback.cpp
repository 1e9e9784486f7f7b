// Playback on the sound server.
//
// What the server does, and how this stream lives with it (PulseAudio 16.1):
// - a buffer shorter than the pre-buffer never starts without a drain or a trigger, and after
//   an underrun the pre-buffer holds the stream again: so each run of queued buffers is
//   written to a fresh server stream and drained as soon as all of it has been written;
// - a sink that has had no stream renders ahead at its idle latency (some 50 ms), and a
//   sink without rewinds makes a new stream wait for that: so the stream of the next run
//   is connected when the previous run ends (the first one at the first write: most
//   handles are never written), and is idle until it is written;
// - the server acknowledges only the latest drain of a stream, and does so shortly before
//   the end is heard; the stream time is not clamped to what was written and can stop just
//   short of the end: so a buffer is done when the clamped stream time reaches its end, or
//   when a drain that covers it has played out (PlaybackTimeline);
// - the automatic timing updates slow down to 1.5 s: so a short timer asks for an update
//   at every tick and compares the stream time with each buffer's end; a tick reads the
//   answer to the previous tick's request, so near a buffer's end the ticks come closer
//   (PipeWire acknowledges no drain before the end, and its stream time moves one
//   quantum, some 5 ms, at a time: with 5 ms ticks a buffer was done some 10 ms late);
// - libpulse's interpolated stream time runs on while a stream waits idle for data (after
//   the open, after a run) and while the server is frozen, so a buffer written after a
//   pause was taken as heard at once and its stream torn down after some 20 ms of sound:
//   so the stream time is the one of the server's last timing answer, never interpolated.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/common/g711.h"
#include "platform/drivers/pulse/pulse_info.h"
#include "platform/drivers/pulse/pulse_keepers.h"
#include "platform/drivers/pulse/pulse_streams.h"
#include "platform/drivers/pulse/pulse_timeline.h"
#include "platform/kernel/clock.h"

namespace mmdrv::pulse {

namespace {

constexpr uint64_t kTickMs = 5;
// When a buffer should be done within kNearDoneMs, the ticks come every kNearDoneTickMs.
constexpr uint64_t kNearDoneMs = 15;
constexpr uint64_t kNearDoneTickMs = 1;
// A timing request unanswered this long while buffers play: the server has stopped.
constexpr int kTimingAnswerLimitMs = 5000;

class PlaybackStream final : public WaveStream {
  public:
    PlaybackStream(Server& server, SinkKeepers& keepers, std::string sink,
                   const ServerFormat& format, const SinkState& sink_state)
        : server_(server),
          keepers_(keepers),
          sink_(std::move(sink)),
          format_(format),
          flat_volume_(sink_state.flat_volume),
          on_sink_map_(pa_channel_map_equal(&sink_state.map, &format.map) != 0),
          sent_sample_(sent_sample_of(format.sample_spec)),
          timeline_(static_cast<double>(pa_bytes_per_second(&format.sample_spec))) {}

    ~PlaybackStream() override {
        cancel_timer();
        // The desktop keeps an application's last stream volume for its next streams
        // (WirePlumber's restore-stream, PulseAudio's module-stream-restore): the wave test
        // turned this handle down for a tone, and a stream of other channels than the sink
        // keeps the kept volume remapped (a mono stream makes a stereo balance one value).
        // What it keeps for mmtest must be what it kept before, so once the handle's streams
        // are gone the sink keeper puts that back. A stream of a handle whose volume was set
        // is first settled on the handle's volume, the next run's first: it was connected
        // with the tone's volume, and WirePlumber, seeing that after the put-back, kept it.
        Server::Lock lock(server_);
        std::swap(stream_, next_stream_);
        settle_before_close_locked();
        disconnect_locked();
        stream_ = std::exchange(next_stream_, nullptr);
        settle_before_close_locked();
        disconnect_locked();
        // A stream given a volume at the connect changes nothing kept (flat volumes: see
        // new_stream_locked); a put-back then on a quiet sink would only lose a step, as what
        // PulseAudio keeps under flat volumes is a ratio to the sink's volume (a second sink
        // at 32768/32769 took the kept 32768 of a 40000 channel to 32767).
        if (volume_set_ ||
            (played_ && !unset_volume_given_ &&
             keepers_.changes_kept_volume(true, sink_, format_.sample_spec.channels)))
            keepers_.put_back_kept_volume(true, sink_);
    }

    void submit(BYTE* data, DWORD bytes, Finished finished) override {
        {
            Server::Lock lock(server_);
            if (!ready_locked()) {
                // No stream: the buffer cannot be heard; the next tick gives it back.
                unplayable_.push_back(std::move(finished));
            } else {
                timeline_.add(bytes, kernel::clock_now_ms());
                finished_.push_back(std::move(finished));
                unwritten_.push_back({data, bytes});
                write_locked();
            }
        }
        ensure_timer();
    }

    void reset() override {
        cancel_timer();
        std::vector<std::pair<Finished, DWORD>> abandoned;
        {
            Server::Lock lock(server_);
            uint64_t heard = heard_bytes_locked();
            std::vector<uint32_t> played = timeline_.take_all(heard);
            timeline_.reset();
            // Buffers that found no stream came before the current run.
            for (auto& f : unplayable_) abandoned.emplace_back(std::move(f), 0);
            for (size_t i = 0; i < finished_.size(); ++i)
                abandoned.emplace_back(std::move(finished_[i]), i < played.size() ? played[i] : 0);
            finished_.clear();
            unplayable_.clear();
            replace_stream_locked();
        }
        for (auto& [finished, played] : abandoned) finished(played);
    }

    uint64_t position_bytes() override {
        Server::Lock lock(server_);
        return timeline_.position(heard_bytes_locked());
    }

    MMRESULT get_volume(DWORD* volume) override {
        Server::Lock lock(server_);
        // Until the handle has played there is no server stream: its volume is its own.
        if (stream_ && ready_locked()) {
            // The stream's volume is the server's to report (pactl may have changed it); the
            // next run starts at it. ready_locked() has made the server settle on ours first.
            pa_cvolume server_volume;
            if (!read_volume_locked(&server_volume)) return MMSYSERR_ERROR;
            *volume = from_stream_cvolume(relative_to_sink_locked(server_volume));
            volume_ = *volume;
            note_answered(*volume, server_volume);
            return MMSYSERR_NOERROR;
        }
        // Under flat volumes a volume set is absolute: a handle nobody set answers what its
        // stream will be given there, the keeper's volume, so that a caller who puts back
        // what it read leaves the sink where it was (the 100% of the handle's own state,
        // put back after a tone, raised the sink to 100%, where it stayed). Elsewhere a
        // volume set is the stream's own and the close puts back what the desktop keeps,
        // and nothing waits for the session manager, which puts its volume on a new stream
        // some milliseconds after it appears (PipeWire).
        pa_cvolume unset;
        if (!volume_set_ && flat_unset_volume_locked(&unset)) {
            *volume = from_stream_cvolume(relative_to_sink_locked(unset));
            note_answered(*volume, unset);
            return MMSYSERR_NOERROR;
        }
        *volume = volume_;
        return MMSYSERR_NOERROR;
    }

    MMRESULT set_volume(DWORD volume) override {
        Server::Lock lock(server_);
        volume_ = volume;
        volume_set_ = true;
        // A handle turned to a volume is about to play (the wave test's tone): its stream
        // connects now, with this volume, so that it is linked when the write comes. Created
        // at the write, PipeWire linked it inside the timed second, at times 300 to 500 ms
        // late.
        if (!ready_locked()) return MMSYSERR_NOERROR;  // applied when a stream connects
        return write_volume_locked(handle_cvolume()) ? MMSYSERR_NOERROR : MMSYSERR_ERROR;
    }

  private:
    struct Unwritten {
        const BYTE* data;
        DWORD bytes;
    };
    // One drain request; the server acknowledges only the latest of a stream.
    struct Drain {
        PlaybackStream* self;
        uint64_t covered;  // bytes of the run written when it was asked for
        pa_operation* op;
    };

    static void on_success(pa_context*, int, void* userdata) {
        static_cast<Server*>(userdata)->signal();
    }
    static void on_stream_state(pa_stream*, void* userdata) {
        static_cast<Server*>(userdata)->signal();
    }
    // Main loop thread, lock held.
    static void on_writable(pa_stream*, size_t, void* userdata) {
        auto* self = static_cast<PlaybackStream*>(userdata);
        self->write_locked();
    }
    static void on_drained(pa_stream*, int success, void* userdata) {
        auto* drain = static_cast<Drain*>(userdata);
        PlaybackStream* self = drain->self;
        if (!success) return;
        self->timeline_.drained(drain->covered, self->heard_bytes_locked(), kernel::clock_now_ms());
    }

    // Server lock held. A stream connecting to the sink, not waited for; nullptr when the
    // server refuses at once.
    pa_stream* new_stream_locked() {
        pa_stream* stream =
            pa_stream_new(server_.context(), "mmtest playback", &sent_sample_, &format_.map);
        if (!stream) return nullptr;
        pa_stream_set_state_callback(stream, on_stream_state, &server_);
        pa_stream_set_write_callback(stream, on_writable, this);
        // A stream whose volume nobody set carries none: with flat volumes a stream's volume
        // is the sink's, and 100% given here raised the sink to 100%; a session manager puts
        // the volume it keeps for mmtest on such a stream, and it stays as the user left it.
        // Under flat volumes one of other channels than the sink's carries its own (see
        // flat_unset_volume_locked).
        pa_cvolume cv{};
        const bool given = volume_set_ || (!on_sink_map_ && flat_unset_volume_locked(&cv));
        if (volume_set_)
            cv = handle_cvolume();
        else if (given)
            unset_volume_given_ = true;
        auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_AUTO_TIMING_UPDATE |
                                                    PA_STREAM_ADJUST_LATENCY | kStayOnDevice);
        pa_buffer_attr attr;
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(kPlaybackLatencyUsec, &sent_sample_));
        attr.prebuf = static_cast<uint32_t>(-1);
        attr.minreq = static_cast<uint32_t>(-1);
        attr.fragsize = static_cast<uint32_t>(-1);
        if (pa_stream_connect_playback(stream, sink_.c_str(), &attr, flags, given ? &cv : nullptr,
                                       nullptr) < 0) {
            pa_stream_set_state_callback(stream, nullptr, nullptr);
            pa_stream_set_write_callback(stream, nullptr, nullptr);
            pa_stream_unref(stream);
            return nullptr;
        }
        return stream;
    }

    // Server lock held. The handle's first stream (or one after a lost one), not waited for.
    void connect_locked() {
        stream_ = new_stream_locked();
        volume_settled_ = false;
        played_ = true;
    }

    // Server lock held. Makes sure there is a ready stream, connecting one if need be.
    bool ready_locked() {
        if (!stream_) connect_locked();
        if (!stream_) return false;
        if (pa_stream_get_state(stream_) != PA_STREAM_READY) {
            bool ready = server_.wait_until([&] {
                pa_stream_state_t s = pa_stream_get_state(stream_);
                return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s);
            });
            if (!ready || pa_stream_get_state(stream_) != PA_STREAM_READY) {
                // Refused with a working connection: the sink is gone.
                if (server_.context_ok()) server_.note_lost_device(sink_);
                disconnect_locked();
                return false;
            }
        }
        // Once per stream, also for one that was ready before it became the current one.
        if (!volume_settled_) {
            if (!stream_on_device(server_, stream_, sink_)) {
                disconnect_locked();
                return false;
            }
            const pa_buffer_attr* granted = pa_stream_get_buffer_attr(stream_);
            max_queued_ = granted ? granted->maxlength / widening() : 0;
            if (volume_set_) settle_volume_locked(handle_cvolume());
            volume_settled_ = true;
        }
        return true;
    }

    // The server volume for the handle's. A value the handle answered from a server volume
    // is put back as that volume: the stream scale is coarser than the 16-bit values near
    // full volume and finer at low ones, so the value alone may name a neighbour (under
    // flat volumes a step off moves the sink).
    // Server lock held.
    pa_cvolume handle_cvolume() {
        if (answered_ && answered_->first == volume_ &&
            answered_->second.channels == format_.sample_spec.channels)
            return answered_->second;
        pa_cvolume cv = to_stream_cvolume(volume_, format_.sample_spec.channels);
        pa_cvolume base;
        if (sink_base_locked(&base))
            for (uint8_t c = 0; c < cv.channels; ++c)
                cv.values[c] = pa_sw_volume_multiply(base.values[c], cv.values[c]);
        return cv;
    }

    // Under flat volumes a stream's volume is absolute and the sink follows the loudest of
    // its streams: a handle's volume there is a factor on the sink's volume, so that a
    // handle never plays above its sink (the wave test's tone at 0x2000, louder than a
    // quiet sink, raised it). `volume` (a server volume of the handle's stream) as that
    // factor; elsewhere as it is.
    pa_cvolume relative_to_sink_locked(const pa_cvolume& volume) {
        pa_cvolume base;
        if (volume.channels != format_.sample_spec.channels || !sink_base_locked(&base))
            return volume;
        pa_cvolume factor = volume;
        for (uint8_t c = 0; c < factor.channels; ++c)
            factor.values[c] = factor_of(factor.values[c], base.values[c]);
        return factor;
    }

    // Server lock held: with flat volumes, the sink's volume for each channel of the
    // handle's streams (a channel of the sink's own map its own; any other the sink's
    // quietest, which a stream of other channels never raises); false elsewhere or when the
    // sink cannot be read.
    bool sink_base_locked(pa_cvolume* base) {
        SinkState sink;
        if (!flat_volume_ || !read_sink(server_, sink_, &sink) || sink.volume.channels == 0)
            return false;
        const bool same_map = pa_channel_map_equal(&sink.map, &format_.map) != 0;
        pa_cvolume_set(base, format_.sample_spec.channels, pa_cvolume_min(&sink.volume));
        if (same_map) *base = sink.volume;
        return true;
    }
    // A stream's volume as a factor (PA_VOLUME_NORM is 1, at most) on its sink's.
    static pa_volume_t factor_of(pa_volume_t stream, pa_volume_t sink) {
        if (sink == PA_VOLUME_MUTED)
            return stream == PA_VOLUME_MUTED ? PA_VOLUME_MUTED : PA_VOLUME_NORM;
        return std::min(pa_sw_volume_divide(stream, sink), PA_VOLUME_NORM);
    }

    // Server lock held; waits for the server only the first time (it reads the keeper's
    // volume). Under flat volumes, the volume of a stream of this handle nobody set: the
    // keeper's, which is what the server puts on a new mmtest stream nobody set; for a
    // stream of other channels than the sink's, the keeper's quietest channel on every
    // channel. Given none, such a stream got the kept volume remapped by the server, which
    // raised the quieter channel of a 30000/40000 sink to 32767 (a 4- or 6-channel stream,
    // and the sink stayed there after the close). False elsewhere, or without a keeper.
    bool flat_unset_volume_locked(pa_cvolume* volume) {
        pa_cvolume kept;
        if (!flat_volume_ || !keepers_.kept_volume(true, sink_, &kept) || kept.channels == 0)
            return false;
        if (on_sink_map_)
            *volume = kept;
        else
            pa_cvolume_set(volume, format_.sample_spec.channels, pa_cvolume_min(&kept));
        return true;
    }
    void note_answered(DWORD volume, const pa_cvolume& server) {
        answered_ = std::make_pair(volume, server);
    }

    // Server lock held, stream ready. The volume given at the connect is not enough:
    // PipeWire ignores it, reports 0 for the first milliseconds of a stream and then the
    // volume WirePlumber stored for the application. So a volume is set on the server once
    // the stream is ready and read back until the server reports it (a few tries: a late
    // restore would be overwritten again).
    void settle_volume_locked(const pa_cvolume& wanted) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (!write_volume_locked(wanted)) return;
            pa_cvolume now;
            if (!read_volume_locked(&now)) return;
            if (now.channels == wanted.channels &&
                std::equal(now.values, now.values + now.channels, wanted.values))
                return;
        }
    }

    // Server lock held, stream ready: the stream's volume on the server, or false.
    bool read_volume_locked(pa_cvolume* volume) {
        const uint32_t index = pa_stream_get_index(stream_);
        return read_info<pa_sink_input_info>(
            server_,
            [&](auto on_info, void* read) {
                return pa_context_get_sink_input_info(server_.context(), index, on_info, read);
            },
            [&](const pa_sink_input_info& info) { *volume = info.volume; });
    }

    // Server lock held, stream ready: puts `cv` on the server's stream. The next run's
    // stream, when it is ready, gets it too, so that the handle's streams never play at
    // different volumes.
    bool write_volume_locked(const pa_cvolume& cv) {
        for (pa_stream* s : {stream_, next_stream_}) {
            if (s != stream_ && (!s || pa_stream_get_state(s) != PA_STREAM_READY)) continue;
            pa_operation* op = pa_context_set_sink_input_volume(
                server_.context(), pa_stream_get_index(s), &cv, on_success, &server_);
            if (!server_.wait_operation(op)) return false;
        }
        return true;
    }

    // Server lock held. Hands the server what fits into its queue; once all of
    // the run is there, drains it, which also starts a run shorter than the pre-buffer.
    void write_locked() {
        if (!stream_ || unwritten_.empty() || pa_stream_get_state(stream_) != PA_STREAM_READY)
            return;
        uint64_t heard = std::min(heard_bytes_locked(), server_written_);
        uint64_t queued = server_written_ - heard;
        while (!unwritten_.empty()) {
            Unwritten& u = unwritten_.front();
            uint64_t room = max_queued_ > queued ? max_queued_ - queued : 0;
            size_t n = static_cast<size_t>(std::min<uint64_t>(u.bytes, room));
            n -= n % pa_frame_size(&format_.sample_spec);
            if (n == 0) return;  // the write callback comes back for the rest
            if (!send_locked(u.data, n)) return;
            server_written_ += n;
            queued += n;
            u.data += n;
            u.bytes -= static_cast<DWORD>(n);
            if (u.bytes == 0) unwritten_.pop_front();
        }
        auto& drain = drains_.emplace_back(Drain{this, server_written_, nullptr});
        drain.op = pa_stream_drain(stream_, on_drained, &drain);
        // The next run's stream connects now, while this run plays: a new stream takes
        // PipeWire some 20 ms to link, which a write right after this run would wait for.
        // Not from the main loop thread (a run longer than the server's queue ends in the
        // write callback) under flat volumes: the stream's volume is read from the server
        // there, and libpulse aborts a wait on its own thread. It then connects when the
        // run ends (replace_stream_locked).
        if (!next_stream_ && !(flat_volume_ && pa_threaded_mainloop_in_thread(server_.loop())))
            next_stream_ = new_stream_locked();
    }

    // 8-bit samples go to the server as 16-bit ones: PipeWire 0.3.65 applied a stream's
    // volume to unsigned 8-bit samples as they were, without their offset of 0x80, so that a
    // tone at 0x2000 was heard as a step of -33 dB and no tone at all (on PulseAudio the
    // same bytes played right). µ-law and A-law bytes it scaled the same way (the µ-law
    // tone heard at -33.8 dB and 0 Hz), so they go decoded. The bytes counted stay the
    // handle's.
    static pa_sample_spec sent_sample_of(pa_sample_spec sample) {
        if (sample.format == PA_SAMPLE_U8 || sample.format == PA_SAMPLE_ULAW ||
            sample.format == PA_SAMPLE_ALAW)
            sample.format = PA_SAMPLE_S16LE;
        return sample;
    }
    uint32_t widening() const {
        return static_cast<uint32_t>(pa_frame_size(&sent_sample_) /
                                     pa_frame_size(&format_.sample_spec));
    }
    // Server lock held: writes `n` bytes of the handle's format to the stream.
    bool send_locked(const BYTE* data, size_t n) {
        if (widening() == 1)
            return pa_stream_write(stream_, data, n, nullptr, 0, PA_SEEK_RELATIVE) >= 0;
        widened_.resize(n);
        switch (format_.sample_spec.format) {
            case PA_SAMPLE_ULAW:
                for (size_t i = 0; i < n; ++i) widened_[i] = mmcommon::mulaw_sample(data[i]);
                break;
            case PA_SAMPLE_ALAW:
                for (size_t i = 0; i < n; ++i) widened_[i] = mmcommon::alaw_sample(data[i]);
                break;
            default:
                for (size_t i = 0; i < n; ++i)
                    widened_[i] = static_cast<int16_t>((static_cast<int>(data[i]) - 0x80) * 256);
        }
        // libpulse copies the data (no free callback).
        return pa_stream_write(stream_, widened_.data(), n * sizeof(int16_t), nullptr, 0,
                               PA_SEEK_RELATIVE) >= 0;
    }

    // Server lock held. Connects the next stream (unless it is already connecting) before
    // the current one goes.
    void replace_stream_locked() {
        if (!stream_) return;  // never played: nothing to replace
        pa_stream* next = next_stream_ ? std::exchange(next_stream_, nullptr) : new_stream_locked();
        disconnect_locked();
        stream_ = next;
        volume_settled_ = false;
    }

    // Server lock held; never from the main loop thread (it may wait for the server).
    void disconnect_locked() {
        if (!stream_) return;
        // Only a connected stream can be disconnected; one still connecting is waited for.
        if (pa_stream_get_state(stream_) == PA_STREAM_CREATING)
            server_.wait_until([&] { return pa_stream_get_state(stream_) != PA_STREAM_CREATING; });
        // Cancelled operations call nothing, so no drain callback outlives its record.
        for (Drain& d : drains_) {
            if (!d.op) continue;
            if (pa_operation_get_state(d.op) == PA_OPERATION_RUNNING) pa_operation_cancel(d.op);
            pa_operation_unref(d.op);
        }
        drains_.clear();
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_write_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
        // Cancelled, the timing request calls nothing: its callback holds this stream.
        drop_timing_locked();
        unwritten_.clear();
        server_written_ = 0;
    }

    // Server lock held: settles the current stream on the handle's volume when the caller
    // set one (see the destructor).
    void settle_before_close_locked() {
        if (!stream_ || !volume_set_) return;
        if (pa_stream_get_state(stream_) == PA_STREAM_CREATING)
            server_.wait_until([&] { return pa_stream_get_state(stream_) != PA_STREAM_CREATING; });
        if (pa_stream_get_state(stream_) == PA_STREAM_READY) settle_volume_locked(handle_cvolume());
    }

    // Server lock held. Whether the current stream still plays on its sink; when it does
    // not, with a working connection, the sink went away (the stream may not move, but
    // PipeWire links one to another sink all the same), which is noted.
    bool stream_kept_locked() {
        pa_stream_state_t state = pa_stream_get_state(stream_);
        if (state == PA_STREAM_READY) return stream_on_device(server_, stream_, sink_);
        if (PA_STREAM_IS_GOOD(state)) return true;
        if (server_.context_ok()) server_.note_lost_device(sink_);
        return false;
    }

    // Bytes heard in the current run, from the server's last timing answer (not clamped).
    uint64_t heard_bytes_locked() const {
        if (!stream_) return 0;
        pa_usec_t usec = 0;
        if (pa_stream_get_time(stream_, &usec) < 0) return 0;
        return pa_usec_to_bytes(usec, &format_.sample_spec);
    }

    // Server lock held. One timing request at a time: a server that does not answer gets
    // no pile of them, and one that has not answered for a while is said to be frozen
    // (its buffers are not done: nothing confirms that they were heard).
    void ask_timing_locked() {
        if (!stream_ || pa_stream_get_state(stream_) != PA_STREAM_READY) return;
        uint64_t now = kernel::clock_now_ms();
        if (timing_op_ && pa_operation_get_state(timing_op_) == PA_OPERATION_RUNNING) {
            if (!timeline_.idle() && now - timing_asked_ms_ > kTimingAnswerLimitMs)
                server_.note_no_answer("a playback's timing", kTimingAnswerLimitMs);
            return;
        }
        drop_timing_locked();
        timing_op_ = pa_stream_update_timing_info(stream_, nullptr, nullptr);
        timing_asked_ms_ = now;
    }
    void drop_timing_locked() {
        if (!timing_op_) return;
        if (pa_operation_get_state(timing_op_) == PA_OPERATION_RUNNING)
            pa_operation_cancel(timing_op_);
        pa_operation_unref(timing_op_);
        timing_op_ = nullptr;
    }

    void ensure_timer() {
        std::lock_guard<std::mutex> guard(timer_mutex_);
        if (timer_ != 0 || stopping_) return;
        timer_ = kernel::timer_schedule(kernel::clock_now_ms() + kTickMs, [this] { tick(); });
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
        std::vector<std::pair<Finished, DWORD>> done;
        {
            Server::Lock lock(server_);
            ask_timing_locked();
            for (auto& f : unplayable_) done.emplace_back(std::move(f), 0);
            unplayable_.clear();
            uint64_t heard = heard_bytes_locked();
            if (stream_ && !stream_kept_locked()) {
                // The server dropped the stream or put it on another sink: nothing more is
                // heard on this one.
                std::vector<uint32_t> played = timeline_.take_all(heard);
                for (size_t i = 0; i < finished_.size(); ++i)
                    done.emplace_back(std::move(finished_[i]), i < played.size() ? played[i] : 0);
                finished_.clear();
                disconnect_locked();
            } else {
                std::vector<uint32_t> sizes = timeline_.take_done(heard, kernel::clock_now_ms());
                for (uint32_t bytes : sizes) {
                    done.emplace_back(std::move(finished_.front()), bytes);
                    finished_.pop_front();
                }
                if (timeline_.idle() && stream_) {
                    // The run is over: the next buffer goes to a fresh stream, connected
                    // before this one goes so that the sink keeps its low latency.
                    timeline_.end_run();
                    replace_stream_locked();
                }
            }
        }
        for (auto& [finished, bytes] : done) finished(bytes);
        // The timer stays registered until the callbacks have run, so that reset() and the
        // destructor wait for them; a callback that submits finds the tick still coming.
        std::lock_guard<std::mutex> timer_guard(timer_mutex_);
        bool more;
        uint64_t next_ms = kTickMs;
        {
            Server::Lock lock(server_);
            more = !timeline_.idle() || !unplayable_.empty();
            if (timeline_.ms_to_next_done(heard_bytes_locked(), kernel::clock_now_ms()) <=
                kNearDoneMs)
                next_ms = kNearDoneTickMs;
        }
        timer_ = 0;
        if (more && !stopping_)
            timer_ = kernel::timer_schedule(kernel::clock_now_ms() + next_ms, [this] { tick(); });
    }

    Server& server_;
    SinkKeepers& keepers_;
    std::string sink_;
    ServerFormat format_;
    const bool flat_volume_;        // the sink has flat volumes
    const bool on_sink_map_;        // the handle's channels are the sink's
    pa_sample_spec sent_sample_;    // what the server's streams take (format_'s, or wider)
    std::vector<int16_t> widened_;  // 8-bit, µ-law and A-law samples as sent

    // Everything below but the timer is guarded by the server lock, which the main loop
    // also holds while it runs the stream's callbacks.
    pa_stream* stream_ = nullptr;
    pa_stream* next_stream_ = nullptr;   // the next run's, connected while this run plays
    bool volume_settled_ = false;        // the server has been given the handle's volume
    bool volume_set_ = false;            // the caller has set the handle's volume
    bool played_ = false;                // a server stream was made for the handle
    bool unset_volume_given_ = false;    // a stream nobody set was given a volume of its own
    pa_operation* timing_op_ = nullptr;  // the latest timing request
    uint64_t timing_asked_ms_ = 0;
    uint32_t max_queued_ = 0;
    uint64_t server_written_ = 0;  // bytes of the run handed to the server
    std::deque<Unwritten> unwritten_;
    std::list<Drain> drains_;  // stable addresses: the drain callbacks hold them

    PlaybackTimeline timeline_;
    std::deque<Finished> finished_;  // one per buffer of the timeline
    std::vector<Finished> unplayable_;
    DWORD volume_ = 0xFFFFFFFF;
    std::optional<std::pair<DWORD, pa_cvolume>> answered_;  // see handle_cvolume()

    std::mutex timer_mutex_;
    kernel::TimerId timer_ = 0;
    bool stopping_ = false;
};

}  // namespace

std::unique_ptr<WaveStream> make_playback_stream(Server& server, SinkKeepers& keepers,
                                                 const std::string& sink,
                                                 const ServerFormat& format,
                                                 const SinkState& sink_state) {
    return std::make_unique<PlaybackStream>(server, keepers, sink, format, sink_state);
}

}  // namespace mmdrv::pulse
