// What the harness keeps of a run for its report files: the check sites, the notes and the
// suites' structured events. Filled only when a report (or a repeated run) asks for it.
#pragma once

#include <cstdarg>
#include <string>
#include <vector>

namespace harness {

enum class CheckOutcome { passed, failed, todo_failed, todo_passed };

// A check as the report files show it.
struct CheckResult {
    CheckOutcome outcome;
    std::string message;  // formatted, without the trailing line end (passes: only for the page)
    size_t site = 0;      // index into RunRecord::sites
    int pass = 1;
    // Platform clock milliseconds (simulated on simulated devices) since the run's previous
    // check: the time spent on the way to this one.
    unsigned long elapsed_ms = 0;
};

// Per-testcase messages kept for the JUnit file; beyond this many the rest is only counted.
inline constexpr size_t kSiteMessageCap = 20;

struct CheckSite {
    std::string file;  // base name, as the console shows it
    std::string path;  // the source file's path in the repository
    int line = 0;
    std::string operation;  // named by the site's first message
    long runs = 0;
    long failures = 0;               // failed, and passed inside a todo block
    long todo_failed = 0;            // failed inside a todo block, as expected
    std::vector<int> failed_passes;  // ascending, each once
};

// A value the suite measured (a duration, a level), with its unit.
struct Measurement {
    std::string name, unit;
    double value = 0;
};

struct ReportCell {
    std::string row, column, result;
    int announced = -1;
    // A timed playback: measured against its window; `ended` false when its end never came.
    bool timed = false;
    bool ended = true;
    double measured_ms = 0, expected_ms = 0, tolerance_ms = 0;
    std::string measures;  // what was measured of the sound itself, as the suite put it
    std::vector<CheckResult> checks;
    std::vector<Measurement> measurements;
};

struct ReportNode {
    int depth = 0;
    std::string name, detail;
    bool has_values = false;
    std::string before, during, after;
    int came_back = -1;
    std::vector<CheckResult> checks;
    std::vector<Measurement> measurements;
};

struct ReportDevice {
    std::string name;
    int pass = 1;
    std::vector<std::pair<std::string, std::string>> fields;
    std::vector<CheckResult> checks;  // before its first cell or node
    std::vector<ReportCell> cells;
    std::vector<ReportNode> nodes;
    std::vector<Measurement> measurements;
};

struct RunRecord {
    std::string test;        // the argument as given
    std::string table_name;  // the test it named
    long executed = 0, todo = 0, failures = 0;
    int passes = 1;
    // What ran: in the order they were given (devices, profile, mode, platform, version...).
    std::vector<std::pair<std::string, std::string>> details;
    std::string started_at;  // local time, ISO 8601 without zone, as JUnit readers expect
    std::string started_at_utc;
    std::string host;
    double seconds = 0;
    std::vector<CheckSite> sites;  // in the order of their first run
    std::vector<std::string> notes;
    long notes_left_out = 0;
    std::vector<CheckResult> run_checks;  // before the first device
    std::vector<ReportDevice> devices;
};

// The value of a run detail, or "" when the run has none of that name.
std::string run_detail(const RunRecord& run, const std::string& name);

// The operation a check message names: the name before its first "(", else its words up to
// the first ":" or number (cut to a readable length).
std::string operation_of(const std::string& message);

// Stable names for CI: a testcase per device and operation, or per device and cell (a format
// and a variant) or mixer line. Names hold no line number, so an edit of a source file leaves
// them as they are.
struct TestCase {
    std::string device_key;  // "run" for the checks before the first device
    std::string name;
    std::vector<const CheckResult*> checks;  // every pass's, in order
};
std::vector<TestCase> group_testcases(const RunRecord& run);
// The time its checks took, in seconds: each check's time since the run's check before it.
double testcase_seconds(const TestCase& tc);
// A device's name as a key: "device 0" is device_0, "mixer 1 (wide)" mixer_1_wide.
std::string device_key(const std::string& device_name);

// Writers; each returns false (errno set) when the file could not be written.
bool write_junit_file(const char* path, const RunRecord& run);
bool write_report_page(const char* path, const RunRecord& run);
bool write_json_file(const char* path, const RunRecord& run);

// The harness's side: the runner starts and ends the record, check() and note() feed it.
// Each is a test of one flag when no report was asked for.
void report_run_start(const char* test, const char* table_name, int passes);
void report_pass_start(int pass);
// `path` is the check's source file as the build named it; `file` its base name.
void report_check(CheckOutcome outcome, const char* path, const char* file, int line,
                  const char* format, va_list args);
void report_note(const char* file, int line, const char* format, va_list args);
// The test has returned: the status line goes, then the files are written.
void report_run_end(long executed, long todo, long failures);

// After a repeated run: each check site that failed in any pass, with the passes, in the order
// of the sites' first runs.
struct FailedSite {
    std::string file, operation;
    int line = 0;
    std::vector<int> passes;
};
std::vector<FailedSite> failed_sites_by_pass();

}  // namespace harness
