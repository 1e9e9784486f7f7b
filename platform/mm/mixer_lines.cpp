// mixerGetLineInfoA/W: a destination, a source, or the line with a given id, component
// type or target.
#include <cstring>

#include "platform/mm/mixer_objects.h"
#include "platform/mm/name_fields.h"

using namespace mmfront;

namespace {

// The flag bits a line query may carry; any other bit is MMSYSERR_INVALFLAG.
constexpr DWORD kLineInfoFlags = MIXER_GETLINEINFOF_QUERYMASK | MIXER_OBJECTF_TYPEMASK;

// Overwrites the caller's whole record, the fields that selected the line included. It is built in
// a local first and copied as bytes, since the record may be unaligned.
template <class Line>
void fill_line(const LineRef& ref, Line* out) {
    const mmdrv::MixerLineInfo& line = *ref.line;
    Line full{};
    // Keeps the size the caller gave, which may be larger than this record; bytes beyond the
    // record are not touched.
    full.cbStruct = out->cbStruct;
    full.dwDestination = ref.destination;
    full.dwSource = ref.source;
    full.dwLineID = line.line_id;
    // The source bit comes from the line's place in the tree and is added to the driver's own
    // flags.
    full.fdwLine = line.flags | (ref.is_source ? MIXERLINE_LINEF_SOURCE : 0);
    full.dwUser = 0;
    full.dwComponentType = line.component_type;
    full.cChannels = line.channels;
    // Connections are the sources feeding a destination: one with three sources reports 3, and a
    // source reports 0.
    full.cConnections = ref.is_source ? 0 : static_cast<DWORD>(line.sources.size());
    full.cControls = static_cast<DWORD>(line.controls.size());
    copy_name(line.short_name, full.szShortName);
    copy_name(line.name, full.szName);
    full.Target.dwType = line.target.type;
    full.Target.dwDeviceID = line.target.device_id;
    full.Target.wMid = line.target.mid;
    full.Target.wPid = line.target.pid;
    full.Target.vDriverVersion = line.target.driver_version;
    copy_name(line.target.pname, full.Target.szPname);
    std::memcpy(out, &full, sizeof(full));
}

// The caller's target name compared with the model's, both as the record holds them.
template <class Char, size_t N>
bool same_name(const Char (&caller)[N], const std::string& model) {
    // The model's name goes through the same copy_name that fill_line uses, so a target name
    // returned by an earlier query matches again even if the conversion changed it.
    Char converted[N];
    copy_name(model, converted);
    for (size_t i = 0; i < N; ++i) {
        if (caller[i] != converted[i]) return false;
        // Both names end here together, so whatever the caller left after the terminator does not
        // count. Without a terminator all N characters must agree.
        if (caller[i] == 0) return true;
    }
    return true;
}

// Reads only the fields the query needs. The result points into `info` and holds no copy of the
// line.
template <class Line>
std::optional<LineRef> query_line(const mmdrv::MixerInfo& info, const Line& line, DWORD query) {
    const auto& destinations = info.destinations;
    switch (query) {
        // The index counts from zero: with two destinations, 0 and 1 are found and 2 is not.
        case MIXER_GETLINEINFOF_DESTINATION:
            if (line.dwDestination >= destinations.size()) return std::nullopt;
            return LineRef{&destinations[line.dwDestination], line.dwDestination, 0, false};
        // Both indexes are needed, as sources are numbered within their destination: destination
        // 1, source 0 is the first source of the second destination.
        case MIXER_GETLINEINFOF_SOURCE: {
            if (line.dwDestination >= destinations.size()) return std::nullopt;
            const auto& sources = destinations[line.dwDestination].sources;
            if (line.dwSource >= sources.size()) return std::nullopt;
            return LineRef{&sources[line.dwSource], line.dwDestination, line.dwSource, true};
        }
        case MIXER_GETLINEINFOF_LINEID:
            return find_line(info, line.dwLineID);
        // Several lines may share a component type. The search visits destinations before sources,
        // so a matching destination wins over any source.
        case MIXER_GETLINEINFOF_COMPONENTTYPE:
            return first_line(info, [&](const LineRef& ref) {
                return ref.line->component_type == line.dwComponentType;
            });
        // Reached only for the target query, because get_line_info has already refused larger
        // values.
        default: {  // MIXER_GETLINEINFOF_TARGETTYPE
            // The caller's name copied out: the packed record may sit at any address.
            decltype(Line::Target.szPname) name;
            std::memcpy(name, reinterpret_cast<const BYTE*>(&line) + offsetof(Line, Target.szPname),
                        sizeof name);
            // Only the target's type and name are compared; the caller's device id, manufacturer
            // and product fields play no part.
            return first_line(info, [&](const LineRef& ref) {
                return ref.line->target.type == line.Target.dwType &&
                       same_name(name, ref.line->target.pname);
            });
        }
    }
}

template <class Line>
MMRESULT get_line_info(const char* operation, HMIXEROBJ object, Line* line, DWORD flags) {
    mmdev::CallFacts call;
    call.operation = operation;
    call.null_record = line == nullptr;
    if (line) call.size = UINT{line->cbStruct};  // a copy: the record may sit anywhere
    call.flags = flags;
    if (auto answer = deviation_answer(object, call)) return *answer;

    const DWORD query = flags & MIXER_GETLINEINFOF_QUERYMASK;
    if ((flags & ~kLineInfoFlags) || query > MIXER_GETLINEINFOF_TARGETTYPE)
        return MMSYSERR_INVALFLAG;
    Mixer mixer;
    if (MMRESULT rc = resolve_mixer(object, flags & MIXER_OBJECTF_TYPEMASK, &mixer)) return rc;
    if (!line || line->cbStruct < sizeof(Line)) return MMSYSERR_INVALPARAM;

    std::optional<LineRef> found = query_line(*mixer.info, *line, query);
    if (!found) return MIXERR_INVALLINE;
    fill_line(*found, line);
    return MMSYSERR_NOERROR;
}

}  // namespace

extern "C" {

MMRESULT mixerGetLineInfoA(HMIXEROBJ mixer, LPMIXERLINEA line, DWORD flags) {
    return get_line_info("mixerGetLineInfoA", mixer, line, flags);
}

MMRESULT mixerGetLineInfoW(HMIXEROBJ mixer, LPMIXERLINEW line, DWORD flags) {
    return get_line_info("mixerGetLineInfoW", mixer, line, flags);
}

}  // extern "C"
