// Choosing the driver behind the front: from MM_DEVICES, or by tests.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/deviations/deviations.h"
#include "platform/drivers/driver.h"
#include "platform/profile/profile_error.h"

namespace mmdrv {

// Chooses the driver that MM_DEVICES names, once per process (later calls answer what the
// first one found). Returns false when the choice is refused: *refusal (when given) is
// then the one line to show the user, such as "mmtest: profile FILE:LINE: KEY: MESSAGE",
// and the service goes on without devices. The program's entry calls this before a test
// starts; the front calls it on first use through active_driver().
bool choose_driver(std::string* refusal);

// The driver the front talks to; never null.
Driver* active_driver();

// The deviations installed beside the active driver; empty ones when there is none.
const mmdev::Deviations& active_deviations();

// Registers a function that runs before the driver is replaced, while the old one is
// still alive (the front drops its open handles there). Registering twice is harmless.
void on_driver_change(void (*hook)());

// Test hooks. Each replaces the active driver and the deviations beside it, after running
// the change hooks, and sets the clock mode the profile asks for. On a refused profile the
// active driver stays and *error says why.
bool use_profile_text(std::string_view toml, const std::string& name,
                      mmprofile::ProfileError* error);
bool use_profile_file(const std::string& path, mmprofile::ProfileError* error);
// A built-in profile by name ("default", "none").
bool use_builtin_profile(std::string_view name, mmprofile::ProfileError* error);
// A null driver stands for a service without devices.
void use_driver_for_tests(std::unique_ptr<Driver> driver, mmdev::DeviationSet deviations = {});

}  // namespace mmdrv
