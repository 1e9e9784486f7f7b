// Wave streams on an ALSA PCM: playback that reports a buffer done when the device's delay
// says it has been played, and capture that fills buffers as the device records.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/drivers/alsa/alsa_formats.h"
#include "platform/drivers/alsa/libasound.h"
#include "platform/drivers/driver.h"

namespace mmdrv::alsa {

// What the streams of a driver tell it: a device that went away (the program says it after
// the run) and the underruns and overruns they recovered from.
class StreamEvents {
  public:
    void device_gone(const std::string& device, int error);
    void device_stalled(const std::string& device);
    void xrun(Direction direction);
    std::string fault();
    unsigned underruns();
    unsigned overruns();

  private:
    std::mutex mutex_;
    std::string fault_;
    unsigned underruns_ = 0, overruns_ = 0;
};

// The buffer asked of a device: short, so that a played buffer is reported soon, but long
// enough that a loaded machine does not run the device dry between two writes.
constexpr unsigned kBufferUs = 100000;

// Takes `pcm` (opened by open_pcm) and runs it on a thread of its own. `stalled` runs when
// the stream ends with the device inside a call that has not come back within kAnswerMs
// (alsa_bounded.h), on the thread that ends it.
std::unique_ptr<WaveStream> make_stream(snd_pcm_t* pcm, Direction direction,
                                        const WaveFormat& format, std::string device,
                                        StreamEvents& events, std::function<void()> stalled);

}  // namespace mmdrv::alsa
