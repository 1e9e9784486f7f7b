#include "platform/drivers/pulse/pulse_streams.h"

namespace mmdrv::pulse {

namespace {

struct Found {
    Server* server;
    bool found;
    bool flat_volume;
};

template <typename Info>
void on_info(pa_context*, const Info* info, int eol, void* userdata) {
    auto* f = static_cast<Found*>(userdata);
    if (eol == 0 && info) f->found = true;
    if (eol != 0) f->server->signal();
}

void on_sink_info(pa_context* context, const pa_sink_info* info, int eol, void* userdata) {
    if (eol == 0 && info && (info->flags & PA_SINK_FLAT_VOLUME))
        static_cast<Found*>(userdata)->flat_volume = true;
    on_info(context, info, eol, userdata);
}

}  // namespace

bool device_exists(Server& server, bool sink, const std::string& name, bool* flat_volume) {
    Found f{&server, false, false};
    pa_operation* op =
        sink ? pa_context_get_sink_info_by_name(server.context(), name.c_str(), on_sink_info, &f)
             : pa_context_get_source_info_by_name(server.context(), name.c_str(),
                                                  on_info<pa_source_info>, &f);
    bool found = server.wait_operation(op) && f.found;
    if (flat_volume) *flat_volume = found && f.flat_volume;
    return found;
}

bool stream_on_device(Server& server, pa_stream* stream, const std::string& device) {
    const char* on = pa_stream_get_device_name(stream);
    if (on && device == on) return true;
    server.note_lost_device(device);
    return false;
}

}  // namespace mmdrv::pulse
