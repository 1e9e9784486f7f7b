// mixerGetNumDevs, mixerGetDevCapsA/W, mixerOpen, mixerClose, mixerMessage.
#include <algorithm>
#include <cstring>

#include "platform/common/utf16.h"
#include "platform/mm/mixer_objects.h"
#include "platform/mm/name_fields.h"
#include "platform/mm/service.h"

using namespace mmfront;

namespace {

// The capability query takes a mixer id or an open mixer handle.
MMRESULT mixer_of_device_id(UINT_PTR device_id, Mixer* mixer) {
    // Whatever the lookup reports, callers of the capability query see only a bad device id.
    if (resolve_mixer(reinterpret_cast<HMIXEROBJ>(device_id), MIXER_OBJECTF_MIXER, mixer) !=
        MMSYSERR_NOERROR)
        return MMSYSERR_BADDEVICEID;
    return MMSYSERR_NOERROR;
}

template <class Caps>
MMRESULT get_caps(const char* operation, UINT_PTR device_id, Caps* caps, UINT caps_size) {
    mmdev::CallFacts call;
    call.operation = operation;
    call.null_record = caps == nullptr;
    call.size = caps_size;
    Mixer mixer;
    if (MMRESULT rc = mixer_of_device_id(device_id, &mixer)) {
        if (auto answer = deviations().unknown_mixer_answer(call)) return *answer;
        return rc;
    }
    if (auto answer = deviation_answer(mixer, call)) return *answer;
    if (!caps) return MMSYSERR_INVALPARAM;

    Caps full{};
    full.wMid = mixer.info->mid;
    full.wPid = mixer.info->pid;
    full.vDriverVersion = mixer.info->driver_version;
    copy_name(mixer.info->name, full.szPname);
    full.fdwSupport = mixer.info->support;
    full.cDestinations = static_cast<DWORD>(mixer.info->destinations.size());
    // A short size gets the first bytes of the record.
    std::memcpy(caps, &full, std::min<size_t>(caps_size, sizeof(full)));
    return MMSYSERR_NOERROR;
}

// Bits outside both masks are refused. The values inside each mask are then checked on their own,
// since not every combination is a known type.
constexpr DWORD kOpenFlags = CALLBACK_TYPEMASK | MIXER_OBJECTF_TYPEMASK;

// Other callback kinds, such as events and threads, make mixerOpen fail with MMSYSERR_INVALFLAG.
bool known_callback_type(DWORD callback_type) {
    return callback_type == CALLBACK_NULL || callback_type == CALLBACK_WINDOW ||
           callback_type == CALLBACK_FUNCTION;
}

}  // namespace

extern "C" {

UINT mixerGetNumDevs(void) {
    return mmfront::driver()->mixer_count();
}

MMRESULT mixerGetDevCapsA(UINT_PTR device_id, LPMIXERCAPSA caps, UINT caps_size) {
    return get_caps("mixerGetDevCapsA", device_id, caps, caps_size);
}

MMRESULT mixerGetDevCapsW(UINT_PTR device_id, LPMIXERCAPSW caps, UINT caps_size) {
    return get_caps("mixerGetDevCapsW", device_id, caps, caps_size);
}

// The mixers send no notifications, so the callback is validated and then not used.
MMRESULT mixerOpen(LPHMIXER handle, UINT device_id, DWORD_PTR /*callback*/, DWORD_PTR /*instance*/,
                   DWORD flags) {
    if ((flags & ~kOpenFlags) || !known_callback_type(flags & CALLBACK_TYPEMASK) ||
        !known_object_type(flags & MIXER_OBJECTF_TYPEMASK))
        return MMSYSERR_INVALFLAG;
    const DWORD object_type = flags & MIXER_OBJECTF_TYPEMASK;
    mmdev::CallFacts call;
    call.operation = "mixerOpen";
    call.null_record = handle == nullptr;
    call.flags = flags;
    Mixer mixer;
    MMRESULT rc = resolve_mixer(reinterpret_cast<HMIXEROBJ>(static_cast<UINT_PTR>(device_id)),
                                object_type, &mixer);
    // An id that names no mixer is a bad device id, not a bad handle.
    if (rc == MMSYSERR_INVALHANDLE && object_type == MIXER_OBJECTF_MIXER) {
        if (auto answer = deviations().unknown_mixer_answer(call)) return *answer;
        return MMSYSERR_BADDEVICEID;
    }
    if (rc) return rc;
    if (auto answer = deviation_answer(mixer, call)) return *answer;
    if (!handle) return MMSYSERR_INVALPARAM;
    HMIXER opened = open_mixer_handle(mixer.id);
    if (!opened) return MMSYSERR_NOMEM;
    *handle = opened;
    return MMSYSERR_NOERROR;
}

MMRESULT mixerClose(HMIXER handle) {
    Mixer mixer;
    if (resolve_mixer(reinterpret_cast<HMIXEROBJ>(handle), MIXER_OBJECTF_HMIXER, &mixer)) {
        close_mixer_handle(handle);  // one left from an earlier driver goes all the same
        return MMSYSERR_INVALHANDLE;
    }
    mmdev::CallFacts call;
    call.operation = "mixerClose";
    if (auto answer = deviation_answer(mixer, call)) return *answer;
    return close_mixer_handle(handle) ? MMSYSERR_NOERROR : MMSYSERR_INVALHANDLE;
}

// The interface name, as the wave messages give it: the size in bytes with the wide
// terminator, then the wide name into a block at least that large. A mixer whose state lives
// in this process has none.
DWORD mixerMessage(HMIXER handle, UINT message, DWORD_PTR param1, DWORD_PTR param2) {
    Mixer mixer;
    const DWORD object_type =
        reinterpret_cast<UINT_PTR>(handle) <= 0xFFFF ? MIXER_OBJECTF_MIXER : MIXER_OBJECTF_HMIXER;
    if (MMRESULT rc = resolve_mixer(reinterpret_cast<HMIXEROBJ>(handle), object_type, &mixer))
        return object_type == MIXER_OBJECTF_MIXER ? MMSYSERR_BADDEVICEID : rc;
    if (message != DRV_QUERYDEVICEINTERFACESIZE && message != DRV_QUERYDEVICEINTERFACE)
        return MMSYSERR_NOTSUPPORTED;
    if (mixer.info->interface_name.empty()) return MMSYSERR_NOTSUPPORTED;
    const std::u16string name = mmcommon::utf16_of(mixer.info->interface_name);
    const DWORD bytes = static_cast<DWORD>((name.size() + 1) * sizeof(WCHAR));
    if (!param1) return MMSYSERR_INVALPARAM;
    if (message == DRV_QUERYDEVICEINTERFACESIZE) {
        std::memcpy(reinterpret_cast<void*>(param1), &bytes, sizeof bytes);
        return MMSYSERR_NOERROR;
    }
    if (param2 < bytes) return MMSYSERR_INVALPARAM;
    std::memcpy(reinterpret_cast<void*>(param1), name.c_str(), bytes);
    return MMSYSERR_NOERROR;
}

}  // extern "C"
