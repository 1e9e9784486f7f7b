// The device report's events (harness/report.h) in the words of this service: format labels,
// open variants, result names and capability fields. One call at each point where a test
// already knows the device, the format, the flags and the result; they print nothing.
#pragma once

#include "harness/report.h"
#include "platform/mmsystem.h"

// The devices a wave test walks: `count` devices, then the mapper when there is one.
void report_wave_plan(UINT count);
void report_wave_device(UINT device);
void report_output_caps(const WAVEOUTCAPSA* caps, const char* interface_name);
void report_input_caps(const WAVEINCAPSA* caps, const char* interface_name);

// report_cell_begins (harness/report.h): the checks before an open belong to its cell.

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

// The mixers: one per walk and form, its lines and controls, a control's values.
void report_mixer_device(UINT device, bool wide);
void report_mixer_line(int depth, const char* name, const char* kind);
void report_control_values(DWORD before, DWORD during, DWORD after, bool came_back);
