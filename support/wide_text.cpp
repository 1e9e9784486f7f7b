#include "support/wide_text.h"

#include <cstring>

#include "platform/kernel.h"

namespace {

bool is_high_surrogate(WCHAR c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool is_low_surrogate(WCHAR c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

// Bytes that the first `chars` characters of `wide` take in the ANSI code page, 0 on failure.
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

    // Too long: keep the longest prefix of whole characters that fits. Every character takes
    // at least one byte, so no prefix longer than the room can fit.
    int keep = text_chars < room ? text_chars : room;
    while (keep > 0) {
        bool splits_pair =
            keep < text_chars && is_low_surrogate(wide[keep]) && is_high_surrogate(wide[keep - 1]);
        if (splits_pair) {
            --keep;
            continue;
        }
        int size = ansi_size(wide, keep);
        if (size > 0 && size <= room) break;
        --keep;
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
