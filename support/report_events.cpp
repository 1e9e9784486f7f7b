// The service's side of the device report events.
#include "support/report_events.h"

#include <cstdio>
#include <string>

#include "harness/report.h"
#include "support/device_selection.h"
#include "support/formats.h"
#include "support/guarded_page.h"
#include "support/names.h"
#include "support/wide_text.h"

namespace support {

namespace {

// One device's cells: the standard rows in three variants, the guarded record in three, the
// impossible and the special formats; for the status line's estimate only.
constexpr int kCellsPerDevice =
    static_cast<int>(kStandardFormatCount) * 3 + 3 + 2 + 2 * static_cast<int>(kSpecialFormatCount);

// The value read back during the latest control change, until its values are reported.
std::string read_back_text;

// `digits` is a least width, not a limit: 5 in four digits gives 0x0005, and a longer value is
// printed whole. The longest 32-bit value takes 11 of the 16 bytes.
std::string hex(DWORD value, int digits) {
    char text[16];
    snprintf(text, sizeof text, "0x%0*lx", digits, static_cast<unsigned long>(value));
    return text;
}

// The high byte is the major number and the low byte the minor, both in decimal: 0x010A reads
// "1.10".
std::string version(MMVERSION v) {
    return std::to_string(v >> 8) + "." + std::to_string(v & 0xFF);
}

// szPname is not trusted to be terminated within its array.
std::string pname(const CHAR* field, size_t size) {
    // Stops at the terminator or at the end of the array, whichever comes first, so a name that
    // fills its array is taken whole.
    size_t length = 0;
    while (length < size && field[length] != '\0') length++;
    return std::string(field, length);
}

// A template because the output and input records are separate types with these fields in common.
// szPname must stay an array in both, as sizeof gives pname its bound.
template <typename Caps>
void report_common_caps(const Caps* caps, const char* interface_name) {
    harness::report_field("name", pname(caps->szPname, sizeof caps->szPname).c_str());
    harness::report_field("interface", interface_name != nullptr ? interface_name : "(none)");
    harness::report_field("wMid", std::to_string(caps->wMid).c_str());
    harness::report_field("wPid", std::to_string(caps->wPid).c_str());
    harness::report_field("vDriverVersion", version(caps->vDriverVersion).c_str());
    harness::report_field("wChannels", std::to_string(caps->wChannels).c_str());
    harness::report_field("dwFormats", hex(caps->dwFormats, 5).c_str());
}

const char* variant(DWORD flags) {
    // Direct is tested first, so an open with both flags is filed as direct, the same precedence
    // open_mode_name has.
    if (flags & WAVE_FORMAT_DIRECT) return "direct";
    if (flags & WAVE_MAPPED) return "mapped";
    return "plain";
}

}  // namespace

void report_wave_plan(UINT count) {
    int devices = 0;
    for (UINT id = 0; id < count; ++id) devices += device_selected(id) ? 1 : 0;
    // The mapper is counted as one more device, but only when there is a real device; with a count
    // of 0 the plan is for 0 devices.
    if (count > 0 && device_selected(WAVE_MAPPER)) devices++;
    harness::report_plan(devices, kCellsPerDevice);
}

void report_wave_device(UINT device) {
    std::string name = device == WAVE_MAPPER ? "WAVE_MAPPER" : "device " + std::to_string(device);
    harness::report_device(name.c_str());
}

void report_output_caps(const WAVEOUTCAPSA* caps, const char* interface_name) {
    report_common_caps(caps, interface_name);
    harness::report_field(
        "dwSupport", (hex(caps->dwSupport, 4) + " " + caps_support_text(caps->dwSupport)).c_str());
}

void report_input_caps(const WAVEINCAPSA* caps, const char* interface_name) {
    report_common_caps(caps, interface_name);
}

// Three answers: -1 when the format has no capability bit, so that the device cannot announce it
// either way, else 1 or 0 for announced or not. A plain bool would mix up the first and the last.
int announced_in(DWORD formats, DWORD caps_bit) {
    if (caps_bit == 0) return -1;
    return (formats & caps_bit) != 0 ? 1 : 0;
}

// Only the format tag is read from `record`; rate, bits and channels are printed as the caller
// passes them.
void report_wave_open(const WAVEFORMATEX* record, DWORD rate, WORD bits, WORD channels, DWORD flags,
                      int announced, const char* result) {
    char row[96];
    // The rate goes through LONG so that one with the top bit set prints as negative: 0xFFFFFFFF
    // shows as -1. Bits are padded to two places, so 8 bits at 8000 Hz in mono reads "8000x 8x1".
    snprintf(row, sizeof row, "%s %ldx%2dx%d%s", format_tag_name(record->wFormatTag),
             static_cast<long>(static_cast<LONG>(rate)), static_cast<int>(bits),
             static_cast<int>(channels), in_active_guard(record) ? " (guarded record)" : "");
    harness::report_cell(row, variant(flags), announced, result);
}

// For a tone of 2 seconds the harness gets 2000 ms as the expected time and 200 ms as the
// tolerance.
void report_tone_duration(DWORD elapsed_ms, double duration_s) {
    // The window of the duration check: the tone's length, give or take a tenth.
    harness::report_timing(static_cast<double>(elapsed_ms), duration_s * 1000, duration_s * 100);
}

namespace {

// A channel's figures as numbers too, for the result file and its comparisons.
void report_channel_figure(int channel, const char* name, double value, const char* unit) {
    const std::string what = "channel " + std::to_string(channel) + " " + name;
    harness::report_measurement(what.c_str(), value, unit);
}

}  // namespace

void report_heard_tone(int channel, double frequency_hz, double level_db, double gap_ms,
                       double length_ms, long latency_ms) {
    // Returns before any formatting when texts are not wanted, which leaves out the separate
    // measurements below as well as the line of text.
    if (!harness::report_texts_wanted()) return;
    char text[160];
    // The same figures go out twice: rounded in one line to read, then unrounded, each under its
    // own name such as "channel 0 level". A new figure has to be added in both places.
    snprintf(text, sizeof text,
             "channel %d: %.2f Hz, %+.2f dB, gap %.1f ms, %.1f ms long, starts after %ld ms",
             channel, frequency_hz, level_db, gap_ms, length_ms, latency_ms);
    harness::report_measures(text);
    report_channel_figure(channel, "frequency", frequency_hz, "Hz");
    report_channel_figure(channel, "level", level_db, "dB");
    report_channel_figure(channel, "gap", gap_ms, "ms");
    report_channel_figure(channel, "length", length_ms, "ms");
    report_channel_figure(channel, "latency", static_cast<double>(latency_ms), "ms");
}

// `reference` says what the level is relative to. It appears in the text only; the "level"
// measurement carries the number and "dB" without it.
void report_recorded_tone(int channel, double frequency_hz, double level_db, const char* reference,
                          double gap_ms, double start_ms) {
    if (!harness::report_texts_wanted()) return;
    char text[200];
    snprintf(text, sizeof text, "channel %d: %.2f Hz, %+.2f dB of %s, gap %.1f ms, from %.1f ms",
             channel, frequency_hz, level_db, reference, gap_ms, start_ms);
    harness::report_measures(text);
    report_channel_figure(channel, "frequency", frequency_hz, "Hz");
    report_channel_figure(channel, "level", level_db, "dB");
    report_channel_figure(channel, "gap", gap_ms, "ms");
    report_channel_figure(channel, "start", start_ms, "ms");
}

void report_recorded_file(unsigned long differing, unsigned long frames, const char* path,
                          const char* how) {
    if (!harness::report_texts_wanted()) return;
    // `how` follows the path directly, so the caller has to begin it with its own space or
    // punctuation.
    const std::string text = std::to_string(differing) + " of " + std::to_string(frames) +
                             " frames differ from " + path + how;
    harness::report_measures(text.c_str());
    harness::report_measurement("frames differing from the file", static_cast<double>(differing),
                                "frames");
}

// The counterpart of report_tone_duration for a tone whose end was not seen: the time is how long
// the caller waited, and the expected time and tolerance are worked out in the same way. Change
// the tolerance in both.
void report_tone_unfinished(DWORD waited_ms, double duration_s) {
    harness::report_timing_unfinished(static_cast<double>(waited_ms), duration_s * 1000,
                                      duration_s * 100);
}

void report_mixer_device(UINT device, bool wide) {
    std::string name = "mixer " + std::to_string(device) + (wide ? " (wide)" : " (ANSI)");
    harness::report_device(name.c_str());
}

void report_mixer_caps(const char* name, WORD mid, WORD pid, MMVERSION driver_version,
                       DWORD destinations, DWORD support) {
    harness::report_field("name", name);
    harness::report_field("wMid", std::to_string(mid).c_str());
    harness::report_field("wPid", std::to_string(pid).c_str());
    harness::report_field("vDriverVersion", version(driver_version).c_str());
    harness::report_field("cDestinations", std::to_string(destinations).c_str());
    harness::report_field("fdwSupport", hex(support, 8).c_str());
}

// Narrow names are cut at `name_chars` by pname, since a full field may have no terminator.
void report_mixer_line(int depth, const CHAR* name, size_t name_chars, const char* kind) {
    if (!harness::report_texts_wanted()) return;
    harness::report_node(depth, pname(name, name_chars).c_str(), kind);
}

void report_mixer_line(int depth, const WCHAR* name, size_t name_chars, const char* kind) {
    if (!harness::report_texts_wanted()) return;
    // Room for every character in its longest UTF-8 form.
    std::string text(name_chars * 3 + 1, '\0');
    // The length is bounded by the field first, so a name without a terminator is not read past
    // its end. A field of 16 characters gets 49 bytes: three for each and one for the terminator.
    // c_str() then ends the name at its first zero byte, so the unused rest of the buffer is not
    // reported.
    wide_to_ansi_bounded(name, static_cast<int>(bounded_wide_length(name, name_chars)) + 1,
                         text.data(), static_cast<int>(text.size()));
    harness::report_node(depth, text.c_str(), kind);
}

// Has to come before report_control_values for the same control, which uses this text and clears
// it. A second read before then replaces the first; a failed one is kept as "read: " and the name
// of its code.
void report_control_read_back(MMRESULT rc, DWORD value) {
    if (!harness::report_texts_wanted()) return;
    read_back_text = rc == MMSYSERR_NOERROR ? std::to_string(value)
                                            : std::string("read: ") + result_code_name(rc);
}

void report_control_values(DWORD before, DWORD written, bool changed, int came_back, DWORD now) {
    if (!harness::report_texts_wanted()) return;
    // A refused write wins over any text read back. After a write that was made, an empty text
    // means that no read was reported, so the value written is shown with "not read".
    std::string during = !changed ? "write refused"
                         : read_back_text.empty()
                             ? "wrote " + std::to_string(written) + ", not read"
                             : read_back_text;
    // Cleared even when the write was refused, so that the next control cannot show this one's
    // value.
    read_back_text.clear();
    // A negative `came_back` means that the final value could not be read; `now` is then ignored.
    std::string after = came_back < 0 ? "not read" : std::to_string(now);
    harness::report_values(std::to_string(before).c_str(), during.c_str(), after.c_str(),
                           came_back);
}

}  // namespace support
