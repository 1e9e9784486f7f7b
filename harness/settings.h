// The four settings, read from the environment once at start-up.
#pragma once

#include <cstdint>

namespace harness {

extern const char* platform_name;  // TARNTEST_PLATFORM, default "windows"
extern int32_t debug_level;        // TARNTEST_DEBUG, default 1
extern int32_t interactive_mode;   // TARNTEST_INTERACTIVE, default 0
extern int32_t show_successes;     // TARNTEST_REPORT_SUCCESS, default 0

// Reads the four variables in their fixed order; unset leaves the default.
void read_settings();

}  // namespace harness
