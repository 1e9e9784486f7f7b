// When the buffers of a playback stream have been heard.
//
// Bookkeeping only, no server calls: the stream feeds it the server's stream time (in bytes,
// which may run past what was written) and the drain acknowledgements, and takes from it
// the buffers that are done. A run is what one server stream plays: buffers written back to
// back until all of them have been heard.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace mmdrv::pulse {

class PlaybackTimeline {
  public:
    explicit PlaybackTimeline(double bytes_per_second) : bytes_per_ms_(bytes_per_second / 1000.0) {}

    // A buffer of `bytes` joins the current run. Written at `written_ms`, it is never done
    // before its last frame can have been heard: its length after it was written, or after
    // the buffer before it could have ended (the server's stream time on PipeWire ran up
    // to 3.5 ms ahead of that). Without a time, only the stream time and drains count.
    void add(uint32_t bytes, std::optional<uint64_t> written_ms = std::nullopt);

    // Bytes written in the current run.
    uint64_t written() const { return written_; }

    bool idle() const { return queue_.empty(); }

    // The drain requested when `covered` bytes of the run had been written was acknowledged
    // at `now_ms`, with the stream time at `heard`. The server acknowledges somewhat before
    // the end is heard, so what the clamped stream time still lacks is counted as playing
    // on from `now_ms`.
    void drained(uint64_t covered, uint64_t heard, uint64_t now_ms);

    // Takes the buffers done at `now_ms` with the stream time at `heard`, oldest first, and
    // returns their sizes. A buffer is done when the clamped stream time has reached its end,
    // or when a drain that covers it has played out, and it can have been heard (add).
    std::vector<uint32_t> take_done(uint64_t heard, uint64_t now_ms);

    // Milliseconds until the oldest buffer is done if the stream plays on from `heard` at
    // `now_ms` (0 when it is done already; a day when there is none). A guess for when to
    // look again, never a reason to call a buffer done.
    uint64_t ms_to_next_done(uint64_t heard, uint64_t now_ms) const;

    // Takes every buffer at once (a reset, a lost stream) and returns how much of each had
    // been heard with the stream time at `heard`. The run is closed.
    std::vector<uint32_t> take_all(uint64_t heard);

    // Bytes heard since the start or the last reset: earlier runs in full, then the clamped
    // stream time, never less than the buffers already done. When every buffer is done it
    // equals the bytes written.
    uint64_t position(uint64_t heard) const;

    // Closes a run whose buffers are all done; the next buffer starts a new run at stream
    // time 0.
    void end_run();

    // Forgets every buffer and rewinds the position to 0.
    void reset();

  private:
    struct Buffer {
        uint64_t end;  // run offset just past the buffer
        uint32_t bytes;
        uint64_t audible_ms;  // not done before this clock time
    };

    double bytes_per_ms_;
    std::deque<Buffer> queue_;
    uint64_t base_ = 0;     // bytes of the closed runs
    uint64_t written_ = 0;  // bytes written in this run
    uint64_t done_ = 0;     // run offset up to which buffers are done
    uint64_t drain_covered_ = 0;
    uint64_t drain_deadline_ms_ = 0;
    uint64_t audible_ms_ = 0;  // the latest buffer's audible_ms
};

}  // namespace mmdrv::pulse
