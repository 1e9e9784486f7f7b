// The sound-server driver: devices, streams and a mixer on a PulseAudio or PipeWire server.
#pragma once

#include <memory>
#include <string>

#include "platform/drivers/driver.h"

namespace mmdrv::pulse {

// Connects to the server found as every libpulse client finds it (no autospawn).
// Loads libpulse first (libpulse.h). Returns nullptr with a reason in *reason when
// libpulse is missing or no server answers.
std::unique_ptr<Driver> make_pulse_driver(std::string* reason);

}  // namespace mmdrv::pulse
