// mixerGetLineControlsA/W: all controls of a line, one control by id, or the first
// control of a type on a line.
#include <cstring>

#include "platform/mm/mixer_objects.h"
#include "platform/mm/name_fields.h"

using namespace mmfront;

namespace {

// The only flag bits a call may carry. A bit outside this mask fails with MMSYSERR_INVALFLAG
// before the object is looked at.
constexpr DWORD kLineControlsFlags = MIXER_GETLINECONTROLSF_QUERYMASK | MIXER_OBJECTF_TYPEMASK;

// Builds the record in a zeroed local, so fields not set here reach the caller as zero, then
// copies it out as bytes, so `out` needs no alignment. The A and W records share this code and
// differ only in the character type given to copy_name.
template <class Control>
void fill_control(const mmdrv::MixerControlInfo& control, BYTE* out) {
    Control full{};
    full.cbStruct = sizeof(Control);
    full.dwControlID = control.id;
    full.dwControlType = control.type;
    full.fdwControl = control.flags;
    full.cMultipleItems = control.multiple_items;
    copy_name(control.short_name, full.szShortName);
    copy_name(control.name, full.szName);
    full.Bounds.dwMinimum = control.minimum;
    full.Bounds.dwMaximum = control.maximum;
    full.Metrics.cSteps = control.steps;
    std::memcpy(out, &full, sizeof(full));
}

template <class LineControls, class Control>
MMRESULT get_line_controls(const char* operation, HMIXEROBJ object, LineControls* controls,
                           DWORD flags) {
    mmdev::CallFacts call;
    call.operation = operation;
    call.null_record = controls == nullptr;
    if (controls) call.size = UINT{controls->cbStruct};  // a copy: the record may sit anywhere
    call.flags = flags;
    if (auto answer = deviation_answer(object, call)) return *answer;

    const DWORD query = flags & MIXER_GETLINECONTROLSF_QUERYMASK;
    if ((flags & ~kLineControlsFlags) || query > MIXER_GETLINECONTROLSF_ONEBYTYPE)
        return MMSYSERR_INVALFLAG;
    Mixer mixer;
    if (MMRESULT rc = resolve_mixer(object, flags & MIXER_OBJECTF_TYPEMASK, &mixer)) return rc;
    if (!controls || controls->cbStruct < sizeof(LineControls) ||
        controls->cbmxctrl < sizeof(Control) || !controls->pamxctrl)
        return MMSYSERR_INVALPARAM;
    // One control by id or type still needs an array of at least one element.
    if (query != MIXER_GETLINECONTROLSF_ALL && controls->cControls == 0) return MMSYSERR_INVALPARAM;
    BYTE* out = reinterpret_cast<BYTE*>(controls->pamxctrl);

    if (query == MIXER_GETLINECONTROLSF_ONEBYID) {
        std::optional<ControlRef> found = find_control(*mixer.info, controls->dwControlID);
        if (!found) return MIXERR_INVALCONTROL;
        controls->dwLineID = found->line.line->line_id;
        fill_control<Control>(*found->control, out);
        return MMSYSERR_NOERROR;
    }

    std::optional<LineRef> line = find_line(*mixer.info, controls->dwLineID);
    if (!line) return MIXERR_INVALLINE;
    const auto& list = line->line->controls;
    if (query == MIXER_GETLINECONTROLSF_ONEBYTYPE) {
        for (const mmdrv::MixerControlInfo& control : list)
            if (control.type == controls->dwControlType) {
                fill_control<Control>(control, out);
                return MMSYSERR_NOERROR;
            }
        return MIXERR_INVALCONTROL;
    }

    // MIXER_GETLINECONTROLSF_ALL: the caller's array must hold exactly the line's controls.
    if (controls->cControls != list.size()) return MMSYSERR_INVALPARAM;
    for (size_t i = 0; i < list.size(); ++i)
        fill_control<Control>(list[i], out + i * controls->cbmxctrl);
    return MMSYSERR_NOERROR;
}

}  // namespace

extern "C" {

MMRESULT mixerGetLineControlsA(HMIXEROBJ mixer, LPMIXERLINECONTROLSA controls, DWORD flags) {
    return get_line_controls<MIXERLINECONTROLSA, MIXERCONTROLA>("mixerGetLineControlsA", mixer,
                                                                controls, flags);
}

MMRESULT mixerGetLineControlsW(HMIXEROBJ mixer, LPMIXERLINECONTROLSW controls, DWORD flags) {
    return get_line_controls<MIXERLINECONTROLSW, MIXERCONTROLW>("mixerGetLineControlsW", mixer,
                                                                controls, flags);
}

}  // extern "C"
