// The byte loops of the profiles' TOML reader: the classes of bytes that keys and strings
// take as they are, and the end of a run of one class. Apart from the parser so that the
// sixteen-at-a-time scan can be checked against the byte table.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace mmprofile::toml::scan {

// Classes of bytes, looked up once per byte in the hot loops.
enum : uint8_t { kBareKey = 1, kPlainBasic = 2, kPlainLiteral = 4, kComment = 8 };
inline constexpr std::array<uint8_t, 256> byte_classes = [] {
    std::array<uint8_t, 256> classes{};
    for (int c = 0; c < 256; ++c) {
        const bool bare = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '_' || c == '-';
        // Printable ASCII and the tab, which a string takes as they are (less its own quote
        // or escape) and a comment takes whole.
        const bool plain = (c >= 0x20 && c < 0x7F) || c == '\t';
        classes[c] = (bare ? kBareKey : 0) | (plain && c != '"' && c != '\\' ? kPlainBasic : 0) |
                     (plain && c != '\'' ? kPlainLiteral : 0) | (plain ? kComment : 0);
    }
    return classes;
}();

inline bool is_class(char c, uint8_t kind) {
    return (byte_classes[static_cast<unsigned char>(c)] & kind) != 0;
}

#if defined(__SSE2__)
// Bit i set when byte i of the 16 at `at` is of class `kind` (see byte_classes). A byte is
// in [low, low + count) when, moved by 0x80 - low, it is below -128 + count as a signed
// byte: bytes outside, also those of 0x80 and above, land above.
inline unsigned class_bits16(const char* at, uint8_t kind) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    auto in_range = [](__m128i b, char low, int count) {
        const __m128i moved = _mm_add_epi8(b, _mm_set1_epi8(static_cast<char>(0x80 - low)));
        return _mm_cmplt_epi8(moved, _mm_set1_epi8(static_cast<char>(-128 + count)));
    };
    auto is = [&](char c) { return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)); };
    __m128i in;
    if (kind == kBareKey) {
        const __m128i letter = in_range(_mm_or_si128(bytes, _mm_set1_epi8(0x20)), 'a', 26);
        in = _mm_or_si128(_mm_or_si128(letter, in_range(bytes, '0', 10)),
                          _mm_or_si128(is('_'), is('-')));
    } else {
        // Printable ASCII and the tab, less the string's own quote or escape.
        const __m128i plain = _mm_or_si128(in_range(bytes, 0x20, 0x7F - 0x20), is('\t'));
        const __m128i special = kind == kPlainBasic     ? _mm_or_si128(is('"'), is('\\'))
                                : kind == kPlainLiteral ? is('\'')
                                                        : _mm_setzero_si128();
        in = _mm_andnot_si128(special, plain);
    }
    return static_cast<unsigned>(_mm_movemask_epi8(in));
}
#endif

// The end of the run of bytes of class `kind` in [from, end). Sixteen bytes at a time where
// the text has them: a byte loop's exit, at another place in every key and string, was
// mispredicted about once a run. Scanned through local pointers: a loop that stepped the
// parser's position read each byte through a char, which may alias the position, so the
// position was stored and loaded again for every byte.
inline const char* skip_class(const char* from, const char* end, uint8_t kind) {
#if defined(__SSE2__)
    for (; end - from >= 16; from += 16)
        if (const unsigned in = class_bits16(from, kind); in != 0xFFFF)
            return from + std::countr_one(in);
#endif
    while (from != end && is_class(*from, kind)) ++from;
    return from;
}

}  // namespace mmprofile::toml::scan
