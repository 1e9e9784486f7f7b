// The "capture" test: wave input devices and the wave mapper, from open to close.
#pragma once

#include "platform/mmsystem.h"

namespace suites {

// Opens `device_id` in `format` with an event callback, judges the open by the device's
// dwFormats, prepares and unprepares one second of buffer, closes; in interactive mode it
// also records that second and plays it back on the wave mapper.
void test_capture_format(DWORD device_id, const WAVEFORMATEX* format, DWORD caps_bit,
                         DWORD open_flags, const WAVEINCAPSA* caps);

// Every check the capture test makes on one input device or on WAVE_MAPPER.
void test_capture_device(DWORD device_id);

// The entry of the "capture" test: every input device, then the wave mapper.
void run_capture_test();

}  // namespace suites
