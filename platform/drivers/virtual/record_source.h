// What an input device of the virtual driver records: silence, a tone or a WAV file.
#pragma once

#include "platform/drivers/virtual/virtual_device.h"

namespace mmdrv::virt {

// Fills `bytes` at `data` (whole frames) with the device's signal in `format`, starting
// at frame `first_frame` of the recording, so that consecutive buffers join smoothly.
// Formats the signal cannot be rendered in (ADPCM and the like) get silence.
void fill_recording(const VirtualDevice& device, const WaveFormat& format, uint64_t first_frame,
                    BYTE* data, size_t bytes);

}  // namespace mmdrv::virt
