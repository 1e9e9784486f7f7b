// What the wave operations of the front share: device ids and the mapper,
// open handles, notifications.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/deviations/deviations.h"
#include "platform/drivers/driver.h"
#include "platform/mm/service.h"
#include "platform/mmsystem.h"

namespace mmfront {

using mmdrv::Direction;

// A device as the caller names it: a device index of the driver, or the wave mapper.
struct WaveTarget {
    bool mapper = false;
    UINT id = 0;
};

UINT wave_device_count(Direction direction);

// Whether a caller's id names the mapper: WAVE_MAPPER as a 32-bit id or widened with sign.
bool is_mapper_id(UINT_PTR id);

// The target as the deviations layer names it.
mmdev::WaveSubject subject_of(Direction direction, const WaveTarget& target);

// What a device announces (as the deviations layer has it announce); for the mapper, the
// union of the devices. False for an id that names nothing.
bool target_info(Direction direction, const WaveTarget& target, mmdrv::WaveDeviceInfo* info);
// The SMPTE frames per second of target_info(), without its copy of the description or, for
// the mapper, its walk over the devices: what an open asks for.
BYTE target_smpte_fps(Direction direction, const WaveTarget& target);

// ---- Notifications --------------------------------------------------------------------------

using Notice = mmdev::WaveNotice;

// How the caller asked to be told: CALLBACK_NULL, CALLBACK_EVENT or CALLBACK_FUNCTION.
struct Notifier {
    Direction direction = Direction::output;
    DWORD type = CALLBACK_NULL;
    DWORD_PTR callback = 0;
    DWORD_PTR instance = 0;
    void* handle = nullptr;      // the caller's HWAVEOUT / HWAVEIN, for function callbacks
    mmdev::WaveSubject subject;  // what the handle was opened on

    // Sends one notice now, later, or never, as the deviations say. An event the caller
    // has closed meanwhile is not an error: SetEvent fails and that is all.
    void send(Notice notice, DWORD_PTR param = 0) const;
};

// ---- Open handles ---------------------------------------------------------------------------

struct WaveHandle {
    Direction direction = Direction::output;
    WaveTarget target;
    UINT device = 0;              // the driver device the stream runs on
    BYTE smpte_fps = 30;          // of the target's description
    mmcommon::WaveFormat format;  // as the caller asked for it
    Notifier notifier;

    // Serialises the caller's operations on this handle; drivers are called with it held.
    std::mutex call_mutex;
    // Guards the queue and the flags of queued headers; finished buffers take it from the
    // clock's context. Never held while calling the driver or sending a notice.
    std::mutex queue_mutex;
    std::deque<WAVEHDR*> queued;

    // Last, so that it goes first: no buffer finishes into a handle being destroyed.
    std::unique_ptr<mmdrv::WaveStream> stream;
};

// Handles of the two directions live in two tables with their own tags, so a handle is
// never taken for the other direction, for an event, or for a device id.
void* insert_wave_handle(std::shared_ptr<WaveHandle> handle);
std::shared_ptr<WaveHandle> find_wave_handle(Direction direction, const void* handle);
bool remove_wave_handle(Direction direction, const void* handle);

// The first steps of a call on an open handle. The result to give at once, if any:
// MMSYSERR_INVALHANDLE when `value` is no open handle of the direction, or the answer the
// deviations give to `call` before the argument rules (which may be MMSYSERR_NOERROR). *handle is
// set whenever the handle was found.
std::optional<MMRESULT> handle_call(Direction direction, const void* value,
                                    const mmdev::CallFacts& call,
                                    std::shared_ptr<WaveHandle>* handle);

// The device an open wave handle runs on (for a mapper handle, the device it chose).
bool wave_handle_device(Direction direction, const void* handle, UINT* device_id);

}  // namespace mmfront
