// Deviations of one mixer that the front shows on behalf of its driver.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/deviations/answer_rules.h"

namespace mmdev {

// How one control misbehaves when its value is written or read.
struct ControlDeviation {
    DWORD control_id = 0;
    // Writes answer this code and change nothing.
    std::optional<MMRESULT> write_result;
    // Writes succeed but the control keeps its value.
    bool ignore_writes = false;
    // The control stores the written value plus this amount (wrapping), so a read-back
    // differs from what was written.
    LONG readback_offset = 0;
    // Value reads answer MMSYSERR_NOERROR but leave the caller's value slots as they were.
    bool unfilled_reads = false;
    // With write_result: the first this many writes are taken, only the later ones answer
    // write_result.
    uint32_t writes_taken = 0;
    // Value reads answer this code once a write has been taken.
    std::optional<MMRESULT> read_result_after_write;
    // Value reads of more than one channel at once answer this code (one channel reads).
    std::optional<MMRESULT> channels_read_result;
};

struct MixerDeviations {
    // Answers to mixer operations on this mixer, matched before any argument rule.
    std::vector<ResultRule> answers;
    std::vector<ControlDeviation> controls;

    const ControlDeviation* control(DWORD control_id) const {
        for (const ControlDeviation& deviation : controls)
            if (deviation.control_id == control_id) return &deviation;
        return nullptr;
    }
};

}  // namespace mmdev
