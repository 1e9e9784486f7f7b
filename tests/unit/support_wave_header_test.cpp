// Whether the service may still hold a header, read from its flags whatever it answered.
#include <gtest/gtest.h>

#include "support/wave_header.h"

namespace {

TEST(ServiceHoldsHeader, InTheQueueOrQueuedAndNeverDone) {
    struct Case {
        DWORD flags;
        bool queued;
        bool held;
    };
    const Case cases[] = {
        {0, false, false},
        {WHDR_PREPARED, false, false},  // prepared only: the service keeps nothing
        {WHDR_PREPARED | WHDR_INQUEUE, true, true},
        {WHDR_INQUEUE, true, true},   // a reset or close that answered success and did nothing
        {WHDR_INQUEUE, false, true},  // in the queue, whoever put it there
        {WHDR_PREPARED, true, true},  // queued, and gone from the queue without coming back done
        {WHDR_DONE, true, false},
        {WHDR_DONE | WHDR_PREPARED, true, false},
        {WHDR_DONE | WHDR_INQUEUE, true, true},
    };
    for (const Case& c : cases) {
        WAVEHDR* header = support::new_wave_header();
        ASSERT_NE(header, nullptr);
        EXPECT_EQ(header->dwFlags, 0u);
        header->dwFlags = c.flags;
        EXPECT_EQ(support::service_holds_header(header, c.queued), c.held)
            << std::hex << "flags 0x" << c.flags << " queued " << c.queued;
        support::free_wave_header(header);
    }
}

}  // namespace
