// One idle stream per sink the driver has played on, kept until the driver goes, so that
// the sink stays at a low latency between the driver's own streams.
//
// An idle null sink renders some 30 ms ahead; a sink without rewinds (norewinds=1) makes a
// stream that connects then wait for that, so the first write after an open was heard
// 30 to 45 ms late. A connected stream, even one that is never written, keeps the sink at
// its latency; so the first open on a sink connects a keeper and waits (once) until the
// sink has come down, and every later stream on it finds it there.
#pragma once

#include <map>
#include <string>

#include "platform/drivers/pulse/pulse_server.h"

namespace mmdrv::pulse {

class SinkKeepers {
  public:
    explicit SinkKeepers(Server& server) : server_(server) {}
    ~SinkKeepers();
    SinkKeepers(const SinkKeepers&) = delete;
    SinkKeepers& operator=(const SinkKeepers&) = delete;

    // Server lock held. Makes sure `sink` has its keeper; the first time, waits (at most
    // 200 ms) until the sink renders no further ahead than `latency_usec`.
    void keep_ready(const std::string& sink, pa_usec_t latency_usec);

  private:
    Server& server_;
    std::map<std::string, pa_stream*> streams_;
};

}  // namespace mmdrv::pulse
