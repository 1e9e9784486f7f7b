// Helpers for the tests of the ALSA driver on the tests' own ALSA configuration
// (tests/alsa/asound.conf) over the private PulseAudio that PULSE_SERVER names.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/drivers/alsa/alsa_driver.h"

namespace alsa_live {

// The configuration every case reads; set before alsa-lib reads any.
inline void use_test_configuration() {
    setenv("ALSA_CONFIG_PATH", MMTEST_SOURCE_DIR "/tests/alsa/asound.conf", 1);
    // The control plugin of the configuration's mmtest_choices (tests/alsa/choices_ctl.c).
    setenv("MMTEST_ALSA_CHOICES_PLUGIN",
           MMTEST_BINARY_DIR "/tests/alsa/libasound_module_ctl_mmtest_choices.so", 0);
}

inline bool server_required() {
    const char* v = std::getenv("MMTEST_REQUIRE_PULSE");
    return v && std::string(v) == "1";
}

// A driver on `only` ("" for every device listed); nullptr with the reason when the
// devices are not there (no server answers).
inline std::unique_ptr<mmdrv::Driver> make_driver(const std::string& only, std::string* reason) {
    use_test_configuration();
    return mmdrv::alsa::make_alsa_driver(only, reason);
}

// The driver on every listed device, one per test process.
inline mmdrv::Driver* driver(std::string* reason) {
    static std::string error;
    static std::unique_ptr<mmdrv::Driver> d = make_driver("", &error);
    *reason = error;
    return d.get();
}

// No server is a skip, or a failure where one must be there.
#define ALSA_LIVE_REQUIRE(driver, reason)                                                 \
    if (!(driver)) {                                                                      \
        if (alsa_live::server_required()) FAIL() << "no ALSA test devices: " << (reason); \
        GTEST_SKIP() << "no ALSA test devices: " << (reason);                             \
    }

}  // namespace alsa_live
