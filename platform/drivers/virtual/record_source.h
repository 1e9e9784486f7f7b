// What an input device of the virtual driver records: silence, a tone, a WAV file, or what
// the output it hears plays (a loopback input).
#pragma once

#include "platform/drivers/virtual/virtual_device.h"

namespace mmdrv::virt {

// Fills `bytes` at `data` (whole frames) with the device's signal in `format`, starting
// at frame `first_frame` of the recording, so that consecutive buffers join smoothly.
// µ-law, A-law and ADPCM of whole frames get the signal encoded (sample_codecs.h); other
// formats the signal cannot be rendered in get silence. A loopback
// input hears at frame n what its output played at `origin_s` + n / rate seconds of the
// platform clock.
void fill_recording(const VirtualDevice& device, const WaveFormat& format, uint64_t first_frame,
                    BYTE* data, size_t bytes, double origin_s = 0.0);

}  // namespace mmdrv::virt
