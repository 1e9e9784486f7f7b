// What an output device of the virtual driver played and when, so that a loopback input
// (record = "loopback") hears it: the virtual form of a sound server's sink monitor.
#pragma once

#include <deque>
#include <mutex>
#include <vector>

#include "platform/drivers/virtual/virtual_device.h"

namespace mmdrv::virt {

// How a monitor keeps a sound's samples: linear PCM of 8 to 32 bits as played, or the 8-bit
// codes of µ-law and A-law, read through the table of their 16-bit values.
enum class KeptSamples { pcm8, pcm16, pcm24, pcm32, g711 };

class Monitor {
  public:
    // A buffer of `format` begins to play at `start_ms` of the platform clock, at the
    // output's volume and with its sound faults. Linear PCM and µ-law and A-law are kept as
    // they are and read only where an input listens (a recording at a lower rate reads few of
    // their frames); ADPCM is decoded at once, each sample following from the ones before.
    void play(uint64_t start_ms, const WaveFormat& format, const BYTE* data, DWORD bytes,
              DWORD volume, double speed, const SoundFaults& faults);

    // The output stopped at `now_ms` (a reset, a close): nothing queued sounds after it.
    void cut(uint64_t now_ms);

    // A stream of an input that hears this output opens and closes. While none is open,
    // a sound is kept only until it ends: an input opened later hears only what still
    // sounds, and a monitor nobody listens to holds nothing once its output is quiet.
    void listen();
    void stop_listening(uint64_t now_ms);

    // Writes `frames` frames of linear PCM `format` at `data`: frame n is what sounded at
    // `origin_s` + n / rate seconds of the platform clock, from frame `first_frame` on;
    // silence where nothing played. Channel c of the target hears the buffer's channel c,
    // or its last where it has fewer (a mono buffer sounds in every channel), the even ones
    // at the left volume and the odd ones at the right; so a stereo target hears the first
    // two of a 6-channel buffer, and a mono target the mean of the first two. Returns false,
    // writing nothing, when nothing sounded in that time (the caller writes the format's silence,
    // which costs far less).
    bool render(double origin_s, const WaveFormat& format, uint64_t first_frame, BYTE* data,
                size_t frames) const;

  private:
    struct Sound {
        double start_s, end_s;
        double rate;  // frames per second as played (the device's speed applied)
        KeptSamples kept = KeptSamples::pcm16;
        const int16_t* codes = nullptr;  // KeptSamples::g711: the value of each code
        // The buffer's frames (a mono buffer's one sample twice), then kPadding bytes: a
        // frame's first two samples are read as one word of 8 bytes at most. Empty for a
        // sound that plays as silence.
        std::vector<BYTE> bytes;
        WORD channels = 0;  // of each kept frame
        size_t frames;
        float left, right;        // the volume and gain of each side
        size_t gap_from, gap_to;  // frames that play as silence
        SoundFaults faults;
        // 8-bit PCM heard in 16-bit stereo: the 16-bit sample of each byte on each side
        // (left 256, then right), made when first heard.
        mutable std::vector<uint16_t> sides16;
    };

    // Where render() writes: `frames` frames of `format` at `data`, frame i sounding at
    // origin_s + (first_frame + i) * period.
    struct RenderTarget {
        const WaveFormat& format;
        double origin_s, period;
        uint64_t first_frame;
        BYTE* data;
        size_t frames;

        double time_of(size_t i) const {
            return origin_s + static_cast<double>(first_frame + i) * period;
        }
        // The first frame from `from` on that sounds at or after `t_s` (frames when none).
        size_t first_at(size_t from, double t_s) const;
    };
    static size_t render_sound(const Sound& sound, const RenderTarget& target, size_t i);
    static const uint16_t* sides16_of(const Sound& sound);
    template <KeptSamples In, int OutBits>
    static size_t render_run(const Sound& sound, const RenderTarget& target, size_t i);

    // Drops what ended by `now_s` when no input listens.
    void forget_ended_locked(double now_s);

    mutable std::mutex mutex_;
    std::deque<Sound> sounds_;  // in the order they began
    int listeners_ = 0;
};

}  // namespace mmdrv::virt
