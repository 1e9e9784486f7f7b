#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/wide_text.h"

namespace {

TEST(BoundedWideLength, StopsAtTerminatorOrBlockEnd) {
    const WCHAR block[4] = {u'a', u'b', 0, u'c'};
    EXPECT_EQ(support::bounded_wide_length(block, 4), 2u);
    EXPECT_EQ(support::bounded_wide_length(block, 1), 1u);
    EXPECT_EQ(support::bounded_wide_length(block, 0), 0u);
    const WCHAR full[3] = {u'x', u'y', u'z'};
    EXPECT_EQ(support::bounded_wide_length(full, 3), 3u);
}

// Converts into a larger block filled with '#' and checks that nothing past out_bytes moved.
struct Converted {
    bool complete;
    std::string text;
};

Converted convert(const WCHAR* wide, int wide_chars, int out_bytes) {
    char block[64];
    memset(block, '#', sizeof block);
    bool complete = support::wide_to_ansi_bounded(wide, wide_chars, block, out_bytes);
    for (size_t i = out_bytes; i < sizeof block; ++i)
        EXPECT_EQ(block[i], '#') << "written past " << out_bytes << " bytes at " << i;
    size_t length = strnlen(block, out_bytes);
    EXPECT_LT(length, static_cast<size_t>(out_bytes)) << "not terminated in " << out_bytes;
    return {complete, std::string(block, length)};
}

TEST(WideToAnsiBounded, CutsAtCharacterBoundaries) {
    // 'a' (1 byte), e-acute (2 bytes), G clef as a surrogate pair (4 bytes), 'b' (1 byte).
    const WCHAR wide[] = u"a\u00e9\U0001D11Eb";
    const int wide_chars = 6;  // five units and the terminator
    const std::string a = "a", ae = "a\xc3\xa9", aeg = ae + "\xf0\x9d\x84\x9e", all = aeg + "b";
    struct Case {
        int out_bytes;
        std::string text;
        bool complete;
    };
    const Case cases[] = {
        {1, "", false}, {2, a, false},  {3, a, false},   {4, ae, false}, {5, ae, false},
        {6, ae, false}, {7, ae, false}, {8, aeg, false}, {9, all, true}, {10, all, true},
    };
    for (const Case& c : cases) {
        Converted got = convert(wide, wide_chars, c.out_bytes);
        EXPECT_EQ(got.text, c.text) << "out_bytes " << c.out_bytes;
        EXPECT_EQ(got.complete, c.complete) << "out_bytes " << c.out_bytes;
    }
}

TEST(WideToAnsiBounded, BlockWithoutTerminatorComesOutTerminated) {
    const WCHAR block[3] = {u'a', u'b', u'c'};
    Converted got = convert(block, 3, 4);
    EXPECT_TRUE(got.complete);
    EXPECT_EQ(got.text, "abc");
    got = convert(block, 3, 3);
    EXPECT_FALSE(got.complete);
    EXPECT_EQ(got.text, "ab");
}

TEST(WideToAnsiBounded, EmptyTextAndTerminatedLengths) {
    const WCHAR empty[] = u"";
    Converted got = convert(empty, 1, 1);
    EXPECT_TRUE(got.complete);
    EXPECT_EQ(got.text, "");
    const WCHAR name[] = u"Speakers";
    got = convert(name, -1, 32);
    EXPECT_TRUE(got.complete);
    EXPECT_EQ(got.text, "Speakers");
}

TEST(WideToAnsiBounded, ZeroBytesWritesNothing) {
    const WCHAR name[] = u"x";
    char out[2] = {'#', '#'};
    EXPECT_FALSE(support::wide_to_ansi_bounded(name, 2, out, 0));
    EXPECT_EQ(out[0], '#');
}

// A name a million units long, of one-, three- and four-byte characters (a surrogate pair),
// is cut at the last whole character that fits, as a short one is.
TEST(WideToAnsiBounded, MillionUnitNameIsCutAtTheLastWholeCharacter) {
    const std::u16string pattern = u"a\u20ac\U0001D11E";  // 1 + 3 + 4 bytes in 4 units
    const std::string pattern_bytes = "a\xe2\x82\xac\xf0\x9d\x84\x9e";
    std::u16string wide;
    for (int i = 0; i < 250000; ++i) wide += pattern;
    const int out_bytes = 1000004;  // room for 125000 patterns and one more 'a', not the euro
    std::string out(out_bytes, '#');
    EXPECT_FALSE(support::wide_to_ansi_bounded(wide.c_str(), static_cast<int>(wide.size()) + 1,
                                               out.data(), out_bytes));
    const size_t length = strnlen(out.data(), out_bytes);
    ASSERT_EQ(length, 125000u * 8 + 1);
    std::string expected;
    for (int i = 0; i < 125000; ++i) expected += pattern_bytes;
    expected += "a";
    EXPECT_TRUE(out.compare(0, length, expected) == 0);
}

}  // namespace

TEST(TerminatedField, TheFieldItselfOrATerminatedCopyWithinTheBuffer) {
    const char terminated[8] = "abc";
    char buffer[9] = {};
    EXPECT_EQ(support::terminated_field(terminated, sizeof terminated, buffer, sizeof buffer),
              terminated);

    // No terminator in the field: the copy holds what fits and nothing past the field.
    const char full[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
    EXPECT_STREQ(support::terminated_field(full, sizeof full, buffer, sizeof buffer), "abcdefgh");
    char small[8];
    EXPECT_STREQ(support::terminated_field(full, sizeof full, small, sizeof small), "abcdefg");
}
