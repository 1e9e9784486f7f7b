// The drivers' G.711: the values the recommendation tabulates, and each law undoing its own
// encoding within the step of the sample's segment.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "platform/common/g711.h"

namespace {

using namespace mmcommon;

TEST(G711, DecodesTheTabulatedValuesAndUndoesItsOwnEncoding) {
    struct Case {
        BYTE code;
        int16_t mulaw, alaw;
    };
    const Case cases[] = {
        {0xFF, 0, 848},      {0x7F, 0, -848},       {0x80, 32124, 5504}, {0x00, -32124, -5504},
        {0xAA, 5372, 32256}, {0x2A, -5372, -32256}, {0xCE, 988, 440},    {0xD5, 716, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.code));
        EXPECT_EQ(mulaw_sample(c.code), c.mulaw);
        EXPECT_EQ(alaw_sample(c.code), c.alaw);
    }
    // Each law undoes its own encoding within the step of the sample's segment.
    for (int x = -32768; x <= 32767; x += 7) {
        const auto sample = static_cast<int16_t>(x);
        ASSERT_LE(std::abs(mulaw_sample(mulaw_of(sample)) - std::clamp(x, -32124, 32124)),
                  std::abs(x) / 32 + 16)
            << x;
        ASSERT_LE(std::abs(alaw_sample(alaw_of(sample)) - std::clamp(x, -32256, 32256)),
                  std::abs(x) / 32 + 16)
            << x;
    }
}

}  // namespace
