#include "platform/drivers/pulse/pulse_streams.h"

namespace mmdrv::pulse {

namespace {

struct Found {
    Server* server;
    bool found;
};

template <typename Info>
void on_info(pa_context*, const Info* info, int eol, void* userdata) {
    auto* f = static_cast<Found*>(userdata);
    if (eol == 0 && info) f->found = true;
    if (eol != 0) f->server->signal();
}

}  // namespace

bool device_exists(Server& server, bool sink, const std::string& name) {
    Found f{&server, false};
    pa_operation* op = sink ? pa_context_get_sink_info_by_name(server.context(), name.c_str(),
                                                               on_info<pa_sink_info>, &f)
                            : pa_context_get_source_info_by_name(server.context(), name.c_str(),
                                                                 on_info<pa_source_info>, &f);
    return server.wait_operation(op) && f.found;
}

bool stream_on_device(Server& server, pa_stream* stream, const std::string& device) {
    const char* on = pa_stream_get_device_name(stream);
    if (on && device == on) return true;
    server.note_lost_device(device);
    return false;
}

}  // namespace mmdrv::pulse
