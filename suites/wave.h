// The "wave" test: wave output devices and the wave mapper. run_wave_test is the entry (a
// row of the program's test table); the functions below are its layers, declared here for
// the unit tests.
#pragma once

#include "platform/mmsystem.h"

namespace suites {

// What a device should report after playing `bytes_played` bytes of `format`.
struct PositionExpectation {
    DWORD samples;
    double seconds;
    DWORD ms;
};
PositionExpectation expected_position(DWORD bytes_played, const WAVEFORMATEX* format);

struct SmpteFields {
    BYTE hour;
    BYTE min;
    BYTE sec;
    BYTE frame;
};
// The SMPTE time of `seconds` at the frame rate the device itself answered with.
SmpteFields expected_smpte(double seconds, BYTE fps);

// Asks `handle` for its position in bytes, samples, ms and SMPTE and checks each answer.
void check_playback_position(UINT device, HWAVEOUT handle, DWORD bytes_played,
                             const WAVEFORMATEX* format);

// Opens `device` in `format` with CALLBACK_EVENT | extra_flags, judges the result against
// caps->dwFormats and, when it opened, prepares (in interactive mode plays) one tone.
void test_playback_format(UINT device, double duration, const WAVEFORMATEX* format, DWORD caps_bit,
                          DWORD extra_flags, const WAVEOUTCAPSA* caps);

// Every check of one output device (an index or WAVE_MAPPER).
void test_output_device(UINT device);

// The entry of the "wave" test: every output device, then the wave mapper.
void run_wave_test();

}  // namespace suites
