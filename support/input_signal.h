// MMTEST_INPUT_SIGNAL: the signal the user states an input receives, as for a signal
// generator wired to a line input, so that the capture test can judge what that input
// records. Nothing the service publishes says what an input records, so only the user can.
// A comma-separated list of ID=tone:HZ:DB items: input ID receives a sine of HZ hertz
// (20 to 20000) whose level is DB decibels of full scale (-50 to 0; a full-scale sine is 0).
// Unset or empty, no input is judged this way.
#pragma once

#include <map>
#include <string>

#include "platform/mmsystem.h"

namespace support {

struct StatedTone {
    double frequency_hz = 0;
    double level_db = 0;  // of full scale: the amplitude of the sine is 10^(level_db / 20)
};

// Reads `text` for a service with `inputs` input devices. false, with the reason in `error`
// (naming the item), when it is malformed or names an input twice or one that is not there.
bool parse_input_signals(const char* text, UINT inputs, std::map<UINT, StatedTone>* signals,
                         std::string* error);

// Reads the setting for a run over `inputs` input devices. A malformed setting ends the
// program before the test prints anything: one line on standard error, exit code 1.
void read_input_signals(UINT inputs);

// The signal stated for input `device` by the latest read_input_signals, or nullptr.
const StatedTone* stated_signal_of(UINT device);

}  // namespace support
