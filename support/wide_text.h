// Wide names to printable multibyte text within fixed blocks.
#pragma once

#include <cstddef>

#include "platform/types.h"

namespace support {

// Length in characters of the wide string in a block of `block_chars` characters,
// counted within the block only (a block without terminator gives block_chars).
size_t bounded_wide_length(const WCHAR* block, size_t block_chars);

// Converts `wide_chars` characters (terminator included) to the ANSI code page into
// `out` of `out_bytes` bytes with WideCharToMultiByte. When the text does not fit, it is
// cut at a character boundary; the result is always terminated within `out`.
// Returns false when the text had to be cut (or out_bytes is 0).
bool wide_to_ansi_bounded(const WCHAR* wide, int wide_chars, char* out, int out_bytes);

// A fixed ANSI field of `field_bytes` as printable text: the field itself when it is
// terminated within its bytes, otherwise as much of it as fits in `buffer` of
// `buffer_bytes` (at least 1), terminated there. Nothing past the field is read.
const char* terminated_field(const char* field, size_t field_bytes, char* buffer,
                             size_t buffer_bytes);

}  // namespace support
