// What the settings the tests read themselves (MMTEST_DEVICE, MMTEST_INPUT_SIGNAL,
// MMTEST_LOOPBACK) share: a comma-separated list of items, and the way a setting that cannot
// be used ends the run.
#pragma once

#include <string>
#include <vector>

namespace support {

// The items of a comma-separated list, in order; empty items are left out ("a,,b," is a
// and b), so that a trailing comma is no fault.
std::vector<std::string> setting_items(const std::string& text);

// Ends the program for a setting that cannot be used, before the test prints anything:
// "mmtest: " and `message` as one line on standard error, exit code 1.
[[noreturn]] void refuse_setting(const std::string& message);

}  // namespace support
