// Wave streams on the sound server: playback that reports a buffer done when it has been
// heard, and capture that fills buffers with exactly the bytes asked for.
#pragma once

#include <memory>
#include <string>

#include "platform/drivers/driver.h"
#include "platform/drivers/pulse/pulse_mapping.h"
#include "platform/drivers/pulse/pulse_server.h"

namespace mmdrv::pulse {

// Latency asked of the server for playback: small, so that a buffer is heard soon after it
// is written.
constexpr pa_usec_t kPlaybackLatencyUsec = 20 * PA_USEC_PER_MSEC;

// Streams are connected with this flag: a stream whose device goes away fails instead of
// being moved to another device, where it would pass the device's checks.
constexpr pa_stream_flags_t kStayOnDevice = PA_STREAM_DONT_MOVE;

// What the driver reads of a sink: whether it has flat volumes (PulseAudio's flat-volumes: a
// stream's volume is absolute), and its volume and channel map.
struct SinkState {
    bool flat_volume = false;
    pa_cvolume volume{};
    pa_channel_map map{};
};

// Server lock held. The sink `name` as the server has it now; false when it is not there.
bool read_sink(Server& server, const std::string& name, SinkState* state);

// Server lock held. Whether the sink (or source) `name` is there now: a round trip, far
// cheaper than a stream on PipeWire. For a sink, `state` (when given) is what was read.
bool device_exists(Server& server, bool sink, const std::string& name, SinkState* state = nullptr);

// Server lock held, stream ready. Whether the server put the stream on `device`; when it
// did not (PipeWire links a stream whose sink is gone to another one), the device is
// noted as lost.
bool stream_on_device(Server& server, pa_stream* stream, const std::string& device);

// No server stream until one is needed (the first write, waveInStart): most handles are
// never written, and a stream costs PipeWire some 8 ms. `sink_state`: the sink as the open
// found it (its flat volumes and channel map).
class SinkKeepers;
std::unique_ptr<WaveStream> make_playback_stream(Server& server, SinkKeepers& keepers,
                                                 const std::string& sink,
                                                 const ServerFormat& format,
                                                 const SinkState& sink_state);
std::unique_ptr<WaveStream> make_capture_stream(Server& server, SinkKeepers& keepers,
                                                const std::string& source,
                                                const ServerFormat& format);

}  // namespace mmdrv::pulse
