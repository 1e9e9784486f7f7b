// When playback buffers count as heard, without a server: the stream time (which may run
// past what was written) and the drain acknowledgements drive it.
#include "platform/drivers/pulse/pulse_timeline.h"

#include <gtest/gtest.h>

using mmdrv::pulse::PlaybackTimeline;
using Sizes = std::vector<uint32_t>;

namespace {
constexpr double kBytesPerSecond = 10000;  // 10 bytes per millisecond
}

TEST(PulseTimeline, ABufferIsDoneWhenTheStreamTimeReachesItsEnd) {
    PlaybackTimeline t(kBytesPerSecond);
    t.add(1000);
    t.add(1000);
    EXPECT_EQ(t.take_done(999, 0), Sizes{});
    EXPECT_EQ(t.position(999), 999u);
    EXPECT_EQ(t.take_done(1000, 0), Sizes{1000});
    EXPECT_EQ(t.position(1000), 1000u);
    EXPECT_FALSE(t.idle());
    // The stream time runs past the end: the position stops at the bytes written.
    EXPECT_EQ(t.take_done(2300, 0), Sizes{1000});
    EXPECT_TRUE(t.idle());
    EXPECT_EQ(t.position(2300), 2000u);
    EXPECT_EQ(t.position(0), 2000u);
}

// The server's stream time (PipeWire's moves a quantum at a time) ran up to 3.5 ms ahead of
// what can have been heard: a buffer written at a time is never done before its length
// has passed since (and since the buffer before it could have ended).
TEST(PulseTimeline, ABufferIsNeverDoneBeforeItsLengthHasPassedSinceItWasWritten) {
    PlaybackTimeline t(kBytesPerSecond);
    t.add(1000, 500);  // 100 ms, written at 500 ms
    t.add(1000, 520);  // queued behind it: its end cannot come before 700 ms
    t.drained(2000, 2000, 510);
    EXPECT_EQ(t.take_done(2000, 600), Sizes{}) << "the stream time ran ahead";
    EXPECT_EQ(t.ms_to_next_done(2000, 600), 1u);
    EXPECT_EQ(t.take_done(2000, 601), Sizes{1000}) << "one more for the clock's millisecond";
    EXPECT_EQ(t.take_done(2000, 700), Sizes{});
    EXPECT_EQ(t.take_done(2000, 701), Sizes{1000});
    // A buffer written late after the last one ended counts from its own write.
    t.end_run();
    t.add(500, 2000);
    EXPECT_EQ(t.take_done(500, 2050), Sizes{});
    EXPECT_EQ(t.take_done(500, 2051), Sizes{500});
}

TEST(PulseTimeline, AnEarlyDrainAcknowledgementWaitsForWhatIsStillPlaying) {
    PlaybackTimeline t(kBytesPerSecond);
    t.add(500);
    t.add(500);
    // Acknowledged at 100 ms with 50 bytes (5 ms) not yet heard.
    t.drained(1000, 950, 100);
    EXPECT_EQ(t.take_done(950, 100), Sizes{500});
    EXPECT_EQ(t.take_done(955, 104), Sizes{});
    // The stream time stopped short of the end; the drain has played out.
    EXPECT_EQ(t.take_done(960, 105), Sizes{500});
    EXPECT_EQ(t.position(960), 1000u);
}

TEST(PulseTimeline, ADrainCoversOnlyWhatWasWrittenBeforeIt) {
    PlaybackTimeline t(kBytesPerSecond);
    t.add(500);
    t.add(500);  // written after the drain was asked for
    t.drained(500, 500, 50);
    EXPECT_EQ(t.take_done(500, 1000), Sizes{500});
    EXPECT_EQ(t.take_done(600, 1000), Sizes{});
    EXPECT_EQ(t.position(600), 600u);
    // An older acknowledgement arriving late changes nothing.
    t.drained(200, 600, 1000);
    EXPECT_EQ(t.take_done(600, 2000), Sizes{});
    t.drained(1000, 990, 1010);
    EXPECT_EQ(t.take_done(990, 1011), Sizes{500});
}

TEST(PulseTimeline, APositionNeverFallsBelowTheBuffersDone) {
    PlaybackTimeline t(kBytesPerSecond);
    t.add(400);
    t.drained(400, 390, 0);
    t.add(400);  // queued after the first run had drained, on the same stream
    EXPECT_EQ(t.take_done(390, 1), Sizes{400});
    EXPECT_EQ(t.position(390), 400u);
}

TEST(PulseTimeline, RunsFollowOneAnotherAndResetRewinds) {
    PlaybackTimeline t(kBytesPerSecond);
    t.add(300);
    ASSERT_EQ(t.take_done(300, 0), Sizes{300});
    t.end_run();
    EXPECT_EQ(t.position(0), 300u);
    // A new run: its stream time starts at 0 again.
    t.add(200);
    EXPECT_EQ(t.position(0), 300u);
    EXPECT_EQ(t.position(150), 450u);
    // What each queued buffer had played when everything is taken at once.
    t.add(200);
    t.add(200);
    EXPECT_EQ(t.take_all(250), (Sizes{200, 50, 0}));
    EXPECT_TRUE(t.idle());
    t.reset();
    EXPECT_EQ(t.position(0), 0u);
    t.add(100);
    EXPECT_EQ(t.position(40), 40u);
}

// The stream looks again sooner when the oldest buffer is about to be done; the guess
// follows the stream time, the drain deadline (whichever is sooner) and what is written.
TEST(PulseTimeline, TheTimeToTheNextDoneBufferFollowsTheStreamTimeAndTheDrain) {
    PlaybackTimeline t(kBytesPerSecond);
    EXPECT_GE(t.ms_to_next_done(0, 0), 3600u * 1000);  // nothing to wait for
    t.add(1000);
    t.add(1000);
    struct Case {
        uint64_t heard, now_ms, want_ms;
    } before_drain[] = {
        {0, 0, 100},   // the first buffer ends 1000 bytes on
        {995, 0, 1},   // half a millisecond rounds up: not done yet
        {1000, 0, 0},  // done at this stream time
        {1500, 7, 0},  // past it: still the first buffer until it is taken
    };
    for (const Case& c : before_drain)
        EXPECT_EQ(t.ms_to_next_done(c.heard, c.now_ms), c.want_ms) << c.heard;
    EXPECT_EQ(t.take_done(1000, 0), Sizes{1000});
    EXPECT_EQ(t.ms_to_next_done(1000, 0), 100u);
    // The stream time runs past what was written: the end is what was written.
    EXPECT_EQ(t.ms_to_next_done(5000, 0), 0u);
    // A drain acknowledged at 200 ms with 20 ms still to play ends sooner than the stream
    // time says; once the stream time is closer, that counts.
    t.drained(2000, 1800, 200);
    EXPECT_EQ(t.ms_to_next_done(1000, 205), 15u);
    EXPECT_EQ(t.ms_to_next_done(1950, 205), 5u);
    EXPECT_EQ(t.ms_to_next_done(1000, 220), 0u);
    EXPECT_EQ(t.take_done(1000, 220), Sizes{1000});
}
