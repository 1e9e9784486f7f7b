// Names of result codes, devices, open flags, capability bits, time formats and
// format tags, for check messages. Formatted results live in a static buffer per
// operation, valid until that operation's next call.
#pragma once

#include <cstdint>

#include "platform/types.h"

namespace support {

const char* device_label(int32_t device_id);
const char* result_code_name(MMRESULT code);
const char* output_result_text(MMRESULT code);
const char* input_result_text(MMRESULT code);
const char* open_flags_text(DWORD flags);
// The open mode of a wave open in one word: "WAVE_FORMAT_DIRECT", "WAVE_MAPPED" or "" (direct
// wins over mapped), and the same as "flags=..." for the notes that quote the flags.
const char* open_mode_name(DWORD flags);
const char* open_mode_flags_text(DWORD flags);
const char* caps_support_text(DWORD support);
const char* time_format_name(UINT type);
const char* format_tag_name(WORD tag);

}  // namespace support
