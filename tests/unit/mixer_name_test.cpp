// Mixer names: each text is held once, so that the many copies of a name in a large
// profile's trees cost one pointer each, and equal names compare by that pointer.
#include "platform/drivers/mixer_name.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using mmdrv::MixerName;

TEST(MixerName, EqualTextsShareOneCopy) {
    const std::string text = "Master Volume of a long line name";
    MixerName first(text);
    MixerName second(std::string(text.begin(), text.end()));
    EXPECT_EQ(first.data(), second.data());
    EXPECT_TRUE(first == second);
    EXPECT_EQ(first, text);
    EXPECT_EQ(first.size(), text.size());

    MixerName other("Master");
    EXPECT_NE(other.data(), first.data());
    EXPECT_FALSE(other == first);
    EXPECT_EQ(std::string_view(other), "Master");
}

TEST(MixerName, EmptyNamesAreOne) {
    EXPECT_TRUE(MixerName().empty());
    EXPECT_TRUE(MixerName("") == MixerName());
    EXPECT_STREQ(MixerName().c_str(), "");
}

}  // namespace
