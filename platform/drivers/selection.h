// Choosing the driver behind the front: from MM_DEVICES on first use, or by tests.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/drivers/driver.h"
#include "platform/drivers/virtual/profile_error.h"

namespace mmdrv {

// Registers a function that runs before the driver is replaced, while the old one is
// still alive (the front drops its open handles there). Registering twice is harmless.
void on_driver_change(void (*hook)());

// Test hooks. Each replaces the active driver, after running the change hooks, and sets
// the clock mode the profile asks for. On a refused profile the active driver stays and
// *error says why.
bool use_profile_text(std::string_view toml, const std::string& name, ProfileError* error);
bool use_profile_file(const std::string& path, ProfileError* error);
// A built-in profile by name ("default", "none").
bool use_builtin_profile(std::string_view name, ProfileError* error);
void use_driver_for_tests(std::unique_ptr<Driver> driver);

}  // namespace mmdrv
