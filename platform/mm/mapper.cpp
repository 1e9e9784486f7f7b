// Where an open goes. A device takes a format as it is, or, for WAVE_MAPPED and for the
// mapper without WAVE_FORMAT_DIRECT, the front converts PCM rate, width and channels to
// a PCM format the device takes. WAVE_MAPPER picks the first device that takes the
// format as it is, then the first it can convert for.
#include <algorithm>

#include "platform/common/wave_formats.h"
#include "platform/mm/wave_format.h"

namespace mmfront {
namespace {

// Rates the front converts from; beyond them a record is taken for a mistake.
constexpr DWORD kLowestRate = 1000;
constexpr DWORD kHighestRate = 384000;
constexpr WORD kMostChannels = 8;

bool convertible(const mmcommon::WaveFormat& format) {
    return mmcommon::is_linear_pcm(format) && format.samples_per_sec >= kLowestRate &&
           format.samples_per_sec <= kHighestRate && format.channels <= kMostChannels;
}

// The PCM format of the device closest to `wanted`: its rate, channels and width kept
// where the device allows, else common values, tried in that order of preference.
std::optional<mmcommon::WaveFormat> nearest_pcm(mmdrv::Driver& driver, Direction direction, UINT id,
                                                DWORD rate, WORD bits, WORD channels) {
    const DWORD rates[] = {rate, 48000, 44100, 96000, 32000, 22050, 16000, 11025, 8000, 192000};
    const WORD widths[] = {bits, 16, 24, 32, 8};
    const WORD counts[] = {channels, 2, 1, 6, 8, 4};
    for (DWORD r : rates)
        for (WORD c : counts)
            for (WORD b : widths) {
                if (b % 8 != 0 || b == 0 || b > 32 || c == 0 || r == 0) continue;
                mmcommon::WaveFormat candidate = mmcommon::pcm_format(r, b, c);
                if (driver.takes_format(direction, id, candidate)) return candidate;
            }
    return std::nullopt;
}

bool takes(mmdrv::Driver& driver, Direction direction, UINT id,
           const mmcommon::WaveFormat& format) {
    return driver.takes_format(direction, id, format);
}

}  // namespace

MMRESULT plan_open(Direction direction, const WaveTarget& target,
                   const mmcommon::WaveFormat& wanted, DWORD flags, OpenPlan* plan) {
    mmdrv::Driver* driver = mmfront::driver();
    const UINT count = driver->device_count(direction);
    const bool direct = flags & WAVE_FORMAT_DIRECT;
    const bool may_convert =
        !direct && (target.mapper || (flags & WAVE_MAPPED)) && convertible(wanted);

    std::vector<UINT> candidates;
    if (target.mapper) {
        for (UINT id = 0; id < count; ++id) candidates.push_back(id);
    } else {
        candidates.push_back(target.id);
    }
    for (UINT id : candidates)
        if (takes(*driver, direction, id, wanted)) {
            *plan = OpenPlan{id, wanted, false, false};
            return MMSYSERR_NOERROR;
        }
    if (may_convert)
        for (UINT id : candidates)
            if (auto format = nearest_pcm(*driver, direction, id, wanted.samples_per_sec,
                                          wanted.bits_per_sample, wanted.channels)) {
                *plan = OpenPlan{id, *format, true, false};
                return MMSYSERR_NOERROR;
            }
    if (auto instead = deviations().in_place_of_refused(subject_of(direction, target), wanted))
        for (UINT id : candidates)
            if (auto format = nearest_pcm(*driver, direction, id, instead->samples_per_sec,
                                          instead->bits_per_sample, instead->channels)) {
                *plan = OpenPlan{id, *format, false, true};
                return MMSYSERR_NOERROR;
            }
    return WAVERR_BADFORMAT;
}

}  // namespace mmfront
