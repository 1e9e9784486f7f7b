// The active driver: chosen from MM_DEVICES by the program's entry or on first use,
// replaceable by tests.
//
// MM_DEVICES: unset or "default" the built-in default profile, "none" the built-in
// profile without devices, "pulse" the sound-server driver, "alsa" (or "alsa:NAME", one
// device) the ALSA driver, anything else a profile file.
// A refused choice is handed back to the caller as the one line to show; the service
// itself never prints and never ends the process.
#include "platform/drivers/selection.h"

#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "builtin_profiles.h"
#include "platform/kernel/clock.h"
#include "platform/profile/profile.h"
#ifdef MM_HAVE_PULSE
#include "platform/drivers/pulse/pulse_driver.h"
#endif
#ifdef MM_HAVE_ALSA
#include "platform/drivers/alsa/alsa_driver.h"
#endif

namespace mmdrv {
namespace {

struct Selection {
    std::once_flag chosen;
    std::mutex mutex;  // guards owned, owned_deviations and hooks
    std::unique_ptr<Driver> owned;
    std::atomic<Driver*> current{nullptr};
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
void install(std::unique_ptr<Driver> driver, kernel::ClockMode mode, mmdev::DeviationSet set = {}) {
    std::vector<kernel::PlatformFault> faults = std::move(set.platform_faults);
    auto deviations = std::make_unique<mmdev::Deviations>(std::move(set));
    Selection& s = selection();
    std::vector<void (*)()> hooks;
    {
        std::lock_guard lock(s.mutex);
        hooks = s.hooks;
    }
    for (auto hook : hooks) hook();
    kernel::clock_set_mode(mode);
    kernel::set_platform_faults(std::move(faults));
    std::unique_ptr<Driver> old;
    std::unique_ptr<mmdev::Deviations> old_deviations;
    {
        std::lock_guard lock(s.mutex);
        old = std::move(s.owned);
        old_deviations = std::move(s.owned_deviations);
        s.owned = std::move(driver);
        s.owned_deviations = std::move(deviations);
        s.current.store(s.owned.get());
        s.deviations.store(s.owned_deviations.get());
    }
}

void install_profile(virt::VirtualProfile profile) {
    kernel::ClockMode mode = profile.clock;
    mmdev::DeviationSet deviations = std::move(profile.deviations);
    install(std::make_unique<virt::VirtualDriver>(std::move(profile)), mode, std::move(deviations));
}

std::string_view builtin_text(std::string_view name, bool* found) {
    for (const BuiltinProfile& profile : builtin_profiles)
        if (profile.name == name) {
            *found = true;
            return profile.text;
        }
    *found = false;
    return {};
}

bool load_builtin(std::string_view name, virt::VirtualProfile* profile,
                  mmprofile::ProfileError* error) {
    bool found = false;
    std::string_view text = builtin_text(name, &found);
    std::string label = "<builtin " + std::string(name) + ">";
    if (!found) {
        *error = mmprofile::ProfileError{label, 0, "", "no such built-in profile"};
        return false;
    }
    return mmprofile::parse_profile(text, label, "", profile, error);
}

// The names MM_DEVICES takes are case-sensitive; any other value is a path. A value that
// is no file but one of the names in other letters ("NONE") is refused with that hint in
// place of the missing file.
std::optional<std::string> misspelt_name(const std::string& devices,
                                         const mmprofile::ProfileError& error) {
    if (error.line != 0) return std::nullopt;  // a file that was there and refused
    if (access(devices.c_str(), F_OK) == 0) return std::nullopt;
    for (const char* name : {"default", "none", "pulse"}) {
        if (devices.size() != std::strlen(name) || devices == name) continue;
        bool same = true;
        for (size_t i = 0; i < devices.size(); ++i)
            same = same && std::tolower(static_cast<unsigned char>(devices[i])) == name[i];
        if (same)
            return "mmtest: MM_DEVICES=" + devices +
                   ": no such profile file, and the names are case-sensitive: did you mean " +
                   "MM_DEVICES=" + name + "?";
    }
    return std::nullopt;
}

// Installs what MM_DEVICES names; returns the line that says why it cannot, or "".
std::string install_from_environment() {
    const char* value = std::getenv("MM_DEVICES");
    std::string devices = value ? value : "";
    if (devices == "pulse") {
#ifdef MM_HAVE_PULSE
        std::string reason;
        std::unique_ptr<Driver> server = pulse::make_pulse_driver(&reason);
        if (!server) return "mmtest: MM_DEVICES=pulse: " + reason;
        install(std::move(server), kernel::ClockMode::realtime);
        return "";
#else
        return "mmtest: MM_DEVICES=pulse: this build has no sound-server driver (libpulse was "
               "missing when it was built)";
#endif
    }
    if (devices == "alsa" || devices.rfind("alsa:", 0) == 0) {
#ifdef MM_HAVE_ALSA
        std::string reason;
        std::unique_ptr<Driver> alsa =
            alsa::make_alsa_driver(devices.size() > 5 ? devices.substr(5) : "", &reason);
        if (!alsa) return "mmtest: MM_DEVICES=" + devices + ": " + reason;
        install(std::move(alsa), kernel::ClockMode::realtime);
        return "";
#else
        return "mmtest: MM_DEVICES=" + devices +
               ": this build has no ALSA driver (alsa-lib was missing when it was built)";
#endif
    }
    virt::VirtualProfile profile;
    mmprofile::ProfileError error;
    bool loaded = devices.empty() || devices == "default" || devices == "none"
                      ? load_builtin(devices.empty() ? "default" : devices, &profile, &error)
                      : mmprofile::read_profile_file(devices, &profile, &error);
    if (!loaded) return misspelt_name(devices, error).value_or(mmprofile::describe(error));
    install_profile(std::move(profile));
    return "";
}

// A refused choice leaves a service without devices, so that a caller that did not ask
// for the refusal (a test, a benchmark) still meets a driver.
void choose_from_environment() {
    Selection& s = selection();
    s.refusal = install_from_environment();
    if (!s.refusal.empty()) install_profile(virt::VirtualProfile{});
}

// Tests replace the driver without MM_DEVICES being read afterwards.
void skip_environment() {
    std::call_once(selection().chosen, [] {});
}

}  // namespace

bool choose_driver(std::string* refusal) {
    Selection& s = selection();
    std::call_once(s.chosen, choose_from_environment);
    if (refusal) *refusal = s.refusal;
    return s.refusal.empty();
}

Driver* active_driver() {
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

bool use_profile_text(std::string_view toml, const std::string& name,
                      mmprofile::ProfileError* error) {
    virt::VirtualProfile profile;
    mmprofile::ProfileError ignored;
    if (!mmprofile::parse_profile(toml, name, "", &profile, error ? error : &ignored)) return false;
    skip_environment();
    install_profile(std::move(profile));
    return true;
}

bool use_profile_file(const std::string& path, mmprofile::ProfileError* error) {
    virt::VirtualProfile profile;
    mmprofile::ProfileError ignored;
    if (!mmprofile::read_profile_file(path, &profile, error ? error : &ignored)) return false;
    skip_environment();
    install_profile(std::move(profile));
    return true;
}

bool use_builtin_profile(std::string_view name, mmprofile::ProfileError* error) {
    virt::VirtualProfile profile;
    mmprofile::ProfileError ignored;
    if (!load_builtin(name, &profile, error ? error : &ignored)) return false;
    skip_environment();
    install_profile(std::move(profile));
    return true;
}

void use_driver_for_tests(std::unique_ptr<Driver> driver, mmdev::DeviationSet deviations) {
    skip_environment();
    if (!driver) driver = std::make_unique<virt::VirtualDriver>(virt::VirtualProfile{});
    install(std::move(driver), kernel::clock_mode(), std::move(deviations));
}

}  // namespace mmdrv
