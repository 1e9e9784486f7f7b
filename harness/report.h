// Reports beside the console output: a JUnit XML file (MMTEST_JUNIT=path), a JSON result file
// (MMTEST_JSON=path), a device report page (MMTEST_REPORT=dir) and a status line on a terminal. The
// console output, the summary line and the exit code are the same with and without them.
//
// The suites describe what they do through the structured events below; the harness knows
// nothing of audio, so rows, columns and values are texts the suite chose. Events print
// nothing. Each check belongs to the latest event before it: the checks after report_device
// belong to that device, those after report_cell to that cell, those after report_node to that
// node; those after report_checks_for_next to the cell or node that comes next.
#pragma once

namespace harness {

// Before a line goes to standard output or standard error: the status line on the terminal is
// taken away first (check() and note() do this themselves).
void report_before_output();
// After that line: the status line comes back below it at once (check() and note() do this).
void report_after_output();

// Whether anything shows the events' texts (the page, the status line): a suite may skip the
// work of making them otherwise.
bool report_texts_wanted();

// The number of devices the test will walk (the mapper included) and roughly how many cells
// each one will have; for the status line's estimate of what is left.
void report_plan(int devices, int cells_per_device);

// A device (or the mapper, or a mixer) begins; what follows belongs to it.
void report_device(const char* device);

// One entry of the device's capability record as it was read.
void report_field(const char* name, const char* value);

// The checks from here on belong to the cell or node that comes next (those made before an open
// or a line query that the next event describes).
void report_checks_for_next();

// One cell of the device's matrix: `row` against `column` (a format and an open variant), whether
// the device announced the row (1 yes, 0 no, -1 not applicable) and the result obtained.
void report_cell(const char* row, const char* column, int announced, const char* result);

// The measured duration of what the latest cell played, against its window.
void report_timing(double measured_ms, double expected_ms, double tolerance_ms);
// What the latest cell played never ended (its end was not seen within `waited_ms`).
void report_timing_unfinished(double waited_ms, double expected_ms, double tolerance_ms);

// A value measured on the latest cell or node (or the device, before its first one): a
// level, a delay, a frequency. `name` says what, `unit` in what ("dB", "ms", "Hz").
void report_measurement(const char* name, double value, const char* unit);

// A detail of the whole run that the files show at the top (the devices chosen, the profile,
// the device selection); kept for every later run of the process. A later value of the
// same name replaces the earlier one.
void report_run_detail(const char* name, const char* value);

// What was measured of the latest cell's sound (a loopback's figures), as one text; several
// calls add to it, separated by "; ".
void report_measures(const char* text);

// A node of the device's tree (a line at depth 0, its controls deeper) and its values before,
// during and after a change, and whether the value came back (1 yes, 0 no, -1 unknown).
void report_node(int depth, const char* name, const char* detail);
void report_values(const char* before, const char* during, const char* after, int came_back);

}  // namespace harness
