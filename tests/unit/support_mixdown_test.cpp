// The summed mixdown's level follows where the servers put a plain record's channels: a
// 4-channel record is front left, front right, centre and LFE (not a quad layout, which
// would sum to +6.02 dB), and the private PipeWire server was heard at these levels.
#include <gtest/gtest.h>

#include "support/mixdown.h"

TEST(Mixdown, SummedLevelFollowsTheSpeakerPositions) {
    const struct {
        int channels;
        double db;  // 0: no summed level
    } cases[] = {
        {1, 0}, {2, 0}, {3, 4.65}, {4, 6.28}, {5, 0}, {6, 8.84}, {8, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.channels);
        std::optional<double> db = support::summed_mixdown_db(c.channels);
        if (c.db == 0) {
            EXPECT_FALSE(db.has_value());
        } else {
            ASSERT_TRUE(db.has_value());
            EXPECT_NEAR(*db, c.db, 0.005);
        }
    }
}
