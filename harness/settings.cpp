// The settings, taken from the environment once at start-up.
#include "harness/settings.h"

#include <cstdlib>

namespace harness {

const char* platform_name = "windows";
int32_t debug_level = 1;
int32_t interactive_mode = 0;
int32_t show_successes = 0;

void read_settings() {
    // A set variable always replaces the default: atoi gives 0 for an empty or
    // non-numeric text, so such a value switches the setting off.
    if (const char* value = getenv("TARNTEST_PLATFORM")) platform_name = value;
    if (const char* value = getenv("TARNTEST_DEBUG")) debug_level = atoi(value);
    if (const char* value = getenv("TARNTEST_INTERACTIVE")) interactive_mode = atoi(value);
    if (const char* value = getenv("TARNTEST_REPORT_SUCCESS")) show_successes = atoi(value);
}

}  // namespace harness
