// The interface every driver behind the multimedia front implements.
//
// The front owns every argument rule and result code; a driver sees only validated
// values, never a caller's record. A driver offers wave output and input devices with
// their capabilities, says whether a format opens directly, runs streams that render or
// capture on the platform clock (kernel/clock.h), and holds a mixer model.
//
// What the front guarantees every driver:
// - Ids in range: a device id is below device_count() of its direction, a mixer id below
//   mixer_count(), a control id is one of that mixer's controls and a channel is below the
//   control's channel count, as the driver last answered them.
// - Records checked: a driver never sees a caller's record or a null pointer. A format
//   reaches open_stream() only after takes_format() said yes to it for that device; buffer
//   memory stays the caller's and valid until its Finished callback has run; a buffer may
//   be empty (0 bytes, with a valid pointer).
// - One call at a time per stream: the calls on one WaveStream, its destruction included,
//   are serialised. Calls on different streams, and the driver's own methods, may come
//   from different threads at once and while a stream's callbacks run.
// - From a notice: inside a Finished callback the front marks its header done and tells
//   the caller (an event, or the caller's function); it calls no driver method there. The
//   platform allows a caller's function only a few calls (SetEvent and the like), but one
//   that queues its next buffer from there must not hang the service: see Finished below.
// - Lifetimes: references a driver returns (device and mixer info) are read until the
//   driver is replaced; every stream is destroyed before its driver.
//
// What every driver must do:
// - Never throw: no exception leaves a method; every failure is a result code or false.
// - Never block the caller past a bound: a method returns within a bounded time (a sound
//   server's round trip has a time-out); submit() never waits for the buffer to play;
//   reset() and a stream's destructor return once its callbacks are over.
// - Answer a code for everything: open_stream() answers MMSYSERR_NOERROR with a stream, or
//   another code and none; the volume and control methods answer a result code and write
//   their value only on MMSYSERR_NOERROR.
// - Finish every submitted buffer exactly once, in submission order, with at most the
//   bytes submitted, from the clock's context (a timer callback, or a thread of the
//   driver in realtime) or from inside reset() and stop(); never from inside submit(),
//   and never with a lock held that submit(), position_bytes(), the volume methods or the
//   driver's own methods take: a callback may call those (a caller's function callback
//   may queue the next buffer), but not reset(), start(), stop() or the stream's
//   destruction, which wait for callbacks to be over. Every buffer submitted before
//   reset() is finished when it returns; no callback runs once the destructor returned.
// - Keep time with the platform clock only, so that simulated time holds for every driver.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/common/wave_formats.h"
#include "platform/drivers/mixer_name.h"
#include "platform/mmsystem.h"

namespace mmdrv {

enum class Direction { output, input };

// The format record of the interface is the one of platform/common/wave_formats.h, which
// the front shares; code outside the drivers names it mmcommon::WaveFormat.
using mmcommon::WaveFormat;

// What a device announces. Names are UTF-8; the front cuts them at a character
// boundary to fit the capability records.
struct WaveDeviceInfo {
    std::string name;
    WORD mid = 0;
    WORD pid = 0;
    DWORD driver_version = 0;
    DWORD formats = 0;  // dwFormats
    WORD channels = 0;
    DWORD support = 0;  // dwSupport (output devices only)
    std::u16string interface_name;
    BYTE smpte_fps = 30;  // frames per second of SMPTE positions (output devices)
};

// An open stream of one device. Buffers are finished strictly in submission order,
// each exactly once: when played or filled, or early through reset().
class WaveStream {
  public:
    using Finished = std::function<void(DWORD bytes)>;

    virtual ~WaveStream() = default;

    // Output: play `bytes` from `data`. Input: fill up to `bytes` at `data` once started.
    // `finished` receives the bytes played or recorded; it runs from the clock's context,
    // never from inside submit().
    virtual void submit(BYTE* data, DWORD bytes, Finished finished) = 0;

    // Input only: capture into the submitted buffers, or pause capturing.
    virtual void start() {}
    virtual void stop() {}

    // Finishes every submitted buffer at once with what was done so far and rewinds the
    // position to 0. The finished callbacks have run when reset() returns, and no
    // callback of this stream runs afterwards unless a new buffer is submitted.
    virtual void reset() = 0;

    // Bytes played (output) or captured (input) since open or the last reset.
    virtual uint64_t position_bytes() = 0;

    // Volume: left channel in the low word, right in the high word.
    virtual MMRESULT get_volume(DWORD* volume) = 0;
    virtual MMRESULT set_volume(DWORD volume) = 0;
};

// ---- Mixer model ----------------------------------------------------------------------------

struct MixerControlInfo {
    DWORD id = 0;
    DWORD type = 0;   // MIXERCONTROL_CONTROLTYPE_*
    DWORD flags = 0;  // MIXERCONTROL_CONTROLF_*
    DWORD multiple_items = 0;
    MixerName short_name;
    MixerName name;
    DWORD minimum = 0;  // as dwMinimum; signed controls store the LONG bits
    DWORD maximum = 0;
    DWORD steps = 0;                    // Metrics.cSteps
    std::vector<MixerName> item_names;  // list texts, one per item (multiple_items)
};

struct MixerTargetInfo {
    DWORD type = MIXERLINE_TARGETTYPE_UNDEFINED;
    DWORD device_id = 0;
    WORD mid = 0;
    WORD pid = 0;
    DWORD driver_version = 0;
    MixerName pname;
};

struct MixerLineInfo {
    DWORD line_id = 0;
    DWORD flags = 0;  // fdwLine (MIXERLINE_LINEF_SOURCE is set by the front for sources)
    DWORD component_type = 0;
    DWORD channels = 1;
    MixerName short_name;
    MixerName name;
    MixerTargetInfo target;
    std::vector<MixerControlInfo> controls;
    std::vector<MixerLineInfo> sources;  // destinations only
};

struct MixerInfo {
    std::string name;
    WORD mid = 0;
    WORD pid = 0;
    DWORD driver_version = 0;
    DWORD support = 0;
    std::vector<MixerLineInfo> destinations;
    // What names the device behind this mixer for every process that reaches it, whatever
    // its environment (the sound server's socket, the card), as its interface name
    // (mixerMessage). Empty when the mixer's state lives in this process only: nothing
    // another run does can change it.
    std::string interface_name;
};

// ---- The driver -----------------------------------------------------------------------------

class Driver {
  public:
    virtual ~Driver() = default;

    // Wave devices, ids from 0 to count - 1 per direction.
    virtual UINT device_count(Direction direction) = 0;
    virtual const WaveDeviceInfo& device_info(Direction direction, UINT id) = 0;

    // Whether the device takes the format as it is (no conversion).
    virtual bool takes_format(Direction direction, UINT id, const WaveFormat& format) = 0;

    // Opens a stream in a format the device takes. Results other than MMSYSERR_NOERROR
    // (MMSYSERR_ALLOCATED for a busy device, MMSYSERR_NOMEM, ...) pass to the caller.
    virtual MMRESULT open_stream(Direction direction, UINT id, const WaveFormat& format,
                                 std::unique_ptr<WaveStream>* stream) = 0;

    // Volume of a device named by its id rather than an open stream (waveOutGetVolume with
    // a device id as handle); left channel in the low word, right in the high word.
    virtual MMRESULT get_device_volume(Direction, UINT /*id*/, DWORD* /*volume*/) {
        return MMSYSERR_NOTSUPPORTED;
    }
    virtual MMRESULT set_device_volume(Direction, UINT /*id*/, DWORD /*volume*/) {
        return MMSYSERR_NOTSUPPORTED;
    }

    // Why the devices stopped working during the run (a sound server that went away or
    // stopped answering), or empty. The program says it and does not end green.
    virtual std::string fault() { return {}; }

    // Mixers, ids from 0 to count - 1. Control values are stored per channel.
    virtual UINT mixer_count() = 0;
    virtual const MixerInfo& mixer_info(UINT id) = 0;
    virtual MMRESULT get_control_value(UINT mixer, DWORD control_id, DWORD channel,
                                       DWORD* value) = 0;
    virtual MMRESULT set_control_value(UINT mixer, DWORD control_id, DWORD channel,
                                       DWORD value) = 0;
};

}  // namespace mmdrv
