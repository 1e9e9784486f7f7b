// Names for the numeric fields of mixer line and control records. The two flag texts
// each own a static buffer, valid until that operation's next call.
#pragma once

#include "platform/types.h"

namespace support {

const char* line_flags_text(DWORD flags);
const char* component_type_name(DWORD type);
const char* target_type_name(DWORD type);
const char* control_type_name(DWORD type);
const char* control_flags_text(DWORD flags);

}  // namespace support
