// Opening and closing wave devices.
#include "platform/common/wave_formats.h"
#include "platform/mm/wave_format.h"

namespace mmfront {
namespace {

// Opens a device in either direction and closes it again. An open asks the deviations, checks
// flags, device and arguments, asks them once more, and plans a device and format; a query ends
// there. Otherwise it creates the stream, enters the handle in the table, updates the caller's
// record and handle, and sends the open notice. A close refuses while buffers are queued, then
// destroys the stream, drops the table entry and notifies.
constexpr DWORD kOpenFlags =
    CALLBACK_TYPEMASK | WAVE_FORMAT_QUERY | WAVE_ALLOWSYNC | WAVE_MAPPED | WAVE_FORMAT_DIRECT;

bool known_callback_type(DWORD type) {
    switch (type) {
        case CALLBACK_NULL:
        case CALLBACK_WINDOW:
        case CALLBACK_TASK:
        case CALLBACK_FUNCTION:
        case CALLBACK_EVENT:
            return true;
        default:
            return false;
    }
}

// Whether the target names a device that exists (the mapper needs at least one).
bool target_exists(Direction direction, UINT id, WaveTarget* target) {
    const UINT count = wave_device_count(direction);
    if (id == WAVE_MAPPER) {
        *target = WaveTarget{true, 0};
        // The target still says mapper when there are no devices, which open_wave() uses to tell
        // this case from an unknown index.
        return count > 0;
    }
    *target = WaveTarget{false, id};
    return id < count;
}

MMRESULT open_wave(Direction direction, const char* operation, void** handle_out, UINT device_id,
                   const WAVEFORMATEX* record, DWORD_PTR callback, DWORD_PTR instance,
                   DWORD flags) {
    WaveTarget target;
    const bool exists = target_exists(direction, device_id, &target);
    const mmdev::WaveSubject subject = subject_of(direction, target);
    // Must come before the first read of the record; the pointer may still be null here.
    if (exists) deviations().before_reading_format(subject, record);

    mmcommon::WaveFormat wanted;
    mmdev::CallFacts facts;
    facts.operation = operation;
    facts.null_record = record == nullptr;
    facts.flags = flags;
    if (record) {
        wanted = read_caller_format(record);
        facts.format_tag = wanted.tag;
        facts.samples_per_sec = wanted.samples_per_sec;
        facts.bits_per_sample = wanted.bits_per_sample;
        facts.channels = wanted.channels;
        facts.format_bit = mmcommon::caps_bit_of(wanted);
    }
    if (exists) {
        if (auto answer = deviations().answer(subject, facts)) return *answer;
    } else if (!target.mapper) {
        // An unknown index has a question of its own; a mapper without devices gets none and goes
        // on to the rules below.
        if (auto answer = deviations().unknown_id_answer(direction, facts)) return *answer;
    }
    // Flags are judged before the device, so bad flags on a missing device give
    // MMSYSERR_INVALFLAG.
    if ((flags & ~kOpenFlags) || !known_callback_type(flags & CALLBACK_TYPEMASK))
        return MMSYSERR_INVALFLAG;
    if (!exists) return MMSYSERR_BADDEVICEID;

    const bool query = flags & WAVE_FORMAT_QUERY;
    const DWORD type = flags & CALLBACK_TYPEMASK;
    // A query may omit the handle pointer, since it returns before one is written.
    if (!record || (!query && !handle_out)) return MMSYSERR_INVALPARAM;
    if (type == CALLBACK_EVENT && !callback) return MMSYSERR_INVALPARAM;
    // The stand-in has no window or thread message queues to post to.
    if ((type == CALLBACK_WINDOW || type == CALLBACK_TASK) && callback)
        return MMSYSERR_NOTSUPPORTED;
    if (auto answer = deviations().answer_after_rules(subject, facts)) return *answer;

    OpenPlan plan;
    if (MMRESULT planned = plan_open(direction, target, wanted, flags, &plan)) return planned;
    if (query) return MMSYSERR_NOERROR;

    auto handle = std::make_shared<WaveHandle>();
    MMRESULT opened =
        mmfront::driver()->open_stream(direction, plan.device, plan.device_format, &handle->stream);
    if (opened != MMSYSERR_NOERROR) return opened;
    // The other calls take a handle without a stream for a closed one, so success without a stream
    // is refused here.
    if (!handle->stream) return MMSYSERR_ERROR;
    // The converter takes over the device stream and stands in its place, so later calls on the
    // handle work in the caller's format.
    if (plan.convert)
        handle->stream = make_converting_stream(direction, std::move(handle->stream), wanted,
                                                plan.device_format);
    handle->direction = direction;
    handle->target = target;
    handle->device = plan.device;
    handle->smpte_fps = target_smpte_fps(direction, target);
    // When the caller's record is rewritten, the handle keeps the same format that the caller will
    // see, and positions are computed in it.
    handle->format = plan.rewrite_caller ? plan.device_format : wanted;
    // A function callback of 0 asks for no notices, like a window or thread callback of 0.
    const bool notifies = type == CALLBACK_EVENT || (type == CALLBACK_FUNCTION && callback);
    handle->notifier =
        Notifier{direction, notifies ? type : CALLBACK_NULL, callback, instance, nullptr, subject};
    // The table takes over `handle`, but its value is known only after insertion; `keep` is there
    // to store it and to send the notice.
    std::shared_ptr<WaveHandle> keep = handle;
    void* value = insert_wave_handle(std::move(handle));
    if (!value) return MMSYSERR_NOMEM;
    keep->notifier.handle = value;

    if (plan.rewrite_caller)
        rewrite_caller_format(record, plan.device_format.samples_per_sec,
                              plan.device_format.bits_per_sample, plan.device_format.channels);
    // Reads the record again, so the deviations see it after the plan's own rewrite.
    if (auto rewritten = deviations().rewrite_after_open(subject, read_caller_format(record)))
        rewrite_caller_format(record, rewritten->samples_per_sec, rewritten->bits_per_sample,
                              rewritten->channels);
    *handle_out = value;
    // Comes after the caller's handle is written, so a callback run from here can already use it.
    keep->notifier.send(Notice::open);
    return MMSYSERR_NOERROR;
}

MMRESULT close_wave(Direction direction, const char* operation, void* value) {
    mmdev::CallFacts facts;
    facts.operation = operation;
    std::shared_ptr<WaveHandle> handle;
    if (auto answer = handle_call(direction, value, facts, &handle)) return *answer;
    {
        std::lock_guard call(handle->call_mutex);
        // Two closes may both find the handle; the second to get the mutex sees the stream gone.
        if (!handle->stream) return MMSYSERR_INVALHANDLE;
        {
            std::lock_guard queue(handle->queue_mutex);
            // Nothing has changed yet, so the handle stays open after this refusal.
            if (!handle->queued.empty()) return WAVERR_STILLPLAYING;
        }
        handle->stream.reset();
        remove_wave_handle(direction, value);
    }
    // The table entry is gone, but the local shared_ptr keeps the notifier alive for this.
    handle->notifier.send(Notice::close);
    return MMSYSERR_NOERROR;
}

}  // namespace
}  // namespace mmfront

using mmfront::Direction;

extern "C" {

MMRESULT waveOutOpen(LPHWAVEOUT handle, UINT device_id, LPCWAVEFORMATEX format, DWORD_PTR callback,
                     DWORD_PTR instance, DWORD flags) {
    return mmfront::open_wave(Direction::output, "waveOutOpen", reinterpret_cast<void**>(handle),
                              device_id, format, callback, instance, flags);
}

MMRESULT waveInOpen(LPHWAVEIN handle, UINT device_id, LPCWAVEFORMATEX format, DWORD_PTR callback,
                    DWORD_PTR instance, DWORD flags) {
    return mmfront::open_wave(Direction::input, "waveInOpen", reinterpret_cast<void**>(handle),
                              device_id, format, callback, instance, flags);
}

MMRESULT waveOutClose(HWAVEOUT handle) {
    return mmfront::close_wave(Direction::output, "waveOutClose", handle);
}
MMRESULT waveInClose(HWAVEIN handle) {
    return mmfront::close_wave(Direction::input, "waveInClose", handle);
}

}  // extern "C"
