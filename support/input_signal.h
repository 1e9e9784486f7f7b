// MMTEST_INPUT_SIGNAL: the signal the user states an input receives, as for a signal
// generator wired to a line input, so that the capture test can judge what that input
// records. Nothing the service publishes says what an input records, so only the user can.
// A comma-separated list of items, each ID=tone:HZ:DB or ID=wav:PATH: input ID receives a
// sine of HZ hertz (20 to 20000) whose level is DB decibels of full scale (-50 to 0; a
// full-scale sine is 0), or the linear PCM WAV file at PATH (no comma in it), from its first
// frame as each recording starts, looping. Unset or empty, no input is judged this way.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/mmsystem.h"
#include "support/wav_reader.h"

namespace support {

struct StatedTone {
    double frequency_hz = 0;
    double level_db = 0;  // of full scale: the amplitude of the sine is 10^(level_db / 20)
};

struct StatedSignal {
    const StatedTone* tone() const { return file ? nullptr : &sine; }
    StatedTone sine;                        // without a file
    std::shared_ptr<const WavSignal> file;  // the file as read, for ID=wav:PATH
    std::string path;
};

// Reads `text` for a service with `inputs` input devices, and the files it names. false,
// with the reason in `error` (naming the item, and for a file what is wrong with it), when
// it is malformed, names an input twice or one that is not there, or a file that cannot be
// read as linear PCM.
bool parse_input_signals(const char* text, UINT inputs, std::map<UINT, StatedSignal>* signals,
                         std::string* error);

// Reads the setting for a run over `inputs` input devices. A malformed setting ends the
// program before the test prints anything: one line on standard error, exit code 1.
void read_input_signals(UINT inputs);

// The signal stated for input `device` by the latest read_input_signals, or nullptr.
const StatedSignal* stated_signal_of(UINT device);

}  // namespace support
