/*
 * Looks up sinks and sources by name on the server, and checks whether an open stream is still on
 * its expected device, recording a loss on the Server.
 */
#include "platform/drivers/pulse/pulse_streams.h"

#include "platform/drivers/pulse/pulse_info.h"

namespace mmdrv::pulse {

// `state` must not be null: the info callback writes through it unchecked.
bool read_sink(Server& server, const std::string& name, SinkState* state) {
    return read_info<pa_sink_info>(
        server,
        [&](auto on_info, void* read) {
            return pa_context_get_sink_info_by_name(server.context(), name.c_str(), on_info, read);
        },
        [&](const pa_sink_info& info) {
            state->flat_volume = (info.flags & PA_SINK_FLAT_VOLUME) != 0;
            state->volume = info.volume;
            state->map = info.channel_map;
        });
}

// `state` may be null and is filled only for a sink; a source leaves it untouched even on success.
bool device_exists(Server& server, bool sink, const std::string& name, SinkState* state) {
    if (sink) {
        SinkState read;
        if (!read_sink(server, name, &read)) return false;
        if (state) *state = read;
        return true;
    }
    return read_info<pa_source_info>(
        server,
        [&](auto on_info, void* read) {
            return pa_context_get_source_info_by_name(server.context(), name.c_str(), on_info,
                                                      read);
        },
        [](const pa_source_info&) {});
}

// Call with the lock held. A null device name counts as lost, just like a different one.
bool stream_on_device(Server& server, pa_stream* stream, const std::string& device) {
    const char* on = pa_stream_get_device_name(stream);
    if (on && device == on) return true;
    server.note_lost_device(device);
    return false;
}

}  // namespace mmdrv::pulse
