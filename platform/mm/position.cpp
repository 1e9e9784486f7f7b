// waveOutGetPosition: the bytes played, in the time format asked for where the device
// answers in it, else in TIME_BYTES, with wType saying which.
#include <algorithm>
#include <cmath>

#include "platform/mm/wave_front.h"

namespace mmfront {
namespace {

// Answers a position query on an open output handle from the byte count its stream reports. The
// deviations may answer first; then the argument rules apply, and the rest runs under the handle's
// call mutex. The count passes through the deviations, is limited to 32 bits and converted with
// the format and SMPTE rate stored in the handle. The answered format goes into the record before
// the conversion, which reads it back from there.
UINT answered_format(UINT asked) {
    switch (asked) {
        case TIME_BYTES:
        case TIME_SAMPLES:
        case TIME_MS:
        case TIME_SMPTE:
            return asked;
        default:
            return TIME_BYTES;
    }
}

// Low 8 bits of a truncated value, as the record's byte fields hold it.
BYTE low_byte(double value) {
    // NaN and infinity have no defined conversion to an integer.
    if (!std::isfinite(value)) return 0;
    return static_cast<BYTE>(static_cast<int64_t>(value) & 0xFF);
}

void fill_time(const mmcommon::WaveFormat& format, BYTE fps, uint64_t bytes, MMTIME* time) {
    // Whole blocks only: with a block align of 4, 10 bytes are 2 samples.
    const uint64_t samples = format.block_align ? bytes / format.block_align : 0;
    const double seconds =
        format.samples_per_sec ? samples / static_cast<double>(format.samples_per_sec) : 0.0;
    switch (time->wType) {
        case TIME_SAMPLES:
            time->u.sample = static_cast<DWORD>(samples);
            break;
        case TIME_MS:
            time->u.ms = static_cast<DWORD>(static_cast<uint64_t>(std::floor(seconds * 1000)));
            break;
        case TIME_SMPTE:
            time->u.smpte.hour = low_byte(std::floor(seconds / 3600));
            time->u.smpte.min = low_byte(std::fmod(std::floor(seconds / 60), 60));
            time->u.smpte.sec = low_byte(std::fmod(seconds, 60));
            // A started frame counts in full: 1.25 s at 30 fps is 37.5 frames, fmod leaves 7.5 and
            // ceil gives 8.
            time->u.smpte.frame = fps ? low_byte(std::ceil(std::fmod(seconds * fps, fps))) : 0;
            time->u.smpte.fps = fps;
            time->u.smpte.dummy = 0;
            time->u.smpte.pad[0] = time->u.smpte.pad[1] = 0;
            break;
        default:
            time->u.cb = static_cast<DWORD>(bytes);
            break;
    }
}

MMRESULT get_position(void* value, MMTIME* time, UINT size) {
    mmdev::CallFacts facts;
    facts.operation = "waveOutGetPosition";
    facts.null_record = time == nullptr;
    facts.size = size;
    std::shared_ptr<WaveHandle> handle;
    if (auto answer = handle_call(Direction::output, value, facts, &handle)) return *answer;
    const mmdev::WaveSubject subject = subject_of(Direction::output, handle->target);
    if (!time || size < sizeof(MMTIME)) return MMSYSERR_INVALPARAM;
    std::lock_guard call(handle->call_mutex);
    // A close that got the mutex first has already reset the stream.
    if (!handle->stream) return MMSYSERR_INVALHANDLE;
    int64_t bytes = deviations().position_bytes(
        subject, static_cast<int64_t>(handle->stream->position_bytes()));
    // A count outside 32 bits stays at the nearer end instead of wrapping.
    bytes = std::clamp<int64_t>(bytes, 0, 0xFFFFFFFFll);
    time->wType = answered_format(deviations().position_format(subject, time->wType));
    fill_time(handle->format, handle->smpte_fps, static_cast<uint64_t>(bytes), time);
    return MMSYSERR_NOERROR;
}

}  // namespace
}  // namespace mmfront

extern "C" MMRESULT waveOutGetPosition(HWAVEOUT handle, LPMMTIME time, UINT time_size) {
    return mmfront::get_position(handle, time, time_size);
}
