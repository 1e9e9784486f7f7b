// MMTEST_DEVICE: which devices a test walks. A comma-separated list of device ids, device
// names (the capability record's name, exactly) and "mapper" for the wave mapper; unset or
// empty, every device and the mapper. The checks of a device that runs are those of a whole
// run; the checks of the test itself (the device count, an invalid id) always run.
#pragma once

#include "platform/mmsystem.h"

namespace support {

enum class DeviceKind { output, input, mixer };

// Settles which of the `count` devices of `kind` (and the mapper, when the test walks it) run.
// A selection that names none of them ends the program before the test prints anything: one
// line on standard error, exit code 1.
void select_devices(DeviceKind kind, UINT count, bool walks_mapper);

// Whether the device with this id (or WAVE_MAPPER) runs, as the latest select_devices settled.
bool device_selected(UINT id);

}  // namespace support
