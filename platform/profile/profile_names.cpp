// The name tables of profile values.
#include "platform/profile/profile_names.h"

#include <algorithm>
#include <iterator>

namespace mmprofile {
namespace {

// Turns the names a profile uses into platform values, and checks which operation names belong to
// a family. Each lookup function hands its own table to find(), which compares the whole name,
// case included. An unknown name gives an empty result and no message, so the caller words the
// refusal. The tables are constant and nothing else is shared, so calls may come in any order.
template <class T>
struct Named {
    std::string_view name;
    T value;
};

// N is deduced from the table, so an entry can be added without a count to keep in step. A miss
// must be nullopt and not zero, because zero is a real answer here: MMSYSERR_NOERROR is 0.
template <class T, size_t N>
std::optional<T> find(const Named<T> (&table)[N], std::string_view name) {
    for (const Named<T>& entry : table)
        if (name == entry.name) return entry.value;
    return std::nullopt;
}

// #x takes the token before macro expansion, so the text stays "MMSYSERR_NODRIVER" while the
// second x becomes its number. Passing the constant through another macro first would put the
// expanded number in the text.
#define NAMED(x) \
    { #x, x }

const Named<MMRESULT> result_codes[] = {
    NAMED(MMSYSERR_NOERROR),     NAMED(MMSYSERR_ERROR),        NAMED(MMSYSERR_BADDEVICEID),
    NAMED(MMSYSERR_NOTENABLED),  NAMED(MMSYSERR_ALLOCATED),    NAMED(MMSYSERR_INVALHANDLE),
    NAMED(MMSYSERR_NODRIVER),    NAMED(MMSYSERR_NOMEM),        NAMED(MMSYSERR_NOTSUPPORTED),
    NAMED(MMSYSERR_BADERRNUM),   NAMED(MMSYSERR_INVALFLAG),    NAMED(MMSYSERR_INVALPARAM),
    NAMED(MMSYSERR_HANDLEBUSY),  NAMED(MMSYSERR_INVALIDALIAS), NAMED(MMSYSERR_BADDB),
    NAMED(MMSYSERR_KEYNOTFOUND), NAMED(MMSYSERR_READERROR),    NAMED(MMSYSERR_WRITEERROR),
    NAMED(MMSYSERR_DELETEERROR), NAMED(MMSYSERR_VALNOTFOUND),  NAMED(MMSYSERR_NODRIVERCB),
    NAMED(MMSYSERR_MOREDATA),    NAMED(WAVERR_BADFORMAT),      NAMED(WAVERR_STILLPLAYING),
    NAMED(WAVERR_UNPREPARED),    NAMED(WAVERR_SYNC),           NAMED(MIXERR_INVALLINE),
    NAMED(MIXERR_INVALCONTROL),  NAMED(MIXERR_INVALVALUE),
};

// In the Windows headers CALLBACK_TASK and CALLBACK_THREAD share one value, so two names here may
// give the same flag.
const Named<DWORD> open_flags[] = {
    NAMED(CALLBACK_NULL),      NAMED(CALLBACK_WINDOW),   NAMED(CALLBACK_TASK),
    NAMED(CALLBACK_THREAD),    NAMED(CALLBACK_FUNCTION), NAMED(CALLBACK_EVENT),
    NAMED(WAVE_FORMAT_QUERY),  NAMED(WAVE_ALLOWSYNC),    NAMED(WAVE_MAPPED),
    NAMED(WAVE_FORMAT_DIRECT),
};

const Named<UINT> time_formats[] = {
    NAMED(TIME_MS),    NAMED(TIME_SAMPLES), NAMED(TIME_BYTES),
    NAMED(TIME_SMPTE), NAMED(TIME_MIDI),    NAMED(TIME_TICKS),
};

#undef NAMED

// These names differ from the constants' own, so each pair is written out by hand.
const Named<DWORD> support_bits[] = {
    {"pitch", WAVECAPS_PITCH},   {"playbackrate", WAVECAPS_PLAYBACKRATE},
    {"volume", WAVECAPS_VOLUME}, {"lrvolume", WAVECAPS_LRVOLUME},
    {"sync", WAVECAPS_SYNC},     {"sampleaccurate", WAVECAPS_SAMPLEACCURATE},
};

const Named<WORD> format_tags[] = {
    {"pcm", WAVE_FORMAT_PCM},     {"extensible", WAVE_FORMAT_EXTENSIBLE},
    {"mulaw", WAVE_FORMAT_MULAW}, {"alaw", WAVE_FORMAT_ALAW},
    {"adpcm", WAVE_FORMAT_ADPCM}, {"float", WAVE_FORMAT_IEEE_FLOAT},
};

}  // namespace

std::optional<MMRESULT> result_code_named(std::string_view name) {
    return find(result_codes, name);
}
std::optional<DWORD> open_flag_named(std::string_view name) {
    return find(open_flags, name);
}
std::optional<UINT> time_format_named(std::string_view name) {
    return find(time_formats, name);
}
std::optional<DWORD> support_bit_named(std::string_view name) {
    return find(support_bits, name);
}
std::optional<WORD> format_tag_named(std::string_view name) {
    return find(format_tags, name);
}

namespace {
// The A and W forms are separate entries, so "waveOutGetDevCaps" without its suffix matches
// nothing.
constexpr std::string_view output_operations[] = {
    "waveOutGetDevCapsA",     "waveOutGetDevCapsW",   "waveOutOpen",
    "waveOutClose",           "waveOutPrepareHeader", "waveOutWrite",
    "waveOutUnprepareHeader", "waveOutReset",         "waveOutGetPosition",
    "waveOutGetVolume",       "waveOutSetVolume",     "waveOutMessage",
};
constexpr std::string_view input_operations[] = {
    "waveInGetDevCapsA",     "waveInGetDevCapsW",   "waveInOpen",
    "waveInClose",           "waveInPrepareHeader", "waveInAddBuffer",
    "waveInUnprepareHeader", "waveInStart",         "waveInStop",
    "waveInReset",           "waveInMessage",
};

constexpr std::string_view mixer_operations[] = {
    "mixerGetDevCapsA",
    "mixerGetDevCapsW",
    "mixerOpen",
    "mixerClose",
    "mixerGetLineInfoA",
    "mixerGetLineInfoW",
    "mixerGetLineControlsA",
    "mixerGetLineControlsW",
    "mixerGetControlDetailsA",
    "mixerGetControlDetailsW",
    "mixerSetControlDetails",
};

}  // namespace

bool is_operation_of(OperationFamily family, std::string_view name) {
    // The parameter is generic because the tables differ in length (12 names for output, 11 for
    // input) and so in type.
    auto in = [&](const auto& table) {
        return std::find(std::begin(table), std::end(table), name) != std::end(table);
    };
    switch (family) {
        case OperationFamily::output:
            return in(output_operations);
        case OperationFamily::input:
            return in(input_operations);
        case OperationFamily::mixer:
            return in(mixer_operations);
    }
    // Reached only by a value outside the enumerators.
    return false;
}

}  // namespace mmprofile
