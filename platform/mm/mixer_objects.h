// What every mixer operation shares: open mixer handles, turning a mixer object and the
// object-type bits of a call's flags into a mixer, the deviations' answers, and finding
// lines and controls of the mixer's tree.
#pragma once

#include <optional>

#include "platform/deviations/answer_rules.h"
#include "platform/drivers/driver.h"
#include "platform/mmsystem.h"

namespace mmfront {

struct Mixer {
    mmdrv::Driver* driver = nullptr;
    UINT id = 0;
    const mmdrv::MixerInfo* info = nullptr;
};

// Handles from mixerOpen. A handle names its mixer id until mixerClose.
HMIXER open_mixer_handle(UINT id);
bool close_mixer_handle(HMIXER handle);

// A mixer id (below the count) or, with MIXER_OBJECTF_HMIXER, an open handle; with
// MIXER_OBJECTF_MIXER (no type bit) either one, the handle table tried first. The
// wave and other device types name the mixer whose lines target that device.
// Returns MMSYSERR_NOERROR, MMSYSERR_INVALHANDLE, MMSYSERR_BADDEVICEID,
// MMSYSERR_NODRIVER (no mixer for that device) or MMSYSERR_INVALFLAG (unknown type).
MMRESULT resolve_mixer(HMIXEROBJ object, DWORD object_type, Mixer* mixer);

// Whether the object-type bits are a type the platform knows.
bool known_object_type(DWORD object_type);

// The answer the deviations give for this call on the mixer that `object` names, if any.
// The object is looked up as a handle, then as an id, whatever the flags say, so that an
// answer can stand in for any argument rule, the flag checks included.
std::optional<MMRESULT> deviation_answer(HMIXEROBJ object, const mmdev::CallFacts& call);
std::optional<MMRESULT> deviation_answer(const Mixer& mixer, const mmdev::CallFacts& call);

// A line of the tree with its place in it.
struct LineRef {
    const mmdrv::MixerLineInfo* line = nullptr;
    DWORD destination = 0;
    DWORD source = 0;
    bool is_source = false;
};
std::optional<LineRef> find_line(const mmdrv::MixerInfo& info, DWORD line_id);

struct ControlRef {
    LineRef line;
    const mmdrv::MixerControlInfo* control = nullptr;
};
std::optional<ControlRef> find_control(const mmdrv::MixerInfo& info, DWORD control_id);

// Calls `visit` on every line, destinations first (in order), then every source (in tree
// order); stops when it returns true and gives that line.
template <class Visit>
std::optional<LineRef> first_line(const mmdrv::MixerInfo& info, Visit visit) {
    const auto& destinations = info.destinations;
    for (DWORD d = 0; d < destinations.size(); ++d) {
        LineRef ref{&destinations[d], d, 0, false};
        if (visit(ref)) return ref;
    }
    for (DWORD d = 0; d < destinations.size(); ++d)
        for (DWORD s = 0; s < destinations[d].sources.size(); ++s) {
            LineRef ref{&destinations[d].sources[s], d, s, true};
            if (visit(ref)) return ref;
        }
    return std::nullopt;
}

}  // namespace mmfront
