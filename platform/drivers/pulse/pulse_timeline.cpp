/*
 * Reckons which written buffers have been heard. add() queues each buffer with its end offset in
 * the run and the earliest clock time it may be done; take_done() pops from the front while both
 * allow it. end_run() folds a run's bytes into a base, so that position() carries on across runs.
 * Nothing here locks, so calls on one object must not overlap.
 */
#include "platform/drivers/pulse/pulse_timeline.h"

#include <algorithm>
#include <cmath>

namespace mmdrv::pulse {

void PlaybackTimeline::add(uint32_t bytes, std::optional<uint64_t> written_ms) {
    written_ += bytes;
    uint64_t audible_ms = 0;
    if (written_ms) {
        // The clock counts whole milliseconds: one more, so that a write late in its
        // millisecond is not done a fraction early.
        audible_ms = std::max(*written_ms + 1, audible_ms_) +
                     static_cast<uint64_t>(std::ceil(bytes / bytes_per_ms_));
        audible_ms_ = audible_ms;
    }
    queue_.push_back({written_, bytes, audible_ms});
}

void PlaybackTimeline::drained(uint64_t covered, uint64_t heard, uint64_t now_ms) {
    covered = std::min(covered, written_);
    if (covered <= drain_covered_) return;  // an older drain: a later one says more
    // At 192 bytes per ms, 19200 covered and 17280 heard lack 1920 bytes: the deadline is 10 ms
    // after now_ms.
    uint64_t lacking = covered - std::min(heard, covered);
    drain_covered_ = covered;
    drain_deadline_ms_ = now_ms + static_cast<uint64_t>(std::ceil(lacking / bytes_per_ms_));
}

std::vector<uint32_t> PlaybackTimeline::take_done(uint64_t heard, uint64_t now_ms) {
    uint64_t reached = std::min(heard, written_);
    // Past its deadline a drain counts even if the stream time stopped short of the end.
    if (drain_covered_ > 0 && now_ms >= drain_deadline_ms_)
        reached = std::max(reached, drain_covered_);
    std::vector<uint32_t> taken;
    while (!queue_.empty() && queue_.front().end <= reached &&
           queue_.front().audible_ms <= now_ms) {
        done_ = queue_.front().end;
        taken.push_back(queue_.front().bytes);
        queue_.pop_front();
    }
    return taken;
}

uint64_t PlaybackTimeline::ms_to_next_done(uint64_t heard, uint64_t now_ms) const {
    if (queue_.empty()) return 24 * 3600 * 1000;
    uint64_t end = queue_.front().end;
    uint64_t reached = std::min(heard, written_);
    uint64_t ms =
        reached >= end ? 0 : static_cast<uint64_t>(std::ceil((end - reached) / bytes_per_ms_));
    if (drain_covered_ >= end)
        ms = std::min(ms, drain_deadline_ms_ > now_ms ? drain_deadline_ms_ - now_ms : 0);
    uint64_t audible_ms = queue_.front().audible_ms;
    // The larger wait, since take_done() needs both conditions met.
    return std::max(ms, audible_ms > now_ms ? audible_ms - now_ms : 0);
}

std::vector<uint32_t> PlaybackTimeline::take_all(uint64_t heard) {
    uint64_t reached = std::min(heard, written_);
    std::vector<uint32_t> played;
    for (const Buffer& b : queue_) {
        // With two 100-byte buffers and 150 bytes heard, this gives 100 and 50.
        uint64_t start = b.end - b.bytes;
        played.push_back(static_cast<uint32_t>(
            reached > start ? std::min<uint64_t>(reached - start, b.bytes) : 0));
    }
    queue_.clear();
    end_run();
    return played;
}

uint64_t PlaybackTimeline::position(uint64_t heard) const {
    if (queue_.empty()) return base_ + written_;
    return base_ + std::max(done_, std::min(heard, written_));
}

void PlaybackTimeline::end_run() {
    // Added before written_ is cleared, so that position() with an empty queue answers the same
    // before and after.
    base_ += written_;
    written_ = 0;
    done_ = 0;
    drain_covered_ = 0;
    drain_deadline_ms_ = 0;
}

void PlaybackTimeline::reset() {
    queue_.clear();
    end_run();
    // Cleared last, because end_run() adds to it.
    base_ = 0;
}

}  // namespace mmdrv::pulse
