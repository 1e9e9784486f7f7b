// The PCM devices ALSA lists, what each of them takes, and opening one for a stream.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/drivers/alsa/alsa_formats.h"
#include "platform/drivers/alsa/libasound.h"
#include "platform/drivers/driver.h"

namespace mmdrv::alsa {

struct PcmDevice {
    std::string name;         // what snd_pcm_open takes ("hw:CARD=PCH,DEV=0", "default")
    std::string description;  // ALSA's description, its lines joined by ", "
};

// Whether the name hints' listing leaves a name out: the null plugin and the aliases of
// plugins that only convert for another device (rate converters, up- and down-mixers)
// and those of other sound systems (jack, oss).
bool skipped_by_default(const std::string& name);

// The PCM devices of one direction, from ALSA's name hints (which list the cards' own
// devices too), in ALSA's order, without the names skipped_by_default leaves out.
std::vector<PcmDevice> list_pcm_devices(Direction direction);

// snd_pcm_stream_t of a direction.
snd_pcm_stream_t pcm_stream(Direction direction);

// Opens `name` non-blocking and sets it up for `format`, interleaved, with a buffer of
// about `buffer_us` in periods of about a quarter of it. Returns 0 or a negative errno
// (-EBUSY for a device in use, -EINVAL for a format it refuses, -ETIMEDOUT for a device
// that did not answer within kAnswerMs).
int open_pcm(const std::string& name, Direction direction, const AlsaFormat& format,
             unsigned buffer_us, snd_pcm_t** pcm);

// What one device takes, asked of the device itself (snd_pcm_hw_params) and kept, so that
// each format opens the device once at most.
class FormatProbe {
  public:
    FormatProbe(std::string name, Direction direction)
        : name_(std::move(name)), direction_(direction) {}

    bool takes(const WaveFormat& format);
    // The device did not answer within kAnswerMs (alsa_bounded.h); it is asked nothing more.
    bool stalled() const { return stalled_; }
    void set_stalled() { stalled_ = true; }
    // The dwFormats bits of the formats the device takes, or nothing when it does not
    // open in this direction (*error then has the reason).
    std::optional<DWORD> capability_bits(int* error);

  private:
    std::string name_;
    Direction direction_;
    std::mutex mutex_;
    std::map<std::tuple<int, unsigned, unsigned>, bool> known_;
    std::atomic<bool> stalled_{false};
};

}  // namespace mmdrv::alsa
