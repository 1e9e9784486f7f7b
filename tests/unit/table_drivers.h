// The drivers of the driver table as the tests that run on every driver meet them: one
// parameter per driver the build has, each made as MM_DEVICES would select it (the row
// that takes every value on the default profile), after what its tests must set first.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/drivers/driver.h"
#include "platform/kernel/clock.h"
#include "platform/selection/selection.h"

#ifdef MM_HAVE_ALSA
#include "alsa_live.h"
#endif

namespace table_drivers {

// One driver of the table.
struct Subject {
    const mmselect::DriverEntry* entry;
};

inline void PrintTo(const Subject& subject, std::ostream* out) {
    *out << subject.entry->name;
}

// A driver whose tests have a setting of their own (the ALSA driver's configuration) names
// it here, with when it must be there; every other driver is made as it is.
struct Preparation {
    const char* name;
    void (*prepare)();
    bool (*required)();
};
inline const Preparation preparations[] = {
#ifdef MM_HAVE_ALSA
    {"alsa", alsa_live::use_test_configuration, alsa_live::server_required},
#endif
    {nullptr, nullptr, nullptr},
};

inline const Preparation* preparation(const mmselect::DriverEntry& entry) {
    for (const Preparation& p : preparations)
        if (p.name && std::string(p.name) == entry.name) return &p;
    return nullptr;
}

// A driver made as MM_DEVICES would select it, with the clock mode it runs in; null with
// the reason when it cannot be made.
struct Made {
    std::unique_ptr<mmdrv::Driver> driver;
    kernel::ClockMode clock = kernel::ClockMode::simulated;
    std::string reason;
};

inline Made make(const mmselect::DriverEntry& entry) {
    Made out;
    if (const Preparation* p = preparation(entry)) p->prepare();
    mmselect::Installation installation;
    if (mmselect::make_installation(entry.devices ? entry.devices : "default", &installation,
                                    &out.reason)) {
        out.driver = std::move(installation.driver);
        out.clock = installation.clock.value_or(kernel::clock_mode());
    }
    return out;
}

// A driver that needs nothing outside the program (the one that takes every MM_DEVICES
// value) must be made; another one is skipped when it cannot be, unless
// MMTEST_REQUIRE_NAME=1 (NAME in capitals) says that it must.
inline bool required(const mmselect::DriverEntry& entry) {
    if (!entry.devices) return true;
    if (const Preparation* p = preparation(entry)) return p->required();
    std::string variable = "MMTEST_REQUIRE_";
    for (const char* c = entry.name; *c; ++c) variable += static_cast<char>(std::toupper(*c));
    const char* value = std::getenv(variable.c_str());
    return value && std::string(value) == "1";
}

// Every driver of the build: a new driver's cases run without an edit.
inline std::vector<Subject> subjects() {
    std::vector<Subject> built;
    for (const mmselect::DriverEntry& entry : mmselect::driver_table())
        if (!entry.not_built) built.push_back({&entry});
    return built;
}

inline std::string subject_name(const ::testing::TestParamInfo<Subject>& info) {
    return info.param.entry->name;
}

}  // namespace table_drivers

// A driver that could not be made: skipped, or failed where it must be there.
#define TABLE_DRIVER_REQUIRE(entry, made)                                                    \
    if (!(made).driver) {                                                                    \
        if (table_drivers::required(entry)) FAIL() << (entry).name << ": " << (made).reason; \
        GTEST_SKIP() << (entry).name << ": " << (made).reason;                               \
    }
