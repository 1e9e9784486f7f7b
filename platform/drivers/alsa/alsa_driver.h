// The ALSA driver: the PCM devices and control devices of alsa-lib, without a sound server.
#pragma once

#include <memory>
#include <string>

#include "platform/drivers/driver.h"

namespace mmdrv::alsa {

// Loads libasound first (libasound.h). `only` empty: every PCM device ALSA lists (in each
// direction it opens in) and a mixer per card and per listed control device; else the one
// PCM device and control device of that name. Returns nullptr with a reason in *reason
// when libasound is missing or there is nothing to test.
std::unique_ptr<Driver> make_alsa_driver(const std::string& only, std::string* reason);

}  // namespace mmdrv::alsa
