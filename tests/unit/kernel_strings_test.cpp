// Wide-string length and conversion to UTF-8.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/kernel.h"

namespace {

// Checks lstrlenW and the UTF-8 output of WideCharToMultiByte. A conversion is first asked for its
// size with no buffer, then run into a buffer filled with this canary, so that bytes the call left
// alone can be told from those it wrote. That works because no expected output contains 0x5A. The
// failure tests clear the last error before each call and then compare both the zero result and
// the error code.
constexpr char kCanary = '\x5A';

TEST(KernelStrings, LengthOfWideStrings) {
    // A null pointer counts as an empty string.
    EXPECT_EQ(lstrlenW(nullptr), 0);
    EXPECT_EQ(lstrlenW(u""), 0);
    EXPECT_EQ(lstrlenW(u"Speakers"), 8);
}

// The length of `utf8` doubles as the expected return value. "Line In" is therefore built with an
// explicit count of 8, which takes in the literal's null.
struct Conversion {
    const char* what;
    std::u16string wide;
    int wide_chars;    // -1: up to and including the terminator
    std::string utf8;  // the expected bytes, terminator included when converted
};

TEST(KernelStrings, ConvertsToUtf8InBothCodePages) {
    // Unpaired surrogates become U+FFFD, the bytes EF BF BD. The pair D83C DFB5 gives four bytes
    // when both units are counted, but with a count of 1 its high half stands alone and is
    // replaced. A counted source gets no terminator, and a null inside it is an ordinary
    // character.
    const Conversion cases[] = {
        {"ascii with terminator", u"Line In", -1, std::string("Line In", 8)},
        {"counted, no terminator", u"Line In", 4, "Line"},
        {"two-byte", u"\u00e9t\u00e9", 3, "\xc3\xa9t\xc3\xa9"},
        {"three-byte", u"\u20ac", 1, "\xe2\x82\xac"},
        {"surrogate pair", u"\U0001F3B5", 2, "\xf0\x9f\x8e\xb5"},
        {"lone high surrogate", std::u16string(1, u'\xD800') + u"a", 2,
         "\xef\xbf\xbd"
         "a"},
        {"lone low surrogate", std::u16string(1, u'\xDC00'), 1, "\xef\xbf\xbd"},
        {"high surrogate cut by the count", u"\U0001F3B5", 1, "\xef\xbf\xbd"},
        {"embedded null in a counted field", std::u16string(u"ab\0cd", 5), 5,
         std::string("ab\0cd", 5)},
    };
    // Both code pages must give the same bytes: the ANSI one is UTF-8 here.
    for (UINT code_page : {CP_ACP, CP_UTF8}) {
        for (const Conversion& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << ", code page " << code_page);
            const int size = static_cast<int>(c.utf8.size());
            EXPECT_EQ(WideCharToMultiByte(code_page, 0, c.wide.c_str(), c.wide_chars, nullptr, 0,
                                          nullptr, nullptr),
                      size);
            char out[32];
            std::memset(out, kCanary, sizeof out);
            // The buffer is given as exactly `size` bytes, so a result that just fits must
            // succeed.
            ASSERT_EQ(WideCharToMultiByte(code_page, 0, c.wide.c_str(), c.wide_chars, out, size,
                                          nullptr, nullptr),
                      size);
            EXPECT_EQ(std::string(out, size), c.utf8);
            EXPECT_EQ(out[size], kCanary);
        }
    }
}

// Every buffer one byte short or shorter fails, and no byte past it is touched; what it
// holds is whole characters only.
TEST(KernelStrings, ShortBufferFailsWithoutWritingPastIt) {
    const char16_t* wide = u"a\u00e9\u20ac\U0001F3B5";  // 1 + 2 + 3 + 4 bytes, then the null
    const std::string full = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xb5";
    const int needed = WideCharToMultiByte(CP_ACP, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    ASSERT_EQ(needed, 11);
    // Starts at 1 because a size of 0 asks for the needed length instead of converting.
    for (int bytes = 1; bytes < needed; ++bytes) {
        SCOPED_TRACE(testing::Message() << bytes << " bytes");
        char out[16];
        std::memset(out, kCanary, sizeof out);
        SetLastError(0);
        EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, wide, -1, out, bytes, nullptr, nullptr), 0);
        EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
        for (int i = bytes; i < static_cast<int>(sizeof out); ++i) ASSERT_EQ(out[i], kCanary) << i;
        // Counts the bytes written before the failure by stopping at the first canary.
        int kept = 0;
        while (kept < bytes && out[kept] != kCanary) ++kept;
        EXPECT_EQ(std::string(out, kept), full.substr(0, kept));
        // These are the running ends of the characters: 1, 1+2, 1+2+3 and 1+2+3+4. With 5 bytes,
        // the first two characters take 3 and the euro sign would need 6, so 3 passes while 4 or 5
        // means a split character. A match turns `kept` into -1, which equals no later boundary.
        for (int boundary : {0, 1, 3, 6, 10})
            if (kept == boundary) kept = -1;
        EXPECT_EQ(kept, -1) << "cut inside a character";
    }
}

TEST(KernelStrings, BadArgumentsFail) {
    char out[8];
    BOOL used = FALSE;
    const WCHAR lone[] = {0xD800, 0};
    struct Case {
        const char* what;
        UINT code_page;
        DWORD flags;
        const WCHAR* wide;
        int wide_chars;
        char* out;
        int out_bytes;
        const char* default_char;
        BOOL* used_default;
        DWORD error;
    };
    // A zero source length is an error, not an empty string. The last row shows that a flag can
    // turn the usual replacement of a lone surrogate into a refusal.
    const Case cases[] = {
        {"unknown code page", 437, 0, u"x", -1, out, 8, nullptr, nullptr, ERROR_INVALID_PARAMETER},
        {"null source", CP_UTF8, 0, nullptr, -1, out, 8, nullptr, nullptr, ERROR_INVALID_PARAMETER},
        {"zero source length", CP_UTF8, 0, u"x", 0, out, 8, nullptr, nullptr,
         ERROR_INVALID_PARAMETER},
        {"negative buffer size", CP_UTF8, 0, u"x", -1, out, -1, nullptr, nullptr,
         ERROR_INVALID_PARAMETER},
        {"null buffer with a size", CP_UTF8, 0, u"x", -1, nullptr, 8, nullptr, nullptr,
         ERROR_INVALID_PARAMETER},
        {"default character", CP_ACP, 0, u"x", -1, out, 8, "?", nullptr, ERROR_INVALID_PARAMETER},
        {"used-default flag", CP_UTF8, 0, u"x", -1, out, 8, nullptr, &used,
         ERROR_INVALID_PARAMETER},
        {"unknown flag", CP_UTF8, 0x400, u"x", -1, out, 8, nullptr, nullptr, 1004},
        {"lone surrogate refused", CP_UTF8, 0x80, lone, -1, out, 8, nullptr, nullptr,
         ERROR_NO_UNICODE_TRANSLATION},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetLastError(0);
        EXPECT_EQ(WideCharToMultiByte(c.code_page, c.flags, c.wide, c.wide_chars, c.out,
                                      c.out_bytes, c.default_char, c.used_default),
                  0);
        EXPECT_EQ(GetLastError(), c.error);
    }
}

}  // namespace
