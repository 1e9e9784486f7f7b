/*
 * Translates mixer constants into their own spelling for messages. Type fields are compared as
 * whole values and yield one name, while flag fields are tested bit by bit and yield a joined
 * list. Type lookups return string literals, which stay valid, whereas each flag text is rebuilt
 * in a static buffer sized at compile time from its table.
 */
#include "support/mixer_names.h"

#include <cstring>
#include <string>

#include "platform/mmsystem.h"

namespace support {

namespace {

// One constant and its spelling; the macro below produces both from a single token, so they cannot
// disagree.
struct NamedValue {
    DWORD value;
    const char* name;
};

// The tables keep one row a line.
// clang-format off
#define NAMED(constant) {constant, #constant}

// Bits in the order their names appear in a text.
constexpr NamedValue line_flag_names[] = {
    NAMED(MIXERLINE_LINEF_ACTIVE),
    NAMED(MIXERLINE_LINEF_DISCONNECTED),
    NAMED(MIXERLINE_LINEF_SOURCE),
};

constexpr NamedValue control_flag_names[] = {
    NAMED(MIXERCONTROL_CONTROLF_UNIFORM),
    NAMED(MIXERCONTROL_CONTROLF_MULTIPLE),
    NAMED(MIXERCONTROL_CONTROLF_DISABLED),
};

// Destination and source types can share one table because their numeric ranges do not overlap.
constexpr NamedValue component_type_names[] = {
    NAMED(MIXERLINE_COMPONENTTYPE_DST_UNDEFINED),
    NAMED(MIXERLINE_COMPONENTTYPE_DST_DIGITAL),
    NAMED(MIXERLINE_COMPONENTTYPE_DST_LINE),
    NAMED(MIXERLINE_COMPONENTTYPE_DST_MONITOR),
    NAMED(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS),
    NAMED(MIXERLINE_COMPONENTTYPE_DST_HEADPHONES),
    NAMED(MIXERLINE_COMPONENTTYPE_DST_TELEPHONE),
    NAMED(MIXERLINE_COMPONENTTYPE_DST_WAVEIN),
    NAMED(MIXERLINE_COMPONENTTYPE_DST_VOICEIN),
    NAMED(MIXERLINE_COMPONENTTYPE_SRC_UNDEFINED),
    NAMED(MIXERLINE_COMPONENTTYPE_SRC_DIGITAL),
    NAMED(MIXERLINE_COMPONENTTYPE_SRC_LINE),
    NAMED(MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE),
    NAMED(MIXERLINE_COMPONENTTYPE_SRC_SYNTHESIZER),
    NAMED(MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC),
    NAMED(MIXERLINE_COMPONENTTYPE_SRC_TELEPHONE),
    NAMED(MIXERLINE_COMPONENTTYPE_SRC_PCSPEAKER),
    NAMED(MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT),
    NAMED(MIXERLINE_COMPONENTTYPE_SRC_AUXILIARY),
    NAMED(MIXERLINE_COMPONENTTYPE_SRC_ANALOG),
};

constexpr NamedValue target_type_names[] = {
    NAMED(MIXERLINE_TARGETTYPE_UNDEFINED),
    NAMED(MIXERLINE_TARGETTYPE_WAVEOUT),
    NAMED(MIXERLINE_TARGETTYPE_WAVEIN),
    NAMED(MIXERLINE_TARGETTYPE_MIDIOUT),
    NAMED(MIXERLINE_TARGETTYPE_MIDIIN),
    NAMED(MIXERLINE_TARGETTYPE_AUX),
};

// A control type packs class, subclass and units into one number. The lookup compares all of it,
// so a known class with an unlisted subclass is still unknown.
constexpr NamedValue control_type_names[] = {
    NAMED(MIXERCONTROL_CONTROLTYPE_CUSTOM),
    NAMED(MIXERCONTROL_CONTROLTYPE_BOOLEANMETER),
    NAMED(MIXERCONTROL_CONTROLTYPE_SIGNEDMETER),
    NAMED(MIXERCONTROL_CONTROLTYPE_PEAKMETER),
    NAMED(MIXERCONTROL_CONTROLTYPE_UNSIGNEDMETER),
    NAMED(MIXERCONTROL_CONTROLTYPE_BOOLEAN),
    NAMED(MIXERCONTROL_CONTROLTYPE_ONOFF),
    NAMED(MIXERCONTROL_CONTROLTYPE_MUTE),
    NAMED(MIXERCONTROL_CONTROLTYPE_MONO),
    NAMED(MIXERCONTROL_CONTROLTYPE_LOUDNESS),
    NAMED(MIXERCONTROL_CONTROLTYPE_STEREOENH),
    NAMED(MIXERCONTROL_CONTROLTYPE_BASS_BOOST),
    NAMED(MIXERCONTROL_CONTROLTYPE_BUTTON),
    NAMED(MIXERCONTROL_CONTROLTYPE_SIGNED),
    NAMED(MIXERCONTROL_CONTROLTYPE_UNSIGNED),
    NAMED(MIXERCONTROL_CONTROLTYPE_DECIBELS),
    NAMED(MIXERCONTROL_CONTROLTYPE_PERCENT),
    NAMED(MIXERCONTROL_CONTROLTYPE_SLIDER),
    NAMED(MIXERCONTROL_CONTROLTYPE_PAN),
    NAMED(MIXERCONTROL_CONTROLTYPE_QSOUNDPAN),
    NAMED(MIXERCONTROL_CONTROLTYPE_FADER),
    NAMED(MIXERCONTROL_CONTROLTYPE_VOLUME),
    NAMED(MIXERCONTROL_CONTROLTYPE_BASS),
    NAMED(MIXERCONTROL_CONTROLTYPE_TREBLE),
    NAMED(MIXERCONTROL_CONTROLTYPE_EQUALIZER),
    NAMED(MIXERCONTROL_CONTROLTYPE_MICROTIME),
    NAMED(MIXERCONTROL_CONTROLTYPE_MILLITIME),
    NAMED(MIXERCONTROL_CONTROLTYPE_SINGLESELECT),
    NAMED(MIXERCONTROL_CONTROLTYPE_MUX),
    NAMED(MIXERCONTROL_CONTROLTYPE_MULTIPLESELECT),
    NAMED(MIXERCONTROL_CONTROLTYPE_MIXER),
};

// clang-format on
#undef NAMED

// Room for every name of a three-bit table joined by "|", plus the terminator.
constexpr size_t flags_text_size(const NamedValue (&table)[3]) {
    // Starts at 1 for the terminator and adds each name plus one separator, then takes one back
    // because three names need only two separators. For the line flags that is 1 + 23 + 29 + 23 -
    // 1 = 75. The parameter accepts only tables of three entries, so a fourth flag stops the build
    // here until this is adapted.
    size_t size = 1;
    for (const NamedValue& entry : table) size += std::char_traits<char>::length(entry.name) + 1;
    return size - 1;
}

template <size_t N>
const char* type_name(const NamedValue (&table)[N], DWORD type) {
    for (const NamedValue& entry : table) {
        if (entry.value == type) return entry.name;
    }
    // Never null, so callers can print the result directly; the unmatched number itself is not
    // shown.
    return "UNKNOWN";
}

// Names of the set bits in table order, joined by "|"; unnamed bits leave no trace.
template <size_t N, size_t Size>
const char* flags_text(const NamedValue (&table)[N], DWORD flags, char (&buffer)[Size]) {
    // Drops the text of the previous call, and makes the result an empty string when no named bit
    // is set.
    buffer[0] = '\0';
    for (const NamedValue& entry : table) {
        if ((flags & entry.value) == 0) continue;
        // A non-empty buffer means a name is already there. strcat checks no bounds, so this
        // relies on the buffer having room for every name in the table, which flags_text_size
        // provides.
        if (buffer[0] != '\0') strcat(buffer, "|");
        strcat(buffer, entry.name);
    }
    return buffer;
}

}  // namespace

// Has its own buffer apart from the control flags, so one message can show both texts; two line
// flag texts in one message would both show the later one.
const char* line_flags_text(DWORD flags) {
    static char buffer[flags_text_size(line_flag_names)];
    // Pins the computed size to the three names of 22, 28 and 22 characters and two separators.
    // Adding or renaming an entry breaks the build here, and the number must then be updated.
    static_assert(sizeof(buffer) == 74 + 1);
    return flags_text(line_flag_names, flags, buffer);
}

const char* control_flags_text(DWORD flags) {
    static char buffer[flags_text_size(control_flag_names)];
    // The names have 29, 30 and 30 characters, which with two separators make 91.
    static_assert(sizeof(buffer) == 91 + 1);
    return flags_text(control_flag_names, flags, buffer);
}

const char* component_type_name(DWORD type) {
    return type_name(component_type_names, type);
}

const char* target_type_name(DWORD type) {
    return type_name(target_type_names, type);
}

const char* control_type_name(DWORD type) {
    return type_name(control_type_names, type);
}

}  // namespace support
