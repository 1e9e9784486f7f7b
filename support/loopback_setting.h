// MMTEST_LOOPBACK: loopback pairs stated by the user, for devices whose names show none (a
// loopback cable, the kernel's loopback card, an ALSA PCM on a sound server's monitor). A
// comma-separated list of OUTPUT:INPUT items, each two device ids of the run: input INPUT
// hears output OUTPUT. Ids, not names: an id is unique within the run and needs no quoting,
// while a product name is cut to 31 characters, is shared by the several names of one card,
// and may hold a comma or a colon. A stated pair replaces any pair found by name of its
// output or its input. Unset or empty, only the pairs found by name exist.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "platform/mmsystem.h"

namespace support {

struct StatedPairs {
    std::map<UINT, UINT> input_of;   // by output
    std::map<UINT, UINT> output_of;  // by input
};

// Reads `text` for a service with `outputs` output and `inputs` input devices. false, with
// the reason in `error` (naming the item), when an item is not OUTPUT:INPUT, names a device
// that is not there, or names an output or an input a second time.
bool parse_loopback_pairs(const char* text, UINT outputs, UINT inputs, StatedPairs* pairs,
                          std::string* error);

// Reads the setting for the run (the device counts are asked only when it is set). A
// malformed setting ends the program before the test prints anything: one line on standard
// error, exit code 1.
void read_loopback_pairs();

// What the latest read_loopback_pairs stated: the input that hears `output`, and the output
// that `input` hears.
std::optional<UINT> stated_input_of(UINT output);
std::optional<UINT> stated_output_of(UINT input);

}  // namespace support
