#include "support/wide_text.h"

#include <cstring>

#include "platform/kernel.h"

namespace support {

namespace {

bool is_high_surrogate(WCHAR c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool is_low_surrogate(WCHAR c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

// Bytes that the first `chars` units of `wide` take in the ANSI code page, 0 on failure.
int ansi_size(const WCHAR* wide, int chars) {
    return WideCharToMultiByte(CP_ACP, 0, wide, chars, nullptr, 0, nullptr, nullptr);
}

}  // namespace

size_t bounded_wide_length(const WCHAR* block, size_t block_chars) {
    size_t length = 0;
    while (length < block_chars && block[length] != 0) ++length;
    return length;
}

bool wide_to_ansi_bounded(const WCHAR* wide, int wide_chars, char* out, int out_bytes) {
    if (out_bytes <= 0) return false;
    // Convert the text without its terminator and always add our own, so that a block that
    // is not terminated comes out terminated too.
    int text_chars =
        wide_chars < 0 ? lstrlenW(wide) : static_cast<int>(bounded_wide_length(wide, wide_chars));
    int room = out_bytes - 1;
    if (text_chars == 0 || room == 0) {
        // A room of 0 would make WideCharToMultiByte measure instead of convert.
        out[0] = '\0';
        return text_chars == 0;
    }

    int written = WideCharToMultiByte(CP_ACP, 0, wide, text_chars, out, room, nullptr, nullptr);
    if (written > 0) {
        out[written] = '\0';
        return true;
    }
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
        out[0] = '\0';
        return false;
    }

    // Too long: keep the longest prefix of whole characters that fits, measured one
    // character at a time (a surrogate pair is one character) in a single pass. The code
    // page keeps no state between characters, so the prefix takes the sum of their sizes.
    int keep = 0;
    int used = 0;
    while (keep < text_chars) {
        int units = keep + 1 < text_chars && is_high_surrogate(wide[keep]) &&
                            is_low_surrogate(wide[keep + 1])
                        ? 2
                        : 1;
        int size = ansi_size(wide + keep, units);
        if (size <= 0 || size > room - used) break;
        used += size;
        keep += units;
    }
    written =
        keep > 0 ? WideCharToMultiByte(CP_ACP, 0, wide, keep, out, room, nullptr, nullptr) : 0;
    out[written > 0 ? written : 0] = '\0';
    return false;
}

const char* terminated_field(const char* field, size_t field_bytes, char* buffer,
                             size_t buffer_bytes) {
    if (std::memchr(field, '\0', field_bytes) != nullptr) return field;
    size_t kept = field_bytes < buffer_bytes - 1 ? field_bytes : buffer_bytes - 1;
    std::memcpy(buffer, field, kept);
    buffer[kept] = '\0';
    return buffer;
}

}  // namespace support
