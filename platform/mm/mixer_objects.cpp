#include "platform/mm/mixer_objects.h"

#include <atomic>
#include <memory>

#include "platform/deviations/deviations.h"
#include "platform/kernel/handle_table.h"
#include "platform/mm/service.h"
#include "platform/selection/selection.h"

namespace mmfront {
namespace {

struct OpenMixer {
    UINT id;
    // The counter's value when the handle was opened; the handle is valid only while the two are
    // equal.
    uint64_t driver_epoch;
};

// 'M': mixer handles never name events or wave devices.
constexpr uint8_t kMixerTag = 0x4D;

// Counts driver changes: a handle opened on an earlier driver names nothing any more.
std::atomic<uint64_t> driver_epoch{0};

// Stale handles stay in the table after this and fail their next lookup; closing them still
// removes them.
void driver_changes() {
    driver_epoch.fetch_add(1);
}

kernel::HandleTable<OpenMixer>& handles() {
    static auto* table = [] {
        mmselect::on_driver_change(driver_changes);
        return new kernel::HandleTable<OpenMixer>(kMixerTag);
    }();
    return *table;
}

// Callers must have checked that the id is below the mixer count. It returns success so that they
// can end with `return found(...)`.
MMRESULT found(mmdrv::Driver* driver, UINT id, Mixer* mixer) {
    mixer->driver = driver;
    mixer->id = id;
    mixer->info = &driver->mixer_info(id);
    return MMSYSERR_NOERROR;
}

std::optional<UINT> open_handle_id(mmdrv::Driver* driver, HMIXEROBJ object) {
    std::shared_ptr<OpenMixer> open = handles().find(reinterpret_cast<HANDLE>(object));
    // Three ways to name nothing: no such handle, an earlier driver, or an id past the present
    // count. A handle opened at counter 0 fails once one change has made it 1.
    if (!open || open->driver_epoch != driver_epoch.load() || open->id >= driver->mixer_count())
        return std::nullopt;
    return open->id;
}

// The first mixer with a line whose target is that device.
std::optional<UINT> mixer_of_target(mmdrv::Driver* driver, DWORD target_type, UINT device) {
    // Mixers are tried in id order, so when two have a line for the device the lower id wins.
    for (UINT id = 0; id < driver->mixer_count(); ++id) {
        auto targets = [&](const LineRef& ref) {
            return ref.line->target.type == target_type && ref.line->target.device_id == device;
        };
        if (first_line(driver->mixer_info(id), targets)) return id;
    }
    return std::nullopt;
}

}  // namespace

HMIXER open_mixer_handle(UINT id) {
    // The table is fetched before the counter is read, so the change callback is in place when the
    // value is recorded.
    auto& table = handles();
    return static_cast<HMIXER>(
        table.insert(std::make_shared<OpenMixer>(OpenMixer{id, driver_epoch.load()})));
}

bool close_mixer_handle(HMIXER handle) {
    // The counter is not compared here, so a handle from an earlier driver can still be removed. A
    // second close of the same handle gives false.
    return handles().remove(reinterpret_cast<HANDLE>(handle)) != nullptr;
}

// Known means only that the value is a defined type. The wave and MIDI handle types pass here, yet
// resolve_mixer refuses them with MMSYSERR_INVALHANDLE.
bool known_object_type(DWORD object_type) {
    switch (object_type) {
        case MIXER_OBJECTF_MIXER:
        case MIXER_OBJECTF_HMIXER:
        case MIXER_OBJECTF_WAVEOUT:
        case MIXER_OBJECTF_HWAVEOUT:
        case MIXER_OBJECTF_WAVEIN:
        case MIXER_OBJECTF_HWAVEIN:
        case MIXER_OBJECTF_MIDIOUT:
        case MIXER_OBJECTF_HMIDIOUT:
        case MIXER_OBJECTF_MIDIIN:
        case MIXER_OBJECTF_HMIDIIN:
        case MIXER_OBJECTF_AUX:
            return true;
        default:
            return false;
    }
}

MMRESULT resolve_mixer(HMIXEROBJ object, DWORD object_type, Mixer* mixer) {
    mmdrv::Driver* driver = mmfront::driver();
    const uintptr_t value = reinterpret_cast<uintptr_t>(object);
    switch (object_type) {
        case MIXER_OBJECTF_MIXER:
            if (auto id = open_handle_id(driver, object)) return found(driver, *id, mixer);
            if (value < driver->mixer_count())
                return found(driver, static_cast<UINT>(value), mixer);
            return MMSYSERR_INVALHANDLE;
        case MIXER_OBJECTF_HMIXER:
            if (auto id = open_handle_id(driver, object)) return found(driver, *id, mixer);
            return MMSYSERR_INVALHANDLE;
        case MIXER_OBJECTF_WAVEOUT:
        case MIXER_OBJECTF_WAVEIN: {
            const bool out = object_type == MIXER_OBJECTF_WAVEOUT;
            UINT devices =
                driver->device_count(out ? mmdrv::Direction::output : mmdrv::Direction::input);
            if (value >= devices) return MMSYSERR_BADDEVICEID;
            auto id = mixer_of_target(
                driver, out ? MIXERLINE_TARGETTYPE_WAVEOUT : MIXERLINE_TARGETTYPE_WAVEIN,
                static_cast<UINT>(value));
            return id ? found(driver, *id, mixer) : MMSYSERR_NODRIVER;
        }
        case MIXER_OBJECTF_MIDIOUT:
        case MIXER_OBJECTF_MIDIIN:
        case MIXER_OBJECTF_AUX: {
            // No driver has such devices of its own; a mixer line may still name one.
            DWORD target = object_type == MIXER_OBJECTF_MIDIOUT  ? MIXERLINE_TARGETTYPE_MIDIOUT
                           : object_type == MIXER_OBJECTF_MIDIIN ? MIXERLINE_TARGETTYPE_MIDIIN
                                                                 : MIXERLINE_TARGETTYPE_AUX;
            if (value > 0xFFFFFFFFu) return MMSYSERR_BADDEVICEID;
            auto id = mixer_of_target(driver, target, static_cast<UINT>(value));
            return id ? found(driver, *id, mixer) : MMSYSERR_BADDEVICEID;
        }
        case MIXER_OBJECTF_HWAVEOUT:
        case MIXER_OBJECTF_HWAVEIN:
        case MIXER_OBJECTF_HMIDIOUT:
        case MIXER_OBJECTF_HMIDIIN:
            // Device handles of other kinds are not mixer objects here.
            return MMSYSERR_INVALHANDLE;
        default:
            return MMSYSERR_INVALFLAG;
    }
}

std::optional<MMRESULT> deviation_answer(const Mixer& mixer, const mmdev::CallFacts& call) {
    return deviations().mixer_answer(mixer.id, call);
}

std::optional<MMRESULT> deviation_answer(HMIXEROBJ object, const mmdev::CallFacts& call) {
    Mixer mixer;
    if (resolve_mixer(object, MIXER_OBJECTF_MIXER, &mixer) != MMSYSERR_NOERROR) return std::nullopt;
    return deviation_answer(mixer, call);
}

// Covers sources as well as destinations. If an id occurred twice, the first line in visiting
// order would be returned.
std::optional<LineRef> find_line(const mmdrv::MixerInfo& info, DWORD line_id) {
    return first_line(info, [&](const LineRef& ref) { return ref.line->line_id == line_id; });
}

std::optional<ControlRef> find_control(const mmdrv::MixerInfo& info, DWORD control_id) {
    const mmdrv::MixerControlInfo* control = nullptr;
    // The visitor leaves the matching control in `control` and returns true to stop the search, so
    // the line and the control found belong together.
    auto line = first_line(info, [&](const LineRef& ref) {
        for (const mmdrv::MixerControlInfo& c : ref.line->controls)
            if (c.id == control_id) control = &c;
        return control != nullptr;
    });
    if (!line) return std::nullopt;
    // Holds pointers into `info`, so the result must not outlive it.
    return ControlRef{*line, control};
}

}  // namespace mmfront
