// Which source frame each target frame of another rate comes from, in blocks that repeat.
#pragma once

#include <algorithm>
#include <cstdint>
#include <numeric>

namespace mmcommon {

// Target frame i comes from source frame (rest + i * from rate) / to rate, the nearest earlier
// one, where rest (below the target rate) is how far the first target frame lies past the
// start of its source frame. Those frames step alike every to rate / gcd target frames,
// which take from rate / gcd source frames, whatever the rest. A block is a whole number of
// those repeats, of at least `shortest` target frames where they are shorter; rate pairs whose
// repeat is longer than kMostBlockFrames get no block (block_frames 0).
class IndexPattern {
  public:
    static constexpr uint64_t kMostBlockFrames = 1024;

    IndexPattern(uint64_t from_rate, uint64_t to_rate, uint64_t shortest)
        : from_rate_(from_rate), to_rate_(to_rate), common_(std::gcd(from_rate, to_rate)) {
        if (from_rate == 0 || to_rate == 0) return;
        const uint64_t targets = to_rate_ / common_;
        if (targets > kMostBlockFrames) return;
        const uint64_t repeats =
            std::max<uint64_t>(1, std::min(shortest, kMostBlockFrames) / targets);
        block_frames_ = repeats * targets;
        block_sources_ = repeats * (from_rate_ / common_);
    }

    uint64_t block_frames() const { return block_frames_; }
    uint64_t block_sources() const { return block_sources_; }
    // The rests that occur are the multiples of this.
    uint64_t rest_step() const { return common_; }

    // The source frame of target frame `j` of a block, counted from the block's first.
    uint64_t source_of(uint64_t j, uint64_t rest = 0) const {
        return (rest + j * from_rate_) / to_rate_;
    }

  private:
    uint64_t from_rate_, to_rate_, common_;
    uint64_t block_frames_ = 0, block_sources_ = 0;
};

}  // namespace mmcommon
