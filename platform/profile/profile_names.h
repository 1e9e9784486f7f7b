// Names a profile may use for platform values: result codes, open flags, time formats,
// output capability bits (profiles may also give each as a number), and the operations an
// answer rule may name.
#pragma once

#include <optional>
#include <string_view>

#include "platform/mmsystem.h"

namespace mmprofile {

std::optional<MMRESULT> result_code_named(std::string_view name);  // "MMSYSERR_NODRIVER"
std::optional<DWORD> open_flag_named(std::string_view name);       // "WAVE_FORMAT_DIRECT"
std::optional<UINT> time_format_named(std::string_view name);      // "TIME_SMPTE"
std::optional<DWORD> support_bit_named(std::string_view name);     // "volume", "lrvolume"
std::optional<WORD> format_tag_named(std::string_view name);       // "pcm", "mulaw"

// The operations of one family that an answer rule may name ("waveOutOpen", "mixerOpen").
enum class OperationFamily { output, input, mixer };
bool is_operation_of(OperationFamily family, std::string_view name);

}  // namespace mmprofile
