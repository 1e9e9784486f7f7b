// Wide-string length and conversion to the ANSI code page, which is UTF-8 here.
#include "platform/kernel.h"

namespace {

constexpr DWORD kErrInvalidChars = 0x80;    // WC_ERR_INVALID_CHARS
constexpr DWORD kErrorInvalidFlags = 1004;  // ERROR_INVALID_FLAGS
// U+FFFD, written for a surrogate that has no partner; it takes three bytes in UTF-8 (EF BF BD).
constexpr char32_t kReplacement = 0xFFFD;

bool is_high_surrogate(char32_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool is_low_surrogate(char32_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

// Returns the number of bytes written, 1 to 4, and adds no terminator. Surrogates are not checked
// here, so the caller must pair or replace them first. 0x20AC takes the three-byte branch and
// gives E2 82 AC.
int encode_utf8(char32_t c, char out[4]) {
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<char>(0xC0 | (c >> 6));
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (c >> 12));
        out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (c >> 18));
    out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
}

// 0 can only mean failure to the caller, since a successful conversion has at least one character
// and so at least one byte.
int fail(DWORD error) {
    SetLastError(error);
    return 0;
}

}  // namespace

int lstrlenW(LPCWSTR string) {
    if (!string) return 0;
    int length = 0;
    while (string[length]) ++length;
    return length;
}

// When the output does not fit, the characters that fit whole have been written (never
// a part of one, never past multi_bytes) and the call fails with ERROR_INSUFFICIENT_BUFFER.
int WideCharToMultiByte(UINT code_page, DWORD flags, LPCWSTR wide, int wide_chars, LPSTR multi,
                        int multi_bytes, LPCSTR default_char, LPBOOL used_default_char) {
    if (code_page != CP_ACP && code_page != CP_UTF8) return fail(ERROR_INVALID_PARAMETER);
    // A wide_chars of -1 marks terminated input. A multi_bytes of 0 asks for the needed size, and
    // only then may multi be null.
    if (!wide || wide_chars == 0 || wide_chars < -1 || multi_bytes < 0 ||
        (multi_bytes > 0 && !multi))
        return fail(ERROR_INVALID_PARAMETER);
    // UTF-8 has no default character.
    if (default_char || used_default_char) return fail(ERROR_INVALID_PARAMETER);
    if (flags & ~kErrInvalidChars) return fail(kErrorInvalidFlags);

    // With -1 the terminator is converted and counted too: "ab" returns 3. An explicit count adds
    // no terminator and does not stop at a zero inside the text.
    const int count = wide_chars == -1 ? lstrlenW(wide) + 1 : wide_chars;
    int written = 0;
    for (int i = 0; i < count; ++i) {
        char32_t c = wide[i];
        // The bound on i + 1 makes a high surrogate at the very end count as unpaired. D83D DE00
        // becomes 0x10000 + 0xF400 + 0x200 = 0x1F600.
        if (is_high_surrogate(c) && i + 1 < count && is_low_surrogate(wide[i + 1])) {
            c = 0x10000 + ((c - 0xD800) << 10) + (char32_t{wide[i + 1]} - 0xDC00);
            ++i;
        } else if (is_high_surrogate(c) || is_low_surrogate(c)) {
            if (flags & kErrInvalidChars) return fail(ERROR_NO_UNICODE_TRANSLATION);
            c = kReplacement;
        }
        char bytes[4];
        int n = encode_utf8(c, bytes);
        if (multi_bytes > 0) {
            // written never exceeds multi_bytes here, so the subtraction cannot go negative, while
            // a sum could overflow.
            if (n > multi_bytes - written) return fail(ERROR_INSUFFICIENT_BUFFER);
            for (int k = 0; k < n; ++k) multi[written + k] = bytes[k];
        }
        written += n;
    }
    return written;
}
