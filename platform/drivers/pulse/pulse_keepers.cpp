#include "platform/drivers/pulse/pulse_keepers.h"

#include <chrono>
#include <thread>

namespace mmdrv::pulse {

namespace {

void on_state(pa_stream*, void* userdata) {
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

SinkKeepers::~SinkKeepers() {
    // Nothing kept, nothing to lock: a driver that could not start has no main loop.
    if (streams_.empty()) return;
    Server::Lock lock(server_);
    for (auto& [sink, stream] : streams_) {
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        if (pa_stream_get_state(stream) == PA_STREAM_READY) pa_stream_disconnect(stream);
        pa_stream_unref(stream);
    }
}

void SinkKeepers::keep_ready(const std::string& sink, pa_usec_t latency_usec) {
    if (streams_.count(sink)) return;
    // The smallest stream there is; it is never written, so its format costs nothing.
    const pa_sample_spec silence_format{PA_SAMPLE_S16LE, 8000, 1};
    pa_stream* stream =
        pa_stream_new(server_.context(), "mmtest keeps the sink ready", &silence_format, nullptr);
    if (!stream) return;
    streams_[sink] = stream;
    pa_stream_set_state_callback(stream, on_state, &server_);
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(latency_usec, &silence_format));
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(-1);
    if (pa_stream_connect_playback(stream, sink.c_str(), &attr, PA_STREAM_ADJUST_LATENCY, nullptr,
                                   nullptr) < 0)
        return;
    if (!server_.wait_until([&] {
            pa_stream_state_t s = pa_stream_get_state(stream);
            return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s);
        }) ||
        pa_stream_get_state(stream) != PA_STREAM_READY)
        return;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    pa_usec_t ahead = 0;
    while (sink_ahead_usec(server_, stream, &ahead) && ahead > latency_usec / 2 &&
           std::chrono::steady_clock::now() < deadline) {
        pa_threaded_mainloop_unlock(server_.loop());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        pa_threaded_mainloop_lock(server_.loop());
    }
}

}  // namespace mmdrv::pulse
