// The service's side of the device report events.
#include "support/report_events.h"

#include <cstdio>
#include <string>

#include "harness/report.h"
#include "support/formats.h"
#include "support/guarded_page.h"
#include "support/names.h"

namespace {

// One device's cells: the standard rows in three variants, the guarded record in three, the
// impossible and the special formats; for the status line's estimate only.
constexpr int cells_per_device = static_cast<int>(standard_format_count) * 3 + 3 + 2 +
                                 2 * static_cast<int>(special_format_count);

std::string hex(DWORD value, int digits) {
    char text[16];
    snprintf(text, sizeof text, "0x%0*lx", digits, static_cast<unsigned long>(value));
    return text;
}

std::string version(MMVERSION v) {
    return std::to_string(v >> 8) + "." + std::to_string(v & 0xFF);
}

// szPname is not trusted to be terminated within its array.
std::string pname(const CHAR* field, size_t size) {
    size_t length = 0;
    while (length < size && field[length] != '\0') length++;
    return std::string(field, length);
}

template <typename Caps>
void report_common_caps(const Caps* caps, const char* interface_name) {
    report_field("name", pname(caps->szPname, sizeof caps->szPname).c_str());
    report_field("interface", interface_name != nullptr ? interface_name : "(none)");
    report_field("wMid", std::to_string(caps->wMid).c_str());
    report_field("wPid", std::to_string(caps->wPid).c_str());
    report_field("vDriverVersion", version(caps->vDriverVersion).c_str());
    report_field("wChannels", std::to_string(caps->wChannels).c_str());
    report_field("dwFormats", hex(caps->dwFormats, 5).c_str());
}

const char* variant(DWORD flags) {
    if (flags & WAVE_FORMAT_DIRECT) return "direct";
    if (flags & WAVE_MAPPED) return "mapped";
    return "plain";
}

}  // namespace

void report_wave_plan(UINT count) {
    report_plan(static_cast<int>(count) + (count > 0 ? 1 : 0), cells_per_device);
}

void report_wave_device(UINT device) {
    std::string name = device == WAVE_MAPPER ? "WAVE_MAPPER" : "device " + std::to_string(device);
    report_device(name.c_str());
}

void report_output_caps(const WAVEOUTCAPSA* caps, const char* interface_name) {
    report_common_caps(caps, interface_name);
    report_field("dwSupport",
                 (hex(caps->dwSupport, 4) + " " + caps_support_text(caps->dwSupport)).c_str());
}

void report_input_caps(const WAVEINCAPSA* caps, const char* interface_name) {
    report_common_caps(caps, interface_name);
}

int announced_in(DWORD formats, DWORD caps_bit) {
    if (caps_bit == 0) return -1;
    return (formats & caps_bit) != 0 ? 1 : 0;
}

void report_wave_open(const WAVEFORMATEX* record, DWORD rate, WORD bits, WORD channels, DWORD flags,
                      int announced, const char* result) {
    char row[96];
    snprintf(row, sizeof row, "%s %ldx%2dx%d%s", format_tag_name(record->wFormatTag),
             static_cast<long>(static_cast<LONG>(rate)), static_cast<int>(bits),
             static_cast<int>(channels), in_active_guard(record) ? " (guarded record)" : "");
    report_cell(row, variant(flags), announced, result);
}

void report_tone_duration(DWORD elapsed_ms, double duration_s) {
    // The window of the duration check: the tone's length, give or take a tenth.
    report_timing(static_cast<double>(elapsed_ms), duration_s * 1000, duration_s * 100);
}

void report_mixer_device(UINT device, bool wide) {
    std::string name = "mixer " + std::to_string(device) + (wide ? " (wide)" : " (ANSI)");
    report_device(name.c_str());
}

void report_mixer_line(int depth, const char* name, const char* kind) {
    report_node(depth, name, kind);
}

void report_control_values(DWORD before, DWORD during, DWORD after, bool came_back) {
    report_values(std::to_string(before).c_str(), std::to_string(during).c_str(),
                  std::to_string(after).c_str(), came_back ? 1 : 0);
}
