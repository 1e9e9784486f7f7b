#include "platform/drivers/pulse/pulse_keepers.h"

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>

#include "platform/drivers/pulse/pulse_info.h"

namespace mmdrv::pulse {

namespace {

std::mutex live_mutex;
std::set<SinkKeepers*>* live = nullptr;  // never freed: the exit handler may run last

void at_exit() {
    std::lock_guard<std::mutex> guard(live_mutex);
    for (SinkKeepers* k : *live) k->put_back_again();
}

}  // namespace

namespace {

void on_state(pa_stream*, void* userdata) {
    static_cast<Server*>(userdata)->signal();
}

void on_success(pa_context*, int, void* userdata) {
    static_cast<Server*>(userdata)->signal();
}

void on_timing(pa_stream*, int, void* userdata) {
    static_cast<Server*>(userdata)->signal();
}

// How far ahead the stream's sink renders, from a fresh timing answer; nothing when the
// server does not answer.
bool sink_ahead_usec(Server& server, pa_stream* stream, pa_usec_t* ahead) {
    pa_operation* op = pa_stream_update_timing_info(stream, on_timing, &server);
    if (!server.wait_operation(op)) return false;
    const pa_timing_info* timing = pa_stream_get_timing_info(stream);
    if (!timing) return false;
    *ahead = timing->sink_usec;
    return true;
}

}  // namespace

// WirePlumber sees a stream's volume change tens of milliseconds after the server answered.
constexpr auto kVolumeSeen = std::chrono::milliseconds(100);
// How long the first read of what a keeper was given waits for it to be linked.
constexpr int kReadyWaitMs = 1000;

SinkKeepers::~SinkKeepers() {
    {
        std::lock_guard<std::mutex> guard(live_mutex);
        live->erase(this);
    }
    // Nothing kept, nothing to lock: a driver that could not start has no main loop.
    if (keepers_.empty()) return;
    put_back_again();
    Server::Lock lock(server_);
    for (auto& [sink, keeper] : keepers_) {
        pa_stream* stream = keeper.stream;
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        if (pa_stream_get_state(stream) == PA_STREAM_READY) pa_stream_disconnect(stream);
        pa_stream_unref(stream);
    }
}

void SinkKeepers::keep_ready(const std::string& sink, uint8_t channels, pa_usec_t latency_usec) {
    if (keepers_.count({true, sink})) return;
    // A small stream; it is never written, so its format costs nothing. It has the sink's
    // channels and map (FIX_CHANNELS): under flat volumes a mono stream raised the quieter
    // channel of a stereo sink to the average of both.
    const pa_sample_spec silence_format{PA_SAMPLE_S16LE, 8000, channels ? channels : uint8_t{1}};
    pa_stream* stream =
        pa_stream_new(server_.context(), "mmtest keeps the sink ready", &silence_format, nullptr);
    if (!stream) return;
    keepers_[{true, sink}] = Keeper{stream, true, silence_format.channels};
    pa_stream_set_state_callback(stream, on_state, &server_);
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(latency_usec, &silence_format));
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(-1);
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_FIX_CHANNELS);
    if (pa_stream_connect_playback(stream, sink.c_str(), &attr, flags, nullptr, nullptr) < 0)
        return;
    if (!server_.wait_until([&] {
            pa_stream_state_t s = pa_stream_get_state(stream);
            return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s);
        }) ||
        pa_stream_get_state(stream) != PA_STREAM_READY)
        return;
    // A sink comes down by playing what it rendered ahead, in real time. One further ahead
    // than that can play before the deadline (a sink with rewinds: the null sink's default,
    // ALSA's timer scheduling; some 2 s ahead when idle) does not come down by waiting, so
    // it is taken as it is at once: waiting cost the full 200 ms for nothing.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    auto comes_down_in_time = [&](pa_usec_t ahead) {
        auto left = std::chrono::duration_cast<std::chrono::microseconds>(
            deadline - std::chrono::steady_clock::now());
        return left.count() > 0 && ahead - latency_usec / 2 <= static_cast<pa_usec_t>(left.count());
    };
    pa_usec_t ahead = 0;
    while (sink_ahead_usec(server_, stream, &ahead) && ahead > latency_usec / 2 &&
           comes_down_in_time(ahead)) {
        pa_threaded_mainloop_unlock(server_.loop());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        pa_threaded_mainloop_lock(server_.loop());
    }
}

void SinkKeepers::keep_source(const std::string& source, uint8_t channels) {
    if (keepers_.count({false, source})) return;
    const pa_sample_spec format{PA_SAMPLE_S16LE, 8000, channels ? channels : uint8_t{1}};
    pa_stream* stream =
        pa_stream_new(server_.context(), "mmtest keeps the kept volume", &format, nullptr);
    if (!stream) return;
    keepers_[{false, source}] = Keeper{stream, false, format.channels};
    pa_stream_set_state_callback(stream, on_state, &server_);
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_FIX_CHANNELS);
    if (pa_stream_connect_record(stream, source.c_str(), nullptr, flags) < 0) return;
    server_.wait_until([&] {
        pa_stream_state_t s = pa_stream_get_state(stream);
        return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s);
    });
}

bool SinkKeepers::read_volume(const Keeper& k, pa_cvolume* volume) {
    const uint32_t index = pa_stream_get_index(k.stream);
    pa_context* context = server_.context();
    auto take = [&](const auto& info) { *volume = info.volume; };
    if (k.sink)
        return read_info<pa_sink_input_info>(
            server_,
            [&](auto on_info, void* read) {
                return pa_context_get_sink_input_info(context, index, on_info, read);
            },
            take);
    return read_info<pa_source_output_info>(
        server_,
        [&](auto on_info, void* read) {
            return pa_context_get_source_output_info(context, index, on_info, read);
        },
        take);
}

bool SinkKeepers::write_volume(const Keeper& k, const pa_cvolume& volume) {
    uint32_t index = pa_stream_get_index(k.stream);
    pa_operation* op = k.sink ? pa_context_set_sink_input_volume(server_.context(), index, &volume,
                                                                 on_success, &server_)
                              : pa_context_set_source_output_volume(server_.context(), index,
                                                                    &volume, on_success, &server_);
    return server_.wait_operation(op);
}

bool SinkKeepers::changes_kept_volume(bool sink, const std::string& device,
                                      uint8_t channels) const {
    auto it = keepers_.find({sink, device});
    return it != keepers_.end() && it->second.channels != channels;
}

void SinkKeepers::put_back_kept_volume(bool sink, const std::string& device) {
    auto it = keepers_.find({sink, device});
    if (it == keepers_.end() || !put_back(it->second)) return;
    // Returns only once the session manager has seen it: a run that ends at once after the
    // handle's close (a stop signal) takes the keeper with it.
    pa_threaded_mainloop_unlock(server_.loop());
    std::this_thread::sleep_for(kVolumeSeen);
    pa_threaded_mainloop_lock(server_.loop());
}

bool SinkKeepers::read_kept(Keeper& k) {
    if (k.have_kept) return true;
    // A keeper connected by this open may still be linking (PipeWire takes some ms).
    server_.wait_until([&] { return pa_stream_get_state(k.stream) != PA_STREAM_CREATING; },
                       kReadyWaitMs);
    if (pa_stream_get_state(k.stream) != PA_STREAM_READY) return false;
    // PipeWire reports 0 for a new stream's first milliseconds, before the session manager
    // has put its volume on it.
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (!read_volume(k, &k.kept)) return false;
        if (pa_cvolume_max(&k.kept) != PA_VOLUME_MUTED) break;
        pa_threaded_mainloop_unlock(server_.loop());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        pa_threaded_mainloop_lock(server_.loop());
    }
    k.have_kept = true;
    return true;
}

bool SinkKeepers::kept_volume(bool sink, const std::string& device, pa_cvolume* volume) {
    auto it = keepers_.find({sink, device});
    if (it == keepers_.end() || !read_kept(it->second)) return false;
    *volume = it->second.kept;
    return true;
}

bool SinkKeepers::put_back(Keeper& k) {
    if (!read_kept(k) || pa_stream_get_state(k.stream) != PA_STREAM_READY) return false;
    k.put_back = true;
    pa_cvolume off = k.kept;
    for (uint8_t c = 0; c < off.channels; ++c)
        off.values[c] = off.values[c] > PA_VOLUME_MUTED ? off.values[c] - 1 : 1;
    if (!write_volume(k, off) || !write_volume(k, k.kept)) return false;
    // Read back until the server reports it (PipeWire answers a set before it holds it).
    pa_cvolume now;
    for (int attempt = 0; attempt < 5 && read_volume(k, &now); ++attempt) {
        if (pa_cvolume_equal(&now, &k.kept)) break;
        if (!write_volume(k, k.kept)) break;
    }
    return true;
}

// WirePlumber saves a stream's volume when it sees it, and under load it saw a closed
// handle's next stream (connected with the tone's volume) after the keeper's put-back: the
// state file then held the tone's 0x2000. So at the end of the run, once every stream has
// long gone, each keeper that put back once does it again, the last change of the run.
void SinkKeepers::put_back_again() {
    if (keepers_.empty()) return;  // nothing kept (and perhaps no main loop to lock)
    Server::Lock lock(server_);
    bool any = false;
    for (auto& [key, k] : keepers_)
        if (k.put_back) any = put_back(k) || any;
    if (!any) return;
    pa_threaded_mainloop_unlock(server_.loop());
    std::this_thread::sleep_for(kVolumeSeen);
    pa_threaded_mainloop_lock(server_.loop());
}

SinkKeepers::SinkKeepers(Server& server) : server_(server) {
    std::lock_guard<std::mutex> guard(live_mutex);
    if (!live) {
        live = new std::set<SinkKeepers*>;
        std::atexit(at_exit);
    }
    live->insert(this);
}

}  // namespace mmdrv::pulse
