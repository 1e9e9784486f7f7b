// The reading of MMTEST_INPUT_SIGNAL: what a well-formed setting states for each input, and
// the reason a malformed one is refused with.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "support/input_signal.h"

namespace {

// Checks parse_input_signals, which reads a setting against a number of input devices, here 3, and
// fills a map from device id to signal or gives an error text. The first test follows well-formed
// settings into the map, the second malformed ones into the error. Both look at the map after the
// call as well as at the result, so a refused setting must leave no entry behind.
TEST(InputSignal, ReadsEachInputsTone) {
    std::map<UINT, support::StatedSignal> signals;
    std::string error;
    // The items stand out of id order, and the comma at the end adds no third item.
    ASSERT_TRUE(
        support::parse_input_signals("2=tone:1000:-12,0=tone:440.5:-6.02,", 3, &signals, &error))
        << error;
    ASSERT_EQ(signals.size(), 2u);
    ASSERT_NE(signals[2].tone(), nullptr);
    EXPECT_DOUBLE_EQ(signals[2].tone()->frequency_hz, 1000);
    EXPECT_DOUBLE_EQ(signals[2].tone()->level_db, -12);
    EXPECT_DOUBLE_EQ(signals[0].tone()->frequency_hz, 440.5);
    EXPECT_DOUBLE_EQ(signals[0].tone()->level_db, -6.02);

    // The map still holds the two tones read above, so finding it empty shows that a call clears
    // what an earlier one left. The cast gives the list's elements one type, without which it
    // would not compile.
    for (const char* none : {static_cast<const char*>(nullptr), "", ","}) {
        EXPECT_TRUE(support::parse_input_signals(none, 3, &signals, &error));
        EXPECT_TRUE(signals.empty());
    }
}

// Range limits are tried just outside: 19 and 20001 for the frequency, -51 and 3 for the level.
// Ids count from 0, so of 3 devices input 3 is the first that is not there. In the last two rows
// the first item is good, yet the map must end up empty.
TEST(InputSignal, RefusesAMalformedSettingNamingTheItem) {
    const struct {
        const char* text;
        const char* reason;
    } cases[] = {
        {"tone:1000:-12", "\"tone:1000:-12\" is not ID=tone:HZ:DB or ID=wav:PATH"},
        {"x=tone:1000:-12", "\"x=tone:1000:-12\" is not ID=tone:HZ:DB"},
        {"-1=tone:1000:-12", "\"-1=tone:1000:-12\" is not ID=tone:HZ:DB"},
        {"1=sine:1000:-12", "\"1=sine:1000:-12\" is not ID=tone:HZ:DB or ID=wav:PATH"},
        {"x=wav:a.wav", "\"x=wav:a.wav\" is not ID=wav:PATH"},
        {"1=wav:", "\"1=wav:\" names no file"},
        {"1=wav:/nonexistent/a.wav",
         "\"1=wav:/nonexistent/a.wav\": /nonexistent/a.wav: No such file or directory"},
        {"1=tone:1000", "\"1=tone:1000\" is not ID=tone:HZ:DB"},
        {"1=tones:1000:-12", "\"1=tones:1000:-12\" is not ID=tone:HZ:DB"},
        {"1=tone:1k:-12", "\"1=tone:1k:-12\": the frequency is not 20 to 20000 Hz"},
        {"1=tone:19:-12", "\"1=tone:19:-12\": the frequency is not 20 to 20000 Hz"},
        {"1=tone:20001:-12", "\"1=tone:20001:-12\": the frequency is not 20 to 20000 Hz"},
        {"1=tone:nan:-12", "\"1=tone:nan:-12\": the frequency is not 20 to 20000 Hz"},
        {"1=tone:1000:", "\"1=tone:1000:\": the level is not -50 to 0 dB of full scale"},
        {"1=tone:1000:3", "\"1=tone:1000:3\": the level is not -50 to 0 dB of full scale"},
        {"1=tone:1000:-51", "\"1=tone:1000:-51\": the level is not -50 to 0 dB of full scale"},
        {"1=tone:1000:-12:x", "\"1=tone:1000:-12:x\": the level is not -50 to 0 dB of full scale"},
        {"0=tone:440:-6,3=tone:1000:-12", "\"3=tone:1000:-12\" names input 3 of 3 input devices"},
        {"1=tone:440:-6,1=tone:1000:-12", "\"1=tone:1000:-12\" names input 1 a second time"},
    };
    for (const auto& c : cases) {
        std::map<UINT, support::StatedSignal> signals;
        std::string error;
        EXPECT_FALSE(support::parse_input_signals(c.text, 3, &signals, &error)) << c.text;
        // The whole text is compared: "1=sine:1000:-12" is told both forms, "x=wav:a.wav" the wav
        // form alone.
        EXPECT_EQ(error, c.reason) << c.text;
        EXPECT_TRUE(signals.empty()) << c.text;
    }
}

}  // namespace
