// The active driver: chosen from MM_DEVICES by the program's entry or on first use,
// replaceable by tests.
//
// MM_DEVICES: unset or "default" the built-in default profile, "none" the built-in
// profile without devices, "pulse" the sound-server driver, "alsa" (or "alsa:NAME", one
// device) the ALSA driver, anything else a profile file.
// A refused choice is handed back to the caller as the one line to show; the service
// itself never prints and never ends the process.
#include "platform/selection/selection.h"

#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/drivers/virtual/virtual_driver.h"
#ifdef MM_HAVE_ALSA
#include "platform/drivers/alsa/alsa_driver.h"
#endif
#ifdef MM_HAVE_PULSE
#include "platform/drivers/pulse/pulse_driver.h"
#endif

namespace mmselect {
namespace {

// ---- How each driver is made ------------------------------------------------------------

std::vector<std::string_view> names();  // the names MM_DEVICES takes, after the table

// The names MM_DEVICES takes are case-sensitive; any other value is a path. A value that
// is no file but one of the names in other letters ("NONE") is refused with that hint in
// place of the missing file.
std::optional<std::string> misspelt_name(const std::string& devices,
                                         const mmprofile::ProfileReason& refused) {
    if (refused.line != 0) return std::nullopt;  // a file that was there and refused
    if (access(devices.c_str(), F_OK) == 0) return std::nullopt;
    for (const std::string_view name : names()) {
        if (devices.size() != name.size() || devices == name) continue;
        bool same = true;
        for (size_t i = 0; i < devices.size(); ++i)
            same = same && std::tolower(static_cast<unsigned char>(devices[i])) == name[i];
        if (same)
            return "mmtest: MM_DEVICES=" + devices +
                   ": no such profile file, and the names are case-sensitive: did you mean " +
                   "MM_DEVICES=" + std::string(name) + "?";
    }
    return std::nullopt;
}

// The virtual driver over a built-in profile or a profile file.
bool make_virtual(std::string_view devices, Installation* made, std::string* reason) {
    mmprofile::Profile profile;
    mmprofile::ProfileReason refused;
    bool read = names_profile_file(devices)
                    ? mmprofile::read_profile_file(std::string(devices), &profile, &refused)
                    : mmprofile::read_builtin_profile(devices.empty() ? "default" : devices,
                                                      &profile, &refused);
    if (!read) {
        *reason =
            misspelt_name(std::string(devices), refused).value_or(mmprofile::describe(refused));
        return false;
    }
    *made = virtual_installation(std::move(profile));
    return true;
}

#ifdef MM_HAVE_PULSE
bool make_pulse(std::string_view, Installation* made, std::string* reason) {
    std::string why;
    made->driver = mmdrv::pulse::make_pulse_driver(&why);
    if (!made->driver) {
        *reason = "mmtest: MM_DEVICES=pulse: " + why;
        return false;
    }
    made->clock = kernel::ClockMode::realtime;
    return true;
}
#else
constexpr auto make_pulse = nullptr;
#endif

#ifdef MM_HAVE_ALSA
// "alsa" every device the ALSA configuration lists, "alsa:NAME" that one only.
bool make_alsa(std::string_view devices, Installation* made, std::string* reason) {
    std::string why;
    made->driver = mmdrv::alsa::make_alsa_driver(
        devices.size() > 5 ? std::string(devices.substr(5)) : std::string(), &why);
    if (!made->driver) {
        *reason = "mmtest: MM_DEVICES=" + std::string(devices) + ": " + why;
        return false;
    }
    made->clock = kernel::ClockMode::realtime;
    return true;
}
constexpr const char* kAlsaNotBuilt = nullptr;
#else
constexpr auto make_alsa = nullptr;
constexpr const char* kAlsaNotBuilt =
    "this build has no ALSA driver (alsa-lib was missing when it was built)";
#endif

#ifdef MM_HAVE_PULSE
constexpr const char* kPulseNotBuilt = nullptr;
#else
constexpr const char* kPulseNotBuilt =
    "this build has no sound-server driver (libpulse was missing when it was built)";
#endif

// Every driver, with the MM_DEVICES value that selects it; the row with none takes every
// other value, so it comes last.
const DriverEntry drivers[] = {
    {"alsa", "alsa", true, kAlsaNotBuilt, make_alsa},
    {"pulse", "pulse", false, kPulseNotBuilt, make_pulse},
    {"virtual", nullptr, false, nullptr, make_virtual},
};

// A row's value selects it, and with ":ARGUMENT" after it where the row takes one.
bool selects(const DriverEntry& entry, std::string_view devices) {
    std::string_view row = entry.devices;
    return devices == row || (entry.takes_argument && devices.size() > row.size() &&
                              devices.substr(0, row.size()) == row && devices[row.size()] == ':');
}

// The names MM_DEVICES takes: the drivers' values and the built-in profiles.
std::vector<std::string_view> names() {
    std::vector<std::string_view> all = mmprofile::builtin_profile_names();
    for (const DriverEntry& entry : drivers)
        if (entry.devices) all.push_back(entry.devices);
    return all;
}

// ---- The active driver ------------------------------------------------------------------

struct Selection {
    std::once_flag chosen;
    std::mutex mutex;  // guards owned, owned_deviations and hooks
    std::unique_ptr<mmdrv::Driver> owned;
    std::atomic<mmdrv::Driver*> current{nullptr};
    // Installed with the driver and replaced with it; the front reads them at its points.
    std::unique_ptr<mmdev::Deviations> owned_deviations = std::make_unique<mmdev::Deviations>();
    std::atomic<const mmdev::Deviations*> deviations{owned_deviations.get()};
    std::vector<void (*)()> hooks;
    std::string refusal;  // why MM_DEVICES was refused; written once, under `chosen`
};

Selection& selection() {
    static Selection* s = new Selection;  // outlives every static user
    return *s;
}

// The old driver's streams go (through the hooks) before the clock changes mode.
void install(Installation made) {
    if (!made.driver)
        made.driver =
            std::make_unique<mmdrv::virt::VirtualDriver>(mmdrv::virt::VirtualDescription{});
    std::vector<kernel::PlatformFault> faults = std::move(made.deviations.platform_faults);
    auto deviations = std::make_unique<mmdev::Deviations>(std::move(made.deviations));
    Selection& s = selection();
    std::vector<void (*)()> hooks;
    {
        std::lock_guard lock(s.mutex);
        hooks = s.hooks;
    }
    for (auto hook : hooks) hook();
    if (made.clock) kernel::clock_set_mode(*made.clock);
    kernel::set_platform_faults(std::move(faults));
    std::unique_ptr<mmdrv::Driver> old;
    std::unique_ptr<mmdev::Deviations> old_deviations;
    {
        std::lock_guard lock(s.mutex);
        old = std::move(s.owned);
        old_deviations = std::move(s.owned_deviations);
        s.owned = std::move(made.driver);
        s.owned_deviations = std::move(deviations);
        s.current.store(s.owned.get());
        s.deviations.store(s.owned_deviations.get());
    }
}

// A refused choice leaves a service without devices, so that a caller that did not ask
// for the refusal (a test, a benchmark) still meets a driver.
void choose_from_environment() {
    Selection& s = selection();
    const char* value = std::getenv("MM_DEVICES");
    Installation made;
    if (!make_installation(value ? value : "", &made, &s.refusal))
        made = Installation{nullptr, {}, kernel::ClockMode::simulated};
    install(std::move(made));
}

}  // namespace

Installation virtual_installation(mmprofile::Profile profile) {
    Installation made;
    made.clock = profile.devices.clock;
    made.driver = std::make_unique<mmdrv::virt::VirtualDriver>(std::move(profile.devices));
    made.deviations = std::move(profile.deviations);
    return made;
}

std::span<const DriverEntry> driver_table() {
    return drivers;
}

const DriverEntry& driver_for(std::string_view devices) {
    for (const DriverEntry& entry : drivers)
        if (!entry.devices || selects(entry, devices)) return entry;
    return drivers[std::size(drivers) - 1];  // not reached: the last row takes every value
}

bool names_profile_file(std::string_view devices) {
    if (driver_for(devices).devices || devices.empty()) return false;
    for (const std::string_view name : mmprofile::builtin_profile_names())
        if (devices == name) return false;
    return true;
}

bool make_installation(std::string_view devices, Installation* made, std::string* reason) {
    const DriverEntry& entry = driver_for(devices);
    if (entry.not_built) {
        *reason = "mmtest: MM_DEVICES=" + std::string(devices) + ": " + entry.not_built;
        return false;
    }
    return entry.make(devices, made, reason);
}

bool choose_driver(std::string* reason) {
    Selection& s = selection();
    std::call_once(s.chosen, choose_from_environment);
    if (reason) *reason = s.refusal;
    return s.refusal.empty();
}

mmdrv::Driver* active_driver() {
    choose_driver(nullptr);
    return selection().current.load();
}

const mmdev::Deviations& active_deviations() {
    return *selection().deviations.load();
}

void on_driver_change(void (*hook)()) {
    Selection& s = selection();
    std::lock_guard lock(s.mutex);
    for (auto known : s.hooks)
        if (known == hook) return;
    s.hooks.push_back(hook);
}

void use_for_tests(Installation made) {
    std::call_once(selection().chosen, [] {});  // MM_DEVICES is not read afterwards
    install(std::move(made));
}

}  // namespace mmselect
