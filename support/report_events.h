// The device report's events (harness/report.h) in the words of this service: format labels,
// open variants, result names and capability fields. One call at each point where a test
// already knows the device, the format, the flags and the result; they print nothing.
#pragma once

#include <cstddef>

#include "harness/report.h"
#include "platform/mmsystem.h"

namespace support {

// The devices a wave test walks: those of the `count` devices, then the mapper when there is
// one, that the device selection lets run.
void report_wave_plan(UINT count);
void report_wave_device(UINT device);
void report_output_caps(const WAVEOUTCAPSA* caps, const char* interface_name);
void report_input_caps(const WAVEINCAPSA* caps, const char* interface_name);

// report_checks_for_next (harness/report.h): the checks before an open belong to its cell.

// One open of a format record with `flags`: its row is the format as asked for (the record's
// tag and the rate, bits and channels given, which the service may since have rewritten in the
// record; the guarded record says so), its column the open variant (plain, direct, mapped).
// `announced`: the format's dwFormats bit was set (1), clear (0), or the format has none (-1).
// `result`: the result code's name, or what became of the open.
void report_wave_open(const WAVEFORMATEX* record, DWORD rate, WORD bits, WORD channels, DWORD flags,
                      int announced, const char* result);
// Whether the device announces a format: -1 when the format has no capability bit.
int announced_in(DWORD formats, DWORD caps_bit);

// The duration of the tone of the latest open, against the window its check allows.
void report_tone_duration(DWORD elapsed_ms, double duration_s);
// What a loopback input heard of that tone on one channel.
void report_heard_tone(int channel, double frequency_hz, double level_db, double gap_ms,
                       double length_ms, long latency_ms);
// What the latest open recorded of a known sound on one channel: its level against
// `reference` (what the messages name: "what was played", "the stated level"), and where
// the sound begins, from the recording's first frame.
void report_recorded_tone(int channel, double frequency_hz, double level_db, const char* reference,
                          double gap_ms, double start_ms);
// How many of the latest open's recorded frames differ from the file its input is stated
// to receive; `how` (" through 44100x16x2", " beyond the code's rounding", or "") says how
// the file was made into the recording, as the trace does.
void report_recorded_file(unsigned long differing, unsigned long frames, const char* path,
                          const char* how);
// The tone of the latest open was taken but its end never came within `waited_ms`.
void report_tone_unfinished(DWORD waited_ms, double duration_s);

// The mixers: one per walk and form, its capability record, its lines (destinations at depth
// 0, their sources at 1, a source's controls at 2) and a control's change: the value before,
// the one read back during the change (or the one written when it could not be read), and
// the one read after the restore.
void report_mixer_device(UINT device, bool wide);
void report_mixer_caps(const char* name, WORD mid, WORD pid, MMVERSION version, DWORD destinations,
                       DWORD support);
// `name` is the line's or control's name field as the service filled it (ANSI or wide); it is
// read only when something shows it.
void report_mixer_line(int depth, const CHAR* name, size_t name_chars, const char* kind);
void report_mixer_line(int depth, const WCHAR* name, size_t name_chars, const char* kind);
template <typename Char, size_t N>
void report_mixer_line(int depth, const Char (&name)[N], const char* kind) {
    report_mixer_line(depth, name, N, kind);
}
// During the change: the read-back's result and value. After the restore: whether the control
// holds its old value again (1 yes, 0 no, -1 not known: it could not be read) and what it holds.
void report_control_read_back(MMRESULT rc, DWORD value);
void report_control_values(DWORD before, DWORD written, bool changed, int came_back, DWORD now);

}  // namespace support
