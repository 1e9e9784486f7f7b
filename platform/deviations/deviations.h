// The deviations layer: the answers that real drivers give and a well-behaved service does
// not, shown so that every check of mmtest can be seen to fail for the right reason.
//
// The front (platform/mm) implements the published rules and nothing else; drivers know
// nothing of deviations. The device selection installs one Deviations beside the driver
// (read from the virtual driver's profile; empty for every other driver), and the front
// consults it at the points named below and nowhere else. Each point says where the front
// asks, what it hands over and what it does with the reply. A point that has nothing to
// say for a subject answers as a well-behaved device would: no answer, the value unchanged.
//
// The layer knows devices only by their ids and never calls the driver, so it works the
// same over any driver. Subjects past the ones it was given are well-behaved.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/deviations/answer_rules.h"
#include "platform/deviations/mixer_deviations.h"
#include "platform/deviations/wave_deviations.h"
#include "platform/drivers/driver.h"
#include "platform/kernel/faults.h"

namespace mmdev {

// A wave device of a direction, or the wave mapper of that direction.
struct WaveSubject {
    mmdrv::Direction direction = mmdrv::Direction::output;
    bool mapper = false;
    UINT id = 0;
};

// The notices of a wave handle.
enum class WaveNotice { open, done, close };

// Everything a profile switches on, by subject.
struct DeviationSet {
    std::vector<WaveDeviations> outputs;  // by device id
    std::vector<WaveDeviations> inputs;
    WaveDeviations mapper_output;
    WaveDeviations mapper_input;
    std::vector<MixerDeviations> mixers;  // by mixer id
    // Answers for ids that name no device or mixer.
    std::vector<ResultRule> unknown_output;
    std::vector<ResultRule> unknown_input;
    std::vector<ResultRule> unknown_mixer;
    // Calls of the kernel stand-in that fail on their Nth use; the selection hands them to
    // the kernel (platform/kernel/faults.h), the front never sees them.
    std::vector<kernel::PlatformFault> platform_faults;
};

class Deviations {
  public:
    Deviations() = default;
    explicit Deviations(DeviationSet set);

    // ---- Answers ----------------------------------------------------------------------------

    // Before the argument rules: once the call's device or handle has been found (the
    // mapper with no device is found only where caps_without_devices() says so), and
    // before any rule on the call's flags and records. An answer is returned at once and
    // the call does nothing.
    std::optional<MMRESULT> answer(const WaveSubject& subject, const CallFacts& call) const;

    // After the argument rules: once the rules have accepted the call, before the front
    // acts on it (for an open: before a device and format are chosen). As answer().
    std::optional<MMRESULT> answer_after_rules(const WaveSubject& subject,
                                               const CallFacts& call) const;

    // Mixer operations, before any argument rule, the flag checks included.
    std::optional<MMRESULT> mixer_answer(UINT mixer, const CallFacts& call) const;

    // An id that names no device of the direction (at or past the count, not the mapper
    // and no open handle), or no mixer: before the rules, the one that answers
    // MMSYSERR_BADDEVICEID among them.
    std::optional<MMRESULT> unknown_id_answer(mmdrv::Direction direction,
                                              const CallFacts& call) const;
    std::optional<MMRESULT> unknown_mixer_answer(const CallFacts& call) const;

    // ---- What a device announces ------------------------------------------------------------

    // Whether the mapper's capability queries find the mapper when the direction has no
    // device (a well-behaved service answers MMSYSERR_BADDEVICEID).
    bool caps_without_devices(mmdrv::Direction direction) const;

    // When capabilities, the interface name or the SMPTE rate of a subject are taken from
    // its description: `info` as the driver (or, for the mapper, the front) describes it,
    // changed as the subject announces it.
    void announce(const WaveSubject& subject, mmdrv::WaveDeviceInfo* info) const;
    // The parts of announce() that the front asks for on their own, without a copy of the
    // description: the formats announced of those described, and the SMPTE rate.
    DWORD announced_formats(const WaveSubject& subject, DWORD formats) const;
    BYTE announced_smpte_fps(const WaveSubject& subject, BYTE fps) const;

    // When DRV_QUERYDEVICEINTERFACESIZE is answered: the size to report for a name of
    // `bytes` bytes, terminator included.
    DWORD interface_size(const WaveSubject& subject, DWORD bytes) const;

    // ---- Opening ----------------------------------------------------------------------------

    // Before the open reads the caller's format record, before any lock is taken or anything
    // allocated: a subject may read past the record here (and fault, on a guarded page).
    void before_reading_format(const WaveSubject& subject, const WAVEFORMATEX* record) const;

    // When no device of the subject takes the format in a way the flags allow (the open
    // would answer WAVERR_BADFORMAT): a format to open in its place, on the nearest format
    // the device plays, with the caller's record rewritten to what it opened in.
    std::optional<mmcommon::WaveFormat> in_place_of_refused(
        const WaveSubject& subject, const mmcommon::WaveFormat& wanted) const;

    // After a successful open, before the caller's handle is returned: the format to write
    // into the caller's record in place of `opened` (what the record says now), if any.
    std::optional<mmcommon::WaveFormat> rewrite_after_open(
        const WaveSubject& subject, const mmcommon::WaveFormat& opened) const;

    // ---- Notices and positions --------------------------------------------------------------

    // When a notice of a handle opened on the subject is due: now, later or never.
    NotificationTiming notice(const WaveSubject& subject, WaveNotice notice) const;

    // When a position is answered: the bytes done as the device counts them, and the time
    // format asked for; the bytes and the time format to answer with.
    int64_t position_bytes(const WaveSubject& subject, int64_t bytes) const;
    UINT position_format(const WaveSubject& subject, UINT asked) const;

    // ---- Mixer controls ---------------------------------------------------------------------

    // When the values of `channels` channels of a control are read, after the rules accepted
    // the call: the result to give instead of reading (MMSYSERR_NOERROR: the caller's slots
    // are left unfilled).
    std::optional<MMRESULT> control_read(UINT mixer, DWORD control_id, DWORD channels) const;

    // When the values of a control are written, after the rules accepted the call: the
    // result to give instead of writing (MMSYSERR_NOERROR: the write is ignored), or none
    // and the write is taken.
    std::optional<MMRESULT> control_write(UINT mixer, DWORD control_id) const;

    // For each value of a write that was taken: the value the control stores.
    DWORD stored_value(UINT mixer, DWORD control_id, DWORD value) const;

  private:
    const WaveDeviations& wave(const WaveSubject& subject) const;
    const MixerDeviations* mixer(UINT mixer) const;

    const ControlDeviation* control(UINT mixer, DWORD control_id) const;

    DeviationSet set_;
    // Writes taken so far, per mixer and control that counts them.
    mutable std::mutex mutex_;
    mutable std::map<std::pair<UINT, DWORD>, uint32_t> writes_taken_;
};

}  // namespace mmdev
