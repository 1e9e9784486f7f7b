// The error-text operations of the multimedia front, for output and input alike.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "platform/mmsystem.h"

namespace {

// Checks two error-text functions with one set of tests: both fit a single function pointer type,
// and the instantiation at the end feeds each one in as a test parameter. Codes from 0 to 0x500
// are split by described() into those that must yield a text and those that must be refused. The
// remaining tests fix the code and vary the buffer and its size.
typedef MMRESULT (*GetErrorText)(MMRESULT, LPSTR, UINT);

struct Operation {
    const char* name;
    GetErrorText get_text;
};

class ErrorText : public ::testing::TestWithParam<Operation> {};

// The general codes and the wave codes are described; nothing else is.
bool described(MMRESULT code) {
    return code <= MMSYSERR_LASTERROR || (code >= WAVERR_BASE && code <= WAVERR_LASTERROR);
}

TEST_P(ErrorText, EveryWaveCodeHasItsOwnText) {
    std::set<std::string> texts;
    for (MMRESULT code = 0; code <= 0x500; ++code) {
        if (!described(code)) continue;
        char text[MAXERRORLENGTH];
        // Filling with a non-zero byte makes a missing terminator show: strnlen then runs to the
        // full size instead of stopping at a stray zero.
        memset(text, 'x', sizeof text);
        ASSERT_EQ(GetParam().get_text(code, text, sizeof text), MMSYSERR_NOERROR) << code;
        size_t length = strnlen(text, sizeof text);
        ASSERT_LT(length, sizeof text) << "not terminated, code " << code;
        EXPECT_GT(length, 0u) << code;
        EXPECT_TRUE(texts.insert(text).second) << "text repeated for code " << code;
    }
    // 22 general codes (0 to 21) and 4 wave codes (32 to 35) make 26; a repeated text would leave
    // the set smaller.
    EXPECT_EQ(texts.size(), 26u);
}

TEST_P(ErrorText, OtherCodesAreOutOfRange) {
    const MMRESULT extra[] = {0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu};
    for (MMRESULT code = 0; code <= 0x500; ++code) {
        if (described(code)) continue;
        char text[MAXERRORLENGTH] = "untouched";
        ASSERT_EQ(GetParam().get_text(code, text, sizeof text), MMSYSERR_BADERRNUM) << code;
        EXPECT_STREQ(text, "untouched");
    }
    for (MMRESULT code : extra) {
        char text[MAXERRORLENGTH];
        EXPECT_EQ(GetParam().get_text(code, text, sizeof text), MMSYSERR_BADERRNUM) << code;
    }
}

TEST_P(ErrorText, ShortBufferGetsATerminatedPrefix) {
    char full[MAXERRORLENGTH];
    ASSERT_EQ(GetParam().get_text(MMSYSERR_ALLOCATED, full, sizeof full), MMSYSERR_NOERROR);
    size_t full_length = strlen(full);
    // Sizes run from room for the terminator alone to one byte more than needed. For a text of 10
    // characters, size 5 keeps 4, size 11 keeps all 10 and size 12 still keeps 10.
    for (UINT size = 1; size <= full_length + 2; ++size) {
        char text[MAXERRORLENGTH + 8];
        memset(text, '#', sizeof text);
        ASSERT_EQ(GetParam().get_text(MMSYSERR_ALLOCATED, text, size), MMSYSERR_NOERROR);
        size_t kept = size - 1 < full_length ? size - 1 : full_length;
        EXPECT_EQ(std::string(text), std::string(full, kept)) << "size " << size;
        for (size_t i = size; i < sizeof text; ++i)
            ASSERT_EQ(text[i], '#') << "written past size " << size << " at " << i;
    }
}

TEST_P(ErrorText, ZeroSizeCopiesNothingAndSucceeds) {
    char text[8] = "keep";
    EXPECT_EQ(GetParam().get_text(MMSYSERR_NOERROR, text, 0), MMSYSERR_NOERROR);
    // 0x1234 is no described code, yet a zero size succeeds: the size settles the answer before
    // the code does.
    EXPECT_EQ(GetParam().get_text(0x1234, text, 0), MMSYSERR_NOERROR);
    EXPECT_STREQ(text, "keep");
    EXPECT_EQ(GetParam().get_text(MMSYSERR_NOERROR, nullptr, 0), MMSYSERR_NOERROR);
}

TEST_P(ErrorText, NullBufferWithASizeIsRefused) {
    EXPECT_EQ(GetParam().get_text(MMSYSERR_NOERROR, nullptr, MAXERRORLENGTH), MMSYSERR_INVALPARAM);
}

INSTANTIATE_TEST_SUITE_P(WaveOutAndIn, ErrorText,
                         ::testing::Values(Operation{"waveOut", waveOutGetErrorTextA},
                                           Operation{"waveIn", waveInGetErrorTextA}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
