/*
 * Turns numeric codes, flags and device ids into text for test messages. Tables pair each constant
 * with its spelling, and one linear search serves the lookups of whole values; flag words are
 * walked bit by bit and joined through a bounded append. Unmatched codes are formatted in
 * hexadecimal, while unnamed flag bits are left out. Many results live in a static buffer of the
 * function that made them, so a later call of the same function can overwrite an earlier result,
 * and calls from several threads would collide.
 */
#include "support/names.h"

#include <cstdio>
#include <cstring>

#include "platform/mmsystem.h"

namespace support {

namespace {

struct CodeName {
    DWORD code;
    const char* name;
};

// The # operator takes the argument before macro expansion, so the string is the constant's name
// and not its number.
#define NAMED(value) \
    { value, #value }

const CodeName result_codes[] = {
    NAMED(MMSYSERR_NOERROR),     NAMED(MMSYSERR_ERROR),        NAMED(MMSYSERR_BADDEVICEID),
    NAMED(MMSYSERR_NOTENABLED),  NAMED(MMSYSERR_ALLOCATED),    NAMED(MMSYSERR_INVALHANDLE),
    NAMED(MMSYSERR_NODRIVER),    NAMED(MMSYSERR_NOMEM),        NAMED(MMSYSERR_NOTSUPPORTED),
    NAMED(MMSYSERR_BADERRNUM),   NAMED(MMSYSERR_INVALFLAG),    NAMED(MMSYSERR_INVALPARAM),
    NAMED(WAVERR_BADFORMAT),     NAMED(WAVERR_STILLPLAYING),   NAMED(WAVERR_UNPREPARED),
    NAMED(WAVERR_SYNC),          NAMED(MIDIERR_UNPREPARED),    NAMED(MIDIERR_STILLPLAYING),
    NAMED(MIDIERR_NOTREADY),     NAMED(MIDIERR_NODEVICE),      NAMED(MIDIERR_INVALIDSETUP),
    NAMED(TIMERR_NOCANDO),       NAMED(TIMERR_STRUCT),         NAMED(JOYERR_PARMS),
    NAMED(JOYERR_NOCANDO),       NAMED(JOYERR_UNPLUGGED),      NAMED(MMIOERR_FILENOTFOUND),
    NAMED(MMIOERR_OUTOFMEMORY),  NAMED(MMIOERR_CANNOTOPEN),    NAMED(MMIOERR_CANNOTCLOSE),
    NAMED(MMIOERR_CANNOTREAD),   NAMED(MMIOERR_CANNOTWRITE),   NAMED(MMIOERR_CANNOTSEEK),
    NAMED(MMIOERR_CANNOTEXPAND), NAMED(MMIOERR_CHUNKNOTFOUND), NAMED(MMIOERR_UNBUFFERED),
    NAMED(MIXERR_INVALLINE),     NAMED(MIXERR_INVALCONTROL),   NAMED(MIXERR_INVALVALUE),
};

// These values are single bits but are looked up whole: a type of 3 matches no row, although
// TIME_MS and TIME_SAMPLES are 1 and 2.
const CodeName time_formats[] = {
    NAMED(TIME_MS),    NAMED(TIME_SAMPLES), NAMED(TIME_BYTES),
    NAMED(TIME_SMPTE), NAMED(TIME_MIDI),    NAMED(TIME_TICKS),
};

const CodeName format_tags[] = {
    NAMED(WAVE_FORMAT_PCM),
    NAMED(WAVE_FORMAT_ADPCM),
    NAMED(WAVE_FORMAT_IBM_CVSD),
    NAMED(WAVE_FORMAT_ALAW),
    NAMED(WAVE_FORMAT_MULAW),
    NAMED(WAVE_FORMAT_OKI_ADPCM),
    NAMED(WAVE_FORMAT_IMA_ADPCM),
    NAMED(WAVE_FORMAT_MEDIASPACE_ADPCM),
    NAMED(WAVE_FORMAT_SIERRA_ADPCM),
    NAMED(WAVE_FORMAT_G723_ADPCM),
    NAMED(WAVE_FORMAT_DIGISTD),
    NAMED(WAVE_FORMAT_DIGIFIX),
    NAMED(WAVE_FORMAT_DIALOGIC_OKI_ADPCM),
    NAMED(WAVE_FORMAT_YAMAHA_ADPCM),
    NAMED(WAVE_FORMAT_SONARC),
    NAMED(WAVE_FORMAT_DSPGROUP_TRUESPEECH),
    NAMED(WAVE_FORMAT_ECHOSC1),
    NAMED(WAVE_FORMAT_AUDIOFILE_AF36),
    NAMED(WAVE_FORMAT_APTX),
    NAMED(WAVE_FORMAT_AUDIOFILE_AF10),
    NAMED(WAVE_FORMAT_DOLBY_AC2),
    NAMED(WAVE_FORMAT_GSM610),
    NAMED(WAVE_FORMAT_ANTEX_ADPCME),
    NAMED(WAVE_FORMAT_CONTROL_RES_VQLPC),
    NAMED(WAVE_FORMAT_DIGIREAL),
    NAMED(WAVE_FORMAT_DIGIADPCM),
    NAMED(WAVE_FORMAT_CONTROL_RES_CR10),
    NAMED(WAVE_FORMAT_NMS_VBXADPCM),
    NAMED(WAVE_FORMAT_G721_ADPCM),
    NAMED(WAVE_FORMAT_MPEG),
    NAMED(WAVE_FORMAT_MPEGLAYER3),
    NAMED(WAVE_FORMAT_CREATIVE_ADPCM),
    NAMED(WAVE_FORMAT_CREATIVE_FASTSPEECH8),
    NAMED(WAVE_FORMAT_CREATIVE_FASTSPEECH10),
    NAMED(WAVE_FORMAT_FM_TOWNS_SND),
    NAMED(WAVE_FORMAT_OLIGSM),
    NAMED(WAVE_FORMAT_OLIADPCM),
    NAMED(WAVE_FORMAT_OLICELP),
    NAMED(WAVE_FORMAT_OLISBC),
    NAMED(WAVE_FORMAT_OLIOPR),
    NAMED(WAVE_FORMAT_EXTENSIBLE),
    NAMED(WAVE_FORMAT_DEVELOPMENT),
};

// The callback types in the order they are looked up; the value under the mask must match.
const CodeName callback_types[] = {
    NAMED(CALLBACK_EVENT),  NAMED(CALLBACK_FUNCTION), NAMED(CALLBACK_NULL),
    NAMED(CALLBACK_THREAD), NAMED(CALLBACK_WINDOW),
};

// Flag bits in the order their names are listed.
const CodeName open_flag_bits[] = {
    NAMED(WAVE_ALLOWSYNC),
    NAMED(WAVE_FORMAT_DIRECT),
    NAMED(WAVE_FORMAT_QUERY),
    NAMED(WAVE_MAPPED),
};

// The order here is the order of the names in the text.
const CodeName support_bits[] = {
    NAMED(WAVECAPS_PITCH),    NAMED(WAVECAPS_PLAYBACKRATE), NAMED(WAVECAPS_VOLUME),
    NAMED(WAVECAPS_LRVOLUME), NAMED(WAVECAPS_SYNC),         NAMED(WAVECAPS_SAMPLEACCURATE),
};

#undef NAMED

// Returns null for a miss so that each caller can choose its own fallback. The array's length
// bounds the search, so code 0 is an ordinary entry and not an end mark.
template <size_t N>
const char* find_name(const CodeName (&table)[N], DWORD code) {
    for (const CodeName& entry : table)
        if (entry.code == code) return entry.name;
    return nullptr;
}

// Appends `text` to the `used` characters of the string in `out` (`size` bytes), cut to what
// fits, and keeps the string terminated.
void append_cut(char* out, size_t size, size_t* used, const char* text) {
    // Needs a size of at least 1 and `used` no greater than size - 1, or the unsigned subtraction
    // wraps to a huge room. With size 16 and 12 characters used, the room is 3: a text of 5
    // characters loses 2, and the terminator lands on the last byte.
    const size_t length = strlen(text), room = size - 1 - *used;
    const size_t n = length < room ? length : room;
    std::memcpy(out + *used, text, n);
    *used += n;
    out[*used] = '\0';
}

// Appends `text` to the string in `buffer`, preceded by `separator` unless the buffer is empty.
// The buffers are sized for every combination of names, so nothing is ever cut; the cut
// keeps it that way should a table grow.
template <size_t N>
void append_name(char (&buffer)[N], size_t* used, const char* separator, const char* text) {
    if (*used) append_cut(buffer, N, used, separator);
    append_cut(buffer, N, used, text);
}

// The output and input error text functions share this signature, which lets one formatter serve
// both.
typedef MMRESULT (*ErrorTextOperation)(MMRESULT, LPSTR, UINT);

// What snprintf(out, size, "%s(%s)", name, text) writes, without the format parsing:
// every check's message carries one, whether the check passes or not.
void join_name_and_text(char* out, size_t size, const char* name, const char* text) {
    // Starting at 0 overwrites whatever the buffer held, so the caller need not clear it.
    size_t used = 0;
    append_cut(out, size, &used, name);
    append_cut(out, size, &used, "(");
    append_cut(out, size, &used, text);
    append_cut(out, size, &used, ")");
}

template <size_t R, size_t D>
const char* format_error_text(ErrorTextOperation get_text, const char* operation, MMRESULT code,
                              char (&result)[R], char (&description)[D]) {
    // The buffer is static in the callers and still holds the previous description. Without this,
    // a service that reports success but writes nothing would appear to return the old text.
    description[0] = '\0';
    MMRESULT rc = get_text(code, description, D);
    // The service is what is being tested: do not rely on it to terminate the text.
    description[D - 1] = '\0';
    // On failure the description is ignored, and the message shows the code asked about and the
    // error returned, both in hexadecimal: code 2 refused with error 1 gives
    // "waveOutGetErrorText(2) failed with error 1".
    if (rc == MMSYSERR_NOERROR)
        join_name_and_text(result, R, result_code_name(code), description);
    else
        snprintf(result, R, "%s(%x) failed with error %x", operation, (unsigned)code, (unsigned)rc);
    return result;
}

// Room for the longest name or "Unknown(0x%08x)", the parentheses and a full description.
constexpr size_t kErrorTextSize = 1024 + 64;

}  // namespace

// The longest label is "-2147483648", 11 characters and a terminator, which fits the 16 bytes. The
// mapper's name is a literal and leaves the buffer untouched.
const char* device_label(int32_t device_id) {
    static char label[16];
    if (device_id == -1) return "WAVE_MAPPER";
    // Every check's message names its device: the decimal digits without snprintf.
    char digits[11];
    int count = 0;
    // Negates in unsigned arithmetic, because the lowest int32_t has no positive counterpart:
    // -2147483648 becomes 2147483648 without signed overflow.
    uint32_t magnitude =
        device_id < 0 ? 0u - static_cast<uint32_t>(device_id) : static_cast<uint32_t>(device_id);
    // Runs at least once so that 0 yields "0". Digits come out lowest first, so 42 is stored as 2,
    // 4 and the copy below reads them backwards.
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    char* at = label;
    if (device_id < 0) *at++ = '-';
    while (count > 0) *at++ = digits[--count];
    *at = '\0';
    return label;
}

// Known codes return a literal, and only unknown ones use the buffer. Their text takes 19
// characters and a terminator, within the 24 bytes.
const char* result_code_name(MMRESULT code) {
    static char unknown[24];
    if (const char* name = find_name(result_codes, code)) return name;
    snprintf(unknown, sizeof unknown, "Unknown(0x%08x)", (unsigned)code);
    return unknown;
}

const char* output_result_text(MMRESULT code) {
    static char result[kErrorTextSize];
    static char description[1024];
    return format_error_text(waveOutGetErrorTextA, "waveOutGetErrorText", code, result,
                             description);
}

// Keeps buffers separate from the output variant, so one message can carry a result of each.
const char* input_result_text(MMRESULT code) {
    static char result[kErrorTextSize];
    static char description[1024];
    return format_error_text(waveInGetErrorTextA, "waveInGetErrorText", code, result, description);
}

const char* open_flags_text(DWORD flags) {
    static char text[128];
    size_t used = 0;
    text[0] = '\0';
    // The callback type is a number under the mask, not a set of bits: CALLBACK_FUNCTION is
    // 0x30000, which bit tests would take for CALLBACK_WINDOW and CALLBACK_THREAD together.
    // CALLBACK_NULL is 0, so flags without a callback still name it, and flags of 0 give just
    // "CALLBACK_NULL".
    if (const char* callback = find_name(callback_types, flags & CALLBACK_TYPEMASK))
        append_name(text, &used, "|", callback);
    for (const CodeName& bit : open_flag_bits)
        if (flags & bit.code) append_name(text, &used, "|", bit.name);
    return text;
}

// WAVE_FORMAT_DIRECT wins when both bits are set. Other flags are ignored, and the result is empty
// rather than null when neither is present.
const char* open_mode_name(DWORD flags) {
    if (flags & WAVE_FORMAT_DIRECT) return "WAVE_FORMAT_DIRECT";
    if (flags & WAVE_MAPPED) return "WAVE_MAPPED";
    return "";
}

// Carries the "flags=" prefix inside the literal, so a message for an open with neither mode shows
// no dangling prefix. The precedence must match open_mode_name.
const char* open_mode_flags_text(DWORD flags) {
    if (flags & WAVE_FORMAT_DIRECT) return "flags=WAVE_FORMAT_DIRECT";
    if (flags & WAVE_MAPPED) return "flags=WAVE_MAPPED";
    return "";
}

// All six names and five spaces take 108 characters, which fits the 128 bytes with the terminator.
const char* caps_support_text(DWORD support) {
    static char text[128];
    size_t used = 0;
    text[0] = '\0';
    for (const CodeName& bit : support_bits)
        if (support & bit.code) append_name(text, &used, " ", bit.name);
    return used ? text : "";
}

const char* time_format_name(UINT type) {
    static char unknown[24];
    if (const char* name = find_name(time_formats, type)) return name;
    // The width of 4 is a minimum: a larger value prints up to 8 digits, and the buffer has room
    // for them.
    snprintf(unknown, sizeof unknown, "Unknown(0x%04x)", (unsigned)type);
    return unknown;
}

const char* format_tag_name(WORD tag) {
    // Exactly enough: a WORD has at most 4 hexadecimal digits, so the text is 15 characters plus
    // the terminator. A wider tag type would need a larger buffer.
    static char unknown[16];
    if (const char* name = find_name(format_tags, tag)) return name;
    snprintf(unknown, sizeof unknown, "Unknown(0x%04x)", (unsigned)tag);
    return unknown;
}

}  // namespace support
