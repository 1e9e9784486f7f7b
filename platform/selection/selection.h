// Choosing the driver behind the front: from MM_DEVICES through the table of drivers, or
// by tests.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/deviations/deviations.h"
#include "platform/drivers/driver.h"
#include "platform/kernel/clock.h"
#include "platform/profile/profile.h"

namespace mmselect {

// What a driver of the table makes: the driver, the clock mode it runs in (none: the clock
// keeps its mode) and the deviations installed beside it (only a profile gives any).
struct Installation {
    Installation() = default;
    Installation(std::unique_ptr<mmdrv::Driver> driver, mmdev::DeviationSet deviations = {},
                 std::optional<kernel::ClockMode> clock = {})
        : driver(std::move(driver)), deviations(std::move(deviations)), clock(clock) {}

    std::unique_ptr<mmdrv::Driver> driver;
    mmdev::DeviationSet deviations;
    std::optional<kernel::ClockMode> clock;
};

// One driver of the build. A new driver is a folder platform/drivers/NAME (the build picks
// it up) and one row of the table in selection.cpp.
struct DriverEntry {
    const char* name;  // its folder's name, and the contract cases' suffix
    // The MM_DEVICES value that selects it; null for the one that takes every value no
    // other row names (the virtual driver: built-in profiles and profile files).
    const char* devices;
    // Whether the value may have ":ARGUMENT" after it, handed to make ("alsa:NAME").
    bool takes_argument;
    // Null when the driver is in this build; otherwise why it is not.
    const char* not_built;
    // Makes the driver for an MM_DEVICES value. On failure *reason is the one line to show
    // the user ("mmtest: profile FILE:LINE: KEY: MESSAGE", "mmtest: MM_DEVICES=pulse: ...").
    bool (*make)(std::string_view devices, Installation* made, std::string* reason);
};

// Every driver the table knows, built or not.
std::span<const DriverEntry> driver_table();

// The virtual driver over a profile's devices, with its clock mode and deviations.
Installation virtual_installation(mmprofile::Profile profile);

// The row that takes an MM_DEVICES value (empty: the default profile): the row whose value
// it is, else the last row's, the virtual driver's.
const DriverEntry& driver_for(std::string_view devices);

// Whether an MM_DEVICES value is a profile file's path: it names no driver and no built-in
// profile.
bool names_profile_file(std::string_view devices);

// Makes what an MM_DEVICES value names (empty: the default profile), through the table.
bool make_installation(std::string_view devices, Installation* made, std::string* reason);

// Chooses the driver that MM_DEVICES names, once per process (later calls answer what the
// first one found). Returns false when the choice is refused: *reason (when given) is then
// the one line to show the user, and the service goes on without devices. The program's
// entry calls this before a test starts; the front calls it on first use through
// active_driver().
bool choose_driver(std::string* reason);

// The driver the front talks to; never null.
mmdrv::Driver* active_driver();

// The deviations installed beside the active driver; empty ones when there are none.
const mmdev::Deviations& active_deviations();

// Registers a function that runs before the driver is replaced, while the old one is
// still alive (the front drops its open handles there). Registering twice is harmless.
void on_driver_change(void (*hook)());

// The test hook: replaces the active driver and the deviations beside it, after running the
// change hooks, and sets the clock mode when one is given; MM_DEVICES is not read
// afterwards. A null driver stands for a service without devices.
void use_for_tests(Installation made);

}  // namespace mmselect
