// The reading of MMTEST_LOOPBACK: the pairs a well-formed setting states, and the reason a
// malformed one is refused with.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "support/loopback_setting.h"

namespace {

// Checks parse_loopback_pairs, which reads OUTPUT:INPUT items separated by commas, against 3
// outputs and 4 inputs, into two maps that mirror each other: input_of and output_of. The first
// test compares both maps for good settings, the second the error text for bad ones. Either way
// the maps hold only what the last call read in full.
TEST(LoopbackSetting, ReadsEachPairBothWays) {
    const struct {
        const char* text;
        std::map<UINT, UINT> input_of;
    } cases[] = {
        {nullptr, {}},
        {"", {}},
        {",", {}},
        {"0:0", {{0, 0}}},
        {"2:1,0:3,", {{2, 1}, {0, 3}}},
        {",1:0,,0:1", {{1, 0}, {0, 1}}},
        {"002:01", {{2, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text != nullptr ? c.text : "(unset)");
        support::StatedPairs pairs;
        pairs.input_of[9] = 9;  // what an earlier read left goes
        std::string error;
        // The two counts differ so that mixing them up would show: "0:3" is good only because
        // inputs run to 3 while outputs end at 2.
        ASSERT_TRUE(support::parse_loopback_pairs(c.text, 3, 4, &pairs, &error)) << error;
        EXPECT_EQ(pairs.input_of, c.input_of);
        // The expected reverse map is worked out from the row: {2:1, 0:3} becomes {1:2, 3:0}. No
        // input occurs twice in a row, so turning it round loses no pair.
        std::map<UINT, UINT> output_of;
        for (auto [output, input] : c.input_of) output_of[input] = output;
        EXPECT_EQ(pairs.output_of, output_of);
    }
}

// A number too long for an id, as in "1234567890:0", is refused for its form and not as a device
// out of range. Naming an output or an input twice is refused, since one of the two maps could not
// hold both pairs.
TEST(LoopbackSetting, RefusesAMalformedSettingNamingTheItem) {
    const struct {
        const char* text;
        const char* reason;
    } cases[] = {
        {"0", "\"0\" is not OUTPUT:INPUT (two device ids)"},
        {"0:", "\"0:\" is not OUTPUT:INPUT (two device ids)"},
        {":1", "\":1\" is not OUTPUT:INPUT (two device ids)"},
        {"0:1:2", "\"0:1:2\" is not OUTPUT:INPUT (two device ids)"},
        {"0=1", "\"0=1\" is not OUTPUT:INPUT (two device ids)"},
        {"-1:0", "\"-1:0\" is not OUTPUT:INPUT (two device ids)"},
        {"0: 1", "\"0: 1\" is not OUTPUT:INPUT (two device ids)"},
        {"mapper:0", "\"mapper:0\" is not OUTPUT:INPUT (two device ids)"},
        {"Speakers:Monitor", "\"Speakers:Monitor\" is not OUTPUT:INPUT (two device ids)"},
        {"1234567890:0", "\"1234567890:0\" is not OUTPUT:INPUT (two device ids)"},
        {"0:0,3:1", "\"3:1\" names output 3 of 3 output devices"},
        {"0:4", "\"0:4\" names input 4 of 4 input devices"},
        {"0:1,0:2", "\"0:2\" names output 0 a second time"},
        {"0:1,2:1", "\"2:1\" names input 1 a second time"},
    };
    for (const auto& c : cases) {
        support::StatedPairs pairs;
        std::string error;
        EXPECT_FALSE(support::parse_loopback_pairs(c.text, 3, 4, &pairs, &error)) << c.text;
        EXPECT_EQ(error, c.reason) << c.text;
        // Rows such as "0:0,3:1" fail at their second item, so the good first pair must not stay
        // in either map.
        EXPECT_TRUE(pairs.input_of.empty() && pairs.output_of.empty()) << c.text;
    }
}

}  // namespace
