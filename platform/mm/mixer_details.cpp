// mixerGetControlDetailsA/W and mixerSetControlDetails: the values of a control, one
// channel or all, and the item texts of a multiple-item control.
#include <cstring>

#include "platform/drivers/mixer_values.h"
#include "platform/mm/mixer_objects.h"
#include "platform/mm/name_fields.h"
#include "platform/mm/service.h"

using namespace mmfront;

namespace {

// The flag bits that both the read calls and the write call accept.
constexpr DWORD kDetailsFlags = MIXER_GETCONTROLDETAILSF_QUERYMASK | MIXER_OBJECTF_TYPEMASK;

// A checked details record: the control it names and the value slots it covers.
struct Request {
    // Filled in by check_request and meaningful only after it returned MMSYSERR_NOERROR, since a
    // failed check can leave it half filled.
    Mixer mixer;
    // Points into the mixer's info, so it is usable only as long as that info stays in place.
    ControlRef control;
    DWORD channels = 0;  // 1 (read the first channel / write every channel) or all of them
    // Values per channel. The caller's array covers channels * items slots.
    DWORD items = 0;
};

mmdev::CallFacts facts(const char* operation, const MIXERCONTROLDETAILS* details, DWORD flags) {
    mmdev::CallFacts call;
    call.operation = operation;
    call.null_record = details == nullptr;
    if (details) call.size = UINT{details->cbStruct};  // a copy: the record may sit anywhere
    call.flags = flags;
    return call;
}

// The checks shared by reads and writes, after the flags: object, record, control,
// channel and item counts, element size and array.
MMRESULT check_request(HMIXEROBJ object, const MIXERCONTROLDETAILS* details, DWORD flags,
                       DWORD element_size, Request* request) {
    // The mixer comes first because the control is searched in its info, and the counts can be
    // checked only once the control is known.
    if (MMRESULT rc = resolve_mixer(object, flags & MIXER_OBJECTF_TYPEMASK, &request->mixer))
        return rc;
    if (!details || details->cbStruct < sizeof(MIXERCONTROLDETAILS)) return MMSYSERR_INVALPARAM;
    std::optional<ControlRef> found = find_control(*request->mixer.info, details->dwControlID);
    if (!found) return MIXERR_INVALCONTROL;
    request->control = *found;
    const mmdrv::MixerControlInfo& control = *found->control;
    const DWORD channels = mmdrv::control_channels(*found->line.line, control);
    // For a control with two channels, 1 and 2 are accepted, while 0 and 3 are refused.
    if (details->cChannels != 1 && details->cChannels != channels) return MMSYSERR_INVALPARAM;
    request->channels = details->cChannels;
    // The caller's item count matters only for a multiple-item control; for others it is ignored.
    // Either way the loops use the control's own count, set below.
    if (control.flags & MIXERCONTROL_CONTROLF_MULTIPLE) {
        if (details->cMultipleItems != control.multiple_items) return MMSYSERR_INVALPARAM;
    }
    request->items = mmdrv::control_items(control);
    // cbDetails is the step between elements. It may exceed the size needed, which depends on
    // whether values or item texts are asked for.
    if (details->cbDetails < element_size || !details->paDetails) return MMSYSERR_INVALPARAM;
    return MMSYSERR_NOERROR;
}

// Widens the index before multiplying, so the byte offset is not cut to 32 bits. With cbDetails 4,
// index 3 lies at byte 12.
BYTE* element(const MIXERCONTROLDETAILS* details, DWORD index) {
    return static_cast<BYTE*>(details->paDetails) + static_cast<size_t>(index) * details->cbDetails;
}

MMRESULT get_values(const Request& request, MIXERCONTROLDETAILS* details) {
    if (auto instead = deviations().control_read(request.mixer.id, request.control.control->id,
                                                 request.channels))
        return *instead;
    for (DWORD c = 0; c < request.channels; ++c)
        for (DWORD i = 0; i < request.items; ++i) {
            DWORD value = 0;
            MMRESULT rc = request.mixer.driver->get_control_value(
                request.mixer.id, request.control.control->id, c * request.items + i, &value);
            if (rc) return rc;
            std::memcpy(element(details, c * request.items + i), &value, sizeof(value));
        }
    return MMSYSERR_NOERROR;
}

// Writes one text record per slot from the mixer's info, without asking the driver. Items do not
// depend on the channel, so each channel gets the same texts.
template <class ListText>
MMRESULT get_list_text(const Request& request, MIXERCONTROLDETAILS* details) {
    const mmdrv::MixerControlInfo& control = *request.control.control;
    // Only multiple-item controls have item texts. This comes after the shared checks, so a bad
    // count or array is reported with the same code.
    if (!(control.flags & MIXERCONTROL_CONTROLF_MULTIPLE)) return MMSYSERR_INVALPARAM;
    const mmdrv::MixerLineInfo& line = *request.control.line.line;
    for (DWORD c = 0; c < request.channels; ++c)
        for (DWORD i = 0; i < request.items; ++i) {
            ListText text{};
            // Items of a mux or mixer control on a destination are its sources.
            const bool source_item = !request.control.line.is_source && i < line.sources.size() &&
                                     line.sources.size() == request.items;
            // Items pair with sources only when both counts agree. With three items and three
            // sources, item 1 carries the line id and component type of source 1; with two sources
            // it carries 1 and 0.
            text.dwParam1 = source_item ? line.sources[i].line_id : i;
            text.dwParam2 = source_item ? line.sources[i].component_type : 0;
            // An item without a name keeps the empty text of the zeroed record.
            if (i < control.item_names.size()) copy_name(control.item_names[i], text.szName);
            std::memcpy(element(details, c * request.items + i), &text, sizeof(text));
        }
    return MMSYSERR_NOERROR;
}

template <class ListText>
MMRESULT get_details(const char* operation, HMIXEROBJ object, MIXERCONTROLDETAILS* details,
                     DWORD flags) {
    // Asked before the flag checks, so an answer can take the place of any error below.
    if (auto answer = deviation_answer(object, facts(operation, details, flags))) return *answer;
    const DWORD query = flags & MIXER_GETCONTROLDETAILSF_QUERYMASK;
    if ((flags & ~kDetailsFlags) || query > MIXER_GETCONTROLDETAILSF_LISTTEXT)
        return MMSYSERR_INVALFLAG;
    const bool list_text = query == MIXER_GETCONTROLDETAILSF_LISTTEXT;
    Request request;
    // The size each array element must have follows the query: a whole text record for texts, one
    // DWORD for values.
    if (MMRESULT rc = check_request(object, details, flags,
                                    list_text ? sizeof(ListText) : sizeof(DWORD), &request))
        return rc;
    return list_text ? get_list_text<ListText>(request, details) : get_values(request, details);
}

// Writes one value of a write the deviations took.
MMRESULT write_value(const Request& request, DWORD slot, DWORD value) {
    const DWORD control_id = request.control.control->id;
    value = deviations().stored_value(request.mixer.id, control_id, value);
    return request.mixer.driver->set_control_value(request.mixer.id, control_id, slot, value);
}

}  // namespace

extern "C" {

MMRESULT mixerGetControlDetailsA(HMIXEROBJ mixer, LPMIXERCONTROLDETAILS details, DWORD flags) {
    return get_details<MIXERCONTROLDETAILS_LISTTEXTA>("mixerGetControlDetailsA", mixer, details,
                                                      flags);
}

MMRESULT mixerGetControlDetailsW(HMIXEROBJ mixer, LPMIXERCONTROLDETAILS details, DWORD flags) {
    return get_details<MIXERCONTROLDETAILS_LISTTEXTW>("mixerGetControlDetailsW", mixer, details,
                                                      flags);
}

MMRESULT mixerSetControlDetails(HMIXEROBJ mixer, LPMIXERCONTROLDETAILS details, DWORD flags) {
    if (auto answer = deviation_answer(mixer, facts("mixerSetControlDetails", details, flags)))
        return *answer;
    const DWORD query = flags & MIXER_SETCONTROLDETAILSF_QUERYMASK;
    if ((flags & ~kDetailsFlags) || query > MIXER_SETCONTROLDETAILSF_CUSTOM)
        return MMSYSERR_INVALFLAG;
    Request request;
    if (MMRESULT rc = check_request(mixer, details, flags, sizeof(DWORD), &request)) return rc;
    // Custom controls would open the driver's own dialog; no driver has one.
    if (query == MIXER_SETCONTROLDETAILSF_CUSTOM) return MMSYSERR_NOTSUPPORTED;

    if (auto instead = deviations().control_write(request.mixer.id, request.control.control->id))
        return *instead;

    // One channel given sets every channel, as for a uniform control.
    const DWORD all_channels =
        mmdrv::control_channels(*request.control.line.line, *request.control.control);
    for (DWORD c = 0; c < all_channels; ++c)
        for (DWORD i = 0; i < request.items; ++i) {
            DWORD from = (request.channels == 1 ? 0 : c) * request.items + i;
            DWORD value;
            std::memcpy(&value, element(details, from), sizeof(value));
            if (MMRESULT rc = write_value(request, c * request.items + i, value)) return rc;
        }
    return MMSYSERR_NOERROR;
}

}  // extern "C"
