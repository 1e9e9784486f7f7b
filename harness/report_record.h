// What the harness keeps of a run for its report files: the check sites, the notes and the
// suites' structured events. Filled only when a report was asked for.
#pragma once

#include <cstdarg>
#include <string>
#include <vector>

namespace harness {

enum class CheckOutcome { passed, failed, todo_failed, todo_passed };

// A check as the report files show it.
struct CheckResult {
    CheckOutcome outcome;
    std::string message;  // formatted, without the trailing line end
};

// Per-site messages kept for the JUnit file; beyond this many the rest is only counted.
inline constexpr size_t kSiteMessageCap = 20;

struct CheckSite {
    std::string file;
    int line = 0;
    std::string operation;  // named by the site's first message
    long runs = 0;
    long failures = 0;     // failed, and passed inside a todo block
    long todo_failed = 0;  // failed inside a todo block, as expected
    std::vector<std::string> failure_messages;
    long failures_left_out = 0;
    std::vector<std::string> todo_messages;
    long todo_left_out = 0;
};

struct ReportCell {
    std::string row, column, result;
    int announced = -1;
    bool timed = false;
    double measured_ms = 0, expected_ms = 0, tolerance_ms = 0;
    std::string measures;  // what was measured of the sound itself, as the suite put it
    std::vector<CheckResult> checks;
};

struct ReportNode {
    int depth = 0;
    std::string name, detail;
    bool has_values = false;
    std::string before, during, after;
    int came_back = -1;
    std::vector<CheckResult> checks;
};

struct ReportDevice {
    std::string name;
    std::vector<std::pair<std::string, std::string>> fields;
    std::vector<CheckResult> checks;  // before its first cell or node
    std::vector<ReportCell> cells;
    std::vector<ReportNode> nodes;
};

struct RunRecord {
    std::string test;  // the argument as given
    long executed = 0, todo = 0, failures = 0;
    std::vector<CheckSite> sites;  // in the order of their first run
    std::vector<std::string> notes;
    long notes_left_out = 0;
    std::vector<CheckResult> run_checks;  // before the first device
    std::vector<ReportDevice> devices;
};

// The operation a check message names: the name before its first "(", else its words up to
// the first ":" or number (cut to a readable length).
std::string operation_of(const std::string& message);

// Writers; each returns false (errno set) when the file could not be written.
bool write_junit_file(const char* path, const RunRecord& run);
bool write_report_page(const char* path, const RunRecord& run);

// The harness's side: the runner starts and ends the record, check() and note() feed it.
// Each is a test of one flag when no report was asked for.
void report_run_start(const char* test);
void report_check(CheckOutcome outcome, const char* file, int line, const char* format,
                  va_list args);
void report_note(const char* file, int line, const char* format, va_list args);
// The test has returned: the status line goes, then the files are written.
void report_run_end(const char* table_name, long executed, long todo, long failures);

}  // namespace harness
