// Loopback pairs are found by interface name: an input named after an output with
// ".monitor" hears it, the first such input only, and an output of a name another output
// had first is still paired with the input that is its own first of that name. A pair that
// MMTEST_LOOPBACK states adds to those, and takes the place of any found by name of its
// output or its input.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/profile/profile_reason.h"
#include "support/loopback.h"
#include "support/loopback_setting.h"
#include "test_profiles.h"

namespace {

TEST(LoopbackPairs, FoundByInterfaceNameBothWays) {
    std::string text;
    auto device = [&text](const char* kind, const char* interface) {
        text += std::string("[[") + kind + "]]\nname = \"" + interface + "\"\ninterface = \"" +
                interface + "\"\ntakes = { rates = [8000], bits = [16], channels = [1] }\n";
    };
    for (const char* name : {"a", "b", "b", "c.monitor"}) device("output", name);
    for (const char* name :
         {"x", "b.monitor", "a.monitor", "a.monitor", "c.monitor.monitor", ".monitor", "d.monitor"})
        device("input", name);
    mmprofile::ProfileReason error;
    ASSERT_TRUE(test_profiles::use_text(text, "pairs.toml", &error)) << mmprofile::describe(error);

    const std::optional<UINT> none;
    // The output each input hears: i3 is a second "a.monitor" (o0 is heard by i2), i5 names
    // no output, i6 an output that is not there.
    const std::optional<UINT> output_of[] = {none, 1u, 0u, none, 3u, none, none};
    for (UINT input = 0; input < 7; ++input) {
        SCOPED_TRACE(input);
        EXPECT_EQ(support::loopback_output_of(input), output_of[input]);
    }
    // Both outputs named "b" are heard by i1; the input of each output, and none for the mapper.
    const std::optional<UINT> input_of[] = {2u, 1u, 1u, 4u};
    for (UINT output = 0; output < 4; ++output) {
        SCOPED_TRACE(output);
        EXPECT_EQ(support::loopback_input_of(output), input_of[output]);
    }
    EXPECT_EQ(support::loopback_input_of(WAVE_MAPPER), none);
    EXPECT_EQ(support::loopback_output_of(WAVE_MAPPER), none);
    mmselect::use_for_tests({nullptr});
}

TEST(LoopbackPairs, AStatedPairTakesThePlaceOfThoseFoundByNameOfItsDevices) {
    std::string text;
    auto device = [&text](const char* kind, const char* interface) {
        text += std::string("[[") + kind + "]]\nname = \"" + interface + "\"\ninterface = \"" +
                interface + "\"\ntakes = { rates = [8000], bits = [16], channels = [1] }\n";
    };
    // By name, o0 is heard by i0 and o1 by i1; o2 and i2 are in no pair.
    for (const char* name : {"a", "b", "hw:Loopback,0"}) device("output", name);
    for (const char* name : {"a.monitor", "b.monitor", "hw:Loopback,1"}) device("input", name);
    mmprofile::ProfileReason error;
    ASSERT_TRUE(test_profiles::use_text(text, "stated.toml", &error)) << mmprofile::describe(error);

    const std::optional<UINT> none;
    const struct {
        const char* setting;
        std::vector<std::optional<UINT>> input_of, output_of;
    } cases[] = {
        {"", {0u, 1u, none}, {0u, 1u, none}},
        {"2:2", {0u, 1u, 2u}, {0u, 1u, 2u}},      // added
        {"0:2", {2u, 1u, none}, {none, 1u, 0u}},  // i0 no longer hears o0
        {"2:0", {none, 1u, 0u}, {2u, 1u, none}},  // o0 no longer heard by i0
        {"0:1,1:0", {1u, 0u, none}, {1u, 0u, none}},
        {"0:0", {0u, 1u, none}, {0u, 1u, none}},  // as found
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        setenv("MMTEST_LOOPBACK", c.setting, 1);
        support::read_loopback_pairs();
        for (UINT id = 0; id < 3; ++id) {
            SCOPED_TRACE(id);
            EXPECT_EQ(support::loopback_input_of(id), c.input_of[id]);
            EXPECT_EQ(support::loopback_output_of(id), c.output_of[id]);
        }
        EXPECT_EQ(support::loopback_input_of(WAVE_MAPPER), none);
        EXPECT_EQ(support::loopback_output_of(WAVE_MAPPER), none);
    }
    unsetenv("MMTEST_LOOPBACK");
    support::read_loopback_pairs();
    EXPECT_EQ(support::loopback_input_of(2), none);
    mmselect::use_for_tests({nullptr});
}

}  // namespace
