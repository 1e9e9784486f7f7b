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

std::unique_ptr<WaveStream> make_playback_stream(Server& server, const std::string& sink,
                                                 const ServerFormat& format, std::string* error);
std::unique_ptr<WaveStream> make_capture_stream(Server& server, const std::string& source,
                                                const ServerFormat& format, std::string* error);

}  // namespace mmdrv::pulse
