// Loopback pairs are found by interface name alone: an input named after an output with
// ".monitor" hears it, the first such input only, and an output of a name another output
// had first is still paired with the input that is its own first of that name.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/profile/profile_reason.h"
#include "support/loopback.h"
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

}  // namespace
