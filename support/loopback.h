// Loopback pairs: an output and an input that hears it. The tests find them through the
// published interface names: the input whose interface name is the output's followed by
// ".monitor" hears that output, as a sound server names a sink's monitor source (and as the
// virtual driver names a loopback input); and through the pairs the user states
// (MMTEST_LOOPBACK, support/loopback_setting), which replace those found by name of their
// output or input. Nothing here is checked.
#pragma once

#include <optional>

#include "platform/mmsystem.h"

namespace support {

// The input that hears output `device`, if any (never for the mapper, which names no
// interface of its own), and the output that input `device` hears.
std::optional<UINT> loopback_input_of(UINT output_device);
std::optional<UINT> loopback_output_of(UINT input_device);

// One device's pair, asked once while that device is tested: each ask walks the other
// direction's interface names, which made a run quadratic in the devices when asked for
// every format. forget() makes the next device, or run, ask anew.
class DevicePair {
  public:
    explicit DevicePair(std::optional<UINT> (*ask)(UINT)) : ask_(ask) {}
    std::optional<UINT> of(UINT device) {
        if (!known_ || device_ != device) {
            other_ = ask_(device);
            device_ = device;
            known_ = true;
        }
        return other_;
    }
    void forget() { known_ = false; }

  private:
    std::optional<UINT> (*ask_)(UINT);
    bool known_ = false;
    UINT device_ = 0;
    std::optional<UINT> other_;
};

// The 440 Hz tone played on the output of a pair while its input records, so that what the
// input records is known. The memory comes from the process heap; the destructor stops
// the tone and gives everything back, but for the tone's samples, which are kept for the
// next LoopbackTone of the same rate and length (the capture test plays one for each
// format it records).
class LoopbackTone {
  public:
    LoopbackTone() = default;
    LoopbackTone(const LoopbackTone&) = delete;
    LoopbackTone& operator=(const LoopbackTone&) = delete;
    ~LoopbackTone();

    // Opens `output` in 16-bit stereo at the lowest common rate it takes (8000 Hz first)
    // and plays `seconds` of the tone at the volume in force, its right side at kRightSide
    // of the left's amplitude. false when the output cannot be had or the volume not read.
    bool start(UINT output, double seconds);
    // The right side is quieter by 6 dB, so that a recording tells the sides apart: a
    // device that swaps them, or plays one side in both, is heard 6 dB off on a side, far
    // outside the level window, and the mean of the sides is the same whichever is which.
    static constexpr double kRightSide = 0.5;
    // The volume the tone plays at (left in the low word).
    DWORD volume() const { return volume_; }

  private:
    HWAVEOUT handle_ = nullptr;
    HANDLE event_ = nullptr;
    WAVEHDR* header_ = nullptr;
    bool queued_ = false;
    DWORD volume_ = 0;
};

// One recording on a loopback input, made while a tone plays. Its memory comes from the
// process heap; the destructor gives everything back.
class LoopbackRecording {
  public:
    LoopbackRecording() = default;
    LoopbackRecording(const LoopbackRecording&) = delete;
    LoopbackRecording& operator=(const LoopbackRecording&) = delete;
    ~LoopbackRecording();

    // Opens `input` for 16-bit samples at the lowest common rate it takes (8000 Hz first),
    // with one buffer of `seconds`, and starts recording. A tone of more than two
    // `channels` is recorded in as many where the input's capabilities say it has that
    // many channels of its own; else, and for any other tone, in stereo or else mono.
    // false when the input cannot be had (nothing is then held).
    bool start(UINT input, double seconds, WORD channels = 2);

    // Waits at most `limit_ms` for the buffer, takes back what it holds, and closes the
    // input. false when nothing came back.
    bool finish(DWORD limit_ms);

    // The recording, after finish(): frames() samples of each channel of `format()` as
    // floats of full scale 1.
    const WAVEFORMATEX& format() const { return format_; }
    const float* channel(int c) const { return samples_ + size_t(c) * frames_; }
    DWORD frames() const { return frames_; }

    // GetTickCount when recording started.
    DWORD started_at() const { return started_at_; }

  private:
    void close();

    WAVEFORMATEX format_ = {};
    HWAVEIN handle_ = nullptr;
    HANDLE event_ = nullptr;
    WAVEHDR* header_ = nullptr;
    bool queued_ = false;
    float* samples_ = nullptr;
    DWORD frames_ = 0;
    DWORD started_at_ = 0;
};

}  // namespace support
