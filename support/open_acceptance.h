// Which results of a wave open the output and capture tests accept.
#pragma once

#include "platform/mmsystem.h"

namespace support {

// Whether an open (output or input) with `open_flags` may answer `rc` for a format whose
// capability bit is `caps_bit` (0: none) on a device announcing `formats`: success and a
// device that cannot be had always; a refused format only when it is not announced; a
// refused flag only for a direct open.
bool wave_open_accepted(MMRESULT rc, DWORD caps_bit, DWORD open_flags, DWORD formats);

}  // namespace support
