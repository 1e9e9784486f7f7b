// Reading one object of the server (a sink, a source, a stream) the same way for every kind:
// the query is started with the callback and record given, its end waited for, and what the
// caller wants is taken from the answer while the callback has it (its strings are
// libpulse's, gone once the callback returns).
#pragma once

#include "platform/drivers/pulse/pulse_server.h"

namespace mmdrv::pulse {

// Server lock held; never from the main loop thread. `ask(callback, userdata)` starts a
// libpulse info query (pa_context_get_..._info...) and returns its operation;
// `take(const Info&)` copies what is wanted from the first answer. Whether one came.
template <typename Info, typename Ask, typename Take>
bool read_info(Server& server, Ask ask, Take take) {
    struct Read {
        Server* server;
        Take* take;
        bool found;
    };
    Read read{&server, &take, false};
    auto on_info = [](pa_context*, const Info* info, int eol, void* userdata) {
        auto* r = static_cast<Read*>(userdata);
        if (eol == 0 && info && !r->found) {
            (*r->take)(*info);
            r->found = true;
        }
        if (eol != 0) r->server->signal();
    };
    pa_operation* op = ask(+on_info, static_cast<void*>(&read));
    return server.wait_operation(op) && read.found;
}

}  // namespace mmdrv::pulse
