// The status line's text on a terminal of a given width (harness/progress.h).
#include <gtest/gtest.h>

#include <string>

#include "harness/progress.h"

namespace {

struct FitCase {
    const char* text;
    int columns;
    const char* fitted;
};

TEST(ProgressFit, CutAtAWordWithinTheWidth) {
    const FitCase cases[] = {
        {"wave: device 1 (2 of 4) WAVE_FORMAT_PCM 44100x16x2 direct", 80,
         "wave: device 1 (2 of 4) WAVE_FORMAT_PCM 44100x16x2 direct"},
        // One column stays free; the cut is at the last blank that fits, without the blank
        // or a comma before it.
        {"wave: device 1 (2 of 4) WAVE_FORMAT_PCM 44100x16x2 direct", 40,
         "wave: device 1 (2 of 4) WAVE_FORMAT_PCM"},
        {"wave: device 1 (2 of 4), about 3 min left", 30, "wave: device 1 (2 of 4)"},
        // A word longer than half the line is cut where the line ends.
        {"wave: A_VERY_LONG_DEVICE_NAME_WITHOUT_BLANKS", 21, "wave: A_VERY_LONG_DE"},
        // Never inside a UTF-8 sequence: "é" is two bytes (counted as two columns, so a
        // line of such letters is shorter than it could be, never longer).
        {"mixer: Ééééééééééé", 17, "mixer: Éééé"},
        // Control characters cannot steer the terminal.
        {"wave: A\x1b[31mB\x07", 80, "wave: A?[31mB?"},
        // Below 11 columns, 10 are used all the same.
        {"wave: device 0", 4, "wave:"},
    };
    for (const FitCase& c : cases)
        EXPECT_EQ(harness::progress_fit(c.text, c.columns), c.fitted)
            << c.text << " in " << c.columns;
}

}  // namespace
