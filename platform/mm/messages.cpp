// Driver messages through waveOutMessage / waveInMessage: the device interface name.
// The handle may be an open handle or a device id in its place; the mapper has no
// interface name unless the deviations give it one.
#include <algorithm>
#include <cstring>

#include "platform/mm/wave_front.h"

namespace mmfront {
namespace {

// This bound picks the error for a value that is no open handle, device id or mapper id. With two
// devices, 5 gives MMSYSERR_BADDEVICEID, while 0x12340 gives MMSYSERR_INVALHANDLE.
constexpr UINT_PTR kLargestDeviceId = 0xFFFF;

MMRESULT message(Direction direction, const char* operation, void* value, UINT message,
                 DWORD_PTR param1, DWORD_PTR param2) {
    WaveTarget target;
    const UINT_PTR id = reinterpret_cast<UINT_PTR>(value);
    const UINT count = wave_device_count(direction);
    if (std::shared_ptr<WaveHandle> handle = find_wave_handle(direction, value)) {
        target = handle->target;
    } else if (id < count) {
        target = WaveTarget{false, static_cast<UINT>(id)};
    } else if (is_mapper_id(id)) {
        if (count == 0) return MMSYSERR_BADDEVICEID;
        target = WaveTarget{true, 0};
    } else {
        return id <= kLargestDeviceId ? MMSYSERR_BADDEVICEID : MMSYSERR_INVALHANDLE;
    }
    const mmdev::WaveSubject subject = subject_of(direction, target);
    mmdev::CallFacts facts;
    facts.operation = operation;
    facts.message = message;
    facts.null_record = param1 == 0;
    if (auto answer = deviations().answer(subject, facts)) return *answer;

    if (message != DRV_QUERYDEVICEINTERFACESIZE && message != DRV_QUERYDEVICEINTERFACE)
        return MMSYSERR_NOTSUPPORTED;
    mmdrv::WaveDeviceInfo info;
    if (!target_info(direction, target, &info)) return MMSYSERR_BADDEVICEID;
    const std::u16string& name = info.interface_name;
    const DWORD bytes = static_cast<DWORD>((name.size() + 1) * sizeof(WCHAR));

    if (message == DRV_QUERYDEVICEINTERFACESIZE) {
        if (name.empty()) return MMSYSERR_NOTSUPPORTED;
        if (!param1) return MMSYSERR_INVALPARAM;
        DWORD size = deviations().interface_size(subject, bytes);
        std::memcpy(reinterpret_cast<void*>(param1), &size, sizeof size);
        return MMSYSERR_NOERROR;
    }
    if (name.empty()) return MMSYSERR_NOTSUPPORTED;
    if (!param1 || param2 < bytes) return MMSYSERR_INVALPARAM;
    std::memcpy(reinterpret_cast<void*>(param1), name.c_str(), bytes);
    return MMSYSERR_NOERROR;
}

}  // namespace
}  // namespace mmfront

extern "C" {

MMRESULT waveOutMessage(HWAVEOUT handle, UINT message, DWORD_PTR param1, DWORD_PTR param2) {
    return mmfront::message(mmdrv::Direction::output, "waveOutMessage", handle, message, param1,
                            param2);
}
MMRESULT waveInMessage(HWAVEIN handle, UINT message, DWORD_PTR param1, DWORD_PTR param2) {
    return mmfront::message(mmdrv::Direction::input, "waveInMessage", handle, message, param1,
                            param2);
}

}  // extern "C"
