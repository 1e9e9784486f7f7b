// Streams of the virtual driver: frames consumed or produced on the platform clock.
#pragma once

#include <memory>

#include "platform/drivers/virtual/virtual_device.h"

namespace mmdrv::virt {

// A buffer of `bytes` lasts bytes * 1000 / nAvgBytesPerSec ms of platform time (times the
// device's speed deviation); output buffers play back to back, input buffers fill back
// to back while the stream is started.
std::unique_ptr<WaveStream> make_virtual_stream(VirtualDevice& device, const WaveFormat& format);

}  // namespace mmdrv::virt
