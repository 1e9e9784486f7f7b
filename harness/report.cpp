// The run record behind the report files and the status line, fed by check(), note() and the
// suites' events, and written out when the test has returned.
#include "harness/report.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <unordered_map>

#include "harness/progress.h"
#include "harness/report_record.h"
#include "harness/settings.h"
#include "platform/kernel.h"

#ifndef MMTEST_VERSION
// Used when the build defines no version of its own; report_run_end writes it as the run's
// "version" detail unless the entry or a suite gave one.
#define MMTEST_VERSION "unknown"
#endif

namespace harness {

namespace {

// Notes kept for the JUnit file's system-out; a run that says more keeps only the count.
constexpr size_t kNoteCap = 20000;

// What the events gather until report_run_end writes it out. The event functions first test
// `active` and which outputs are wanted, so a run without files, status line or repeats costs
// almost nothing.
struct Recorder {
    bool active = false;  // any of the four below, or a repeated run
    const char* junit_path = nullptr;
    const char* json_path = nullptr;
    const char* report_dir = nullptr;
    bool progress = false;
    int pass = 1;
    std::chrono::steady_clock::time_point started;
    // The platform clock at the run's last check; none before the first (the service, which
    // sets the clock's mode, may not be loaded before then).
    bool ticked = false;
    // Has a meaning only while `ticked` is true; the first check of a run is therefore given an
    // elapsed time of 0.
    DWORD last_tick = 0;

    // The events hold this while they change the record. The helpers in the unnamed namespace do
    // not take it themselves: it is not recursive, so a helper that locked it again under an event
    // would hang.
    std::mutex lock;
    RunRecord run;
    // From "file:line" to the position in run.sites. Sites are only appended, so a position stays
    // right for the whole run and the check results can refer to it.
    std::unordered_map<std::string, size_t> site_index;
    // Where the next check goes. `cell` and `node` are set only after such an entry was pushed to
    // the current device, and a new device or pass sets another target; that is why the code may
    // call back() on cells or nodes without testing for empty.
    enum class Target { run, device, cell, node, next_item } target = Target::run;
    std::vector<CheckResult> next_item_checks;  // made after report_checks_for_next

    int planned_devices = 0;
    int planned_cells = 0;
    int devices_begun = 0;
    // Counts cells and nodes alike, for the share done; report_device sets it back to 0.
    int cells_in_device = 0;
    std::string device_name;
};

// One for the process: the check and event functions carry no handle, so they all meet here.
Recorder recorder;

// Details given before the run started (the entry's choice of devices) stay for it.
std::vector<std::pair<std::string, std::string>> run_details;

bool page_wanted() {
    return recorder.report_dir != nullptr;
}

// The files that show every device, cell and node.
bool records_wanted() {
    return page_wanted() || recorder.junit_path != nullptr || recorder.json_path != nullptr;
}

// The sites and their outcomes: for the files, and for the summary of a repeated run.
bool sites_wanted() {
    return records_wanted() || recorder.run.passes > 1;
}

// A variable that is set but empty counts as not set. The pointer is getenv's own storage and is
// kept until report_run_end, so these variables must not be changed during a run.
const char* setting_path(const char* name) {
    const char* value = getenv(name);
    return value != nullptr && value[0] != '\0' ? value : nullptr;
}

// `zone` is put after the time unchanged: "Z" for UTC, nothing for local time, as in
// 2024-01-31T09:05:00Z. The 19 characters of the time fit well within the buffer.
std::string time_text(const struct tm& when, const char* zone) {
    char text[40];
    strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &when);
    return std::string(text) + zone;
}

// Replaces the value in place, so a detail keeps the position it got when first given. It works on
// run_details, not on the run's record, which takes its copy at the end.
void set_detail(const std::string& name, const std::string& value) {
    for (auto& [known, old] : run_details)
        if (known == name) {
            old = value;
            return;
        }
    run_details.emplace_back(name, value);
}

// Formats into a small buffer first and into a string of the exact size only when that was too
// short. Returns an empty text for a null or empty format or a formatting error, and drops line
// feeds at the end.
std::string format_message(const char* format, va_list args) {
    if (format == nullptr || format[0] == '\0') return "";
    va_list copy;
    // vsnprintf uses up the va_list it is given, and there may be two calls; each gets its own
    // copy, and the caller's `args` stays untouched.
    va_copy(copy, args);
    char small[512];
    int length = vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (length < 0) return "";
    std::string text;
    if (static_cast<size_t>(length) < sizeof small) {
        text.assign(small, static_cast<size_t>(length));
    } else {
        // One more than the length for the terminating zero, which the resize below takes off
        // again. A message of 511 characters still fits `small`; one of 512 comes here and gets
        // 513 bytes.
        text.resize(static_cast<size_t>(length) + 1);
        va_copy(copy, args);
        vsnprintf(text.data(), text.size(), format, copy);
        va_end(copy);
        text.resize(static_cast<size_t>(length));
    }
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// The device that entries of this pass belong to. When the pass has none yet, a "(no device)"
// entry is made, so the first field or check of pass 2 never lands on the last device of pass 1.
ReportDevice& current_device() {
    if (recorder.run.devices.empty() || recorder.run.devices.back().pass != recorder.pass) {
        ReportDevice device;
        device.name = "(no device)";
        device.pass = recorder.pass;
        recorder.run.devices.push_back(std::move(device));
    }
    return recorder.run.devices.back();
}

// The list the next check is appended to, chosen by the target. Use the pointer at once: a later
// event may add entries and move the lists.
std::vector<CheckResult>* current_checks() {
    switch (recorder.target) {
        case Recorder::Target::run:
            return &recorder.run.run_checks;
        case Recorder::Target::device:
            return &current_device().checks;
        case Recorder::Target::cell:
            return &current_device().cells.back().checks;
        case Recorder::Target::node:
            return &current_device().nodes.back().checks;
        case Recorder::Target::next_item:
            return &recorder.next_item_checks;
    }
    return &recorder.run.run_checks;
}

// Checks held for a cell or node that did not come stay with the device.
void settle_next_item_checks() {
    if (recorder.next_item_checks.empty()) return;
    std::vector<CheckResult>& checks = current_device().checks;
    checks.insert(checks.end(), std::make_move_iterator(recorder.next_item_checks.begin()),
                  std::make_move_iterator(recorder.next_item_checks.end()));
    // Moving the elements out leaves the list at its old length with emptied checks; without the
    // clear they would be added again next time.
    recorder.next_item_checks.clear();
}

// Builds the status text and the share done from the plan. Events call it with recorder.lock held,
// and progress_show then takes the status line's own lock; progress.cpp does not call back into
// the recorder, so the two locks are not taken in the opposite order.
void show_progress(const std::string& detail) {
    if (!recorder.progress) return;
    std::string text = recorder.run.test + ": " +
                       (recorder.device_name.empty() ? "starting" : recorder.device_name);
    int devices = recorder.planned_devices;
    double done = 0;
    if (devices > 0) {
        text +=
            " (" + std::to_string(recorder.devices_begun) + " of " + std::to_string(devices) + ")";
        double within = 0;
        if (recorder.planned_cells > 0) {
            within = static_cast<double>(recorder.cells_in_device) / recorder.planned_cells;
            // The planned number of cells is only rough. The cap keeps a device with more cells
            // than planned from counting as finished before the next one begins.
            if (within > 0.99) within = 0.99;
        }
        // The device under way counts only by its cells, hence the minus one: the second of 4
        // devices with 5 of 10 cells gives (2 - 1 + 0.5) / 4 = 0.375.
        done = (recorder.devices_begun - 1 + within) / devices;
    }
    if (!detail.empty()) text += " " + detail;
    progress_show(text, done);
}

void add_to_site(CheckSite& site, CheckOutcome outcome) {
    site.runs++;
    switch (outcome) {
        case CheckOutcome::passed:
            break;
        case CheckOutcome::failed:
        case CheckOutcome::todo_passed:
            site.failures++;
            // Each pass is listed once however often the site fails in it: failures in passes 1, 1
            // and 3 give {1, 3}. Comparing with the last entry is enough as long as the passes
            // come in order.
            if (site.failed_passes.empty() || site.failed_passes.back() != recorder.pass)
                site.failed_passes.push_back(recorder.pass);
            break;
        case CheckOutcome::todo_failed:
            site.todo_failed++;
            break;
    }
}

// The checks of the run that ended a cell or a node: the latest cell's or node's, or null.
ReportCell* latest_cell() {
    if (recorder.target != Recorder::Target::cell) return nullptr;
    return &current_device().cells.back();
}

// A path for the page; its directories are made as it is written (write_whole_file).
std::string page_path(const char* table_name) {
    // report_dir must not be null here; the caller asks page_wanted() first. "out" and "out/" both
    // give "out/name.html" for a table called "name".
    std::string dir = recorder.report_dir;
    if (dir.empty()) dir = ".";
    if (dir.back() != '/') dir += '/';
    return dir + table_name + ".html";
}

}  // namespace

// A short name for what a check is about, taken from its message: "open(2): error 4" gives "open",
// and "device 3: no answer" gives "device". A message that begins with a digit or a colon gives an
// empty text.
std::string operation_of(const std::string& message) {
    size_t name_end = 0;
    while (name_end < message.size() &&
           (isalnum(static_cast<unsigned char>(message[name_end])) || message[name_end] == '_'))
        name_end++;
    if (name_end > 0 && name_end < message.size() && message[name_end] == '(')
        return message.substr(0, name_end);
    // Without a call, the words before the first colon or number: the numbers differ per run.
    size_t cut = message.find_first_of(":0123456789");
    // Without a colon or digit `cut` is npos, and substr then takes the whole message.
    std::string text = message.substr(0, cut);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    // 57 characters and the three dots make 60, the longest text returned.
    if (text.size() > 60) text = text.substr(0, 57) + "...";
    return text;
}

// The first detail of that name, or an empty text; an absent detail and an empty one look the same
// to the caller.
std::string run_detail(const RunRecord& run, const std::string& name) {
    for (const auto& [known, value] : run.details)
        if (known == name) return value;
    return "";
}

// Does not ask whether a run is active, because the entry may give details before
// report_run_start. A null value is kept as an empty text.
void report_run_detail(const char* name, const char* value) {
    if (name == nullptr) return;
    std::lock_guard<std::mutex> hold(recorder.lock);
    set_detail(name, value != nullptr ? value : "");
}

void report_run_start(const char* test, const char* table_name, int passes) {
    recorder.junit_path = setting_path("MMTEST_JUNIT");
    recorder.json_path = setting_path("MMTEST_JSON");
    recorder.report_dir = setting_path("MMTEST_REPORT");
    // Must be set before `active` is worked out below, since sites_wanted() looks at the number of
    // passes: a repeated run is recorded even without any file or status line.
    recorder.run.passes = passes > 1 ? passes : 1;
    recorder.pass = 1;
    recorder.progress = progress_start();
    recorder.active = sites_wanted() || recorder.progress;
    recorder.run.test = test != nullptr ? test : "";
    recorder.run.table_name = table_name != nullptr ? table_name : recorder.run.test;
    recorder.device_name.clear();
    recorder.started = std::chrono::steady_clock::now();
    recorder.ticked = false;
    if (records_wanted()) {
        time_t now = time(nullptr);
        struct tm local = {}, utc = {};
        localtime_r(&now, &local);
        gmtime_r(&now, &utc);
        recorder.run.started_at = time_text(local, "");
        recorder.run.started_at_utc = time_text(utc, "Z");
        char host[256] = {};
        // One byte less than the buffer, which starts as zeros, so the name is terminated even if
        // gethostname cuts it without doing so.
        if (gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
        recorder.run.host = host;
    }
    show_progress("");
}

void report_pass_start(int pass) {
    if (!recorder.active) return;
    std::lock_guard<std::mutex> hold(recorder.lock);
    // Must come before the pass changes: current_device() compares passes, so checks held back in
    // pass 1 would otherwise end up under a "(no device)" entry of pass 2.
    settle_next_item_checks();
    recorder.pass = pass;
    recorder.target = Recorder::Target::run;
    recorder.devices_begun = 0;
}

void report_check(CheckOutcome outcome, const char* path, const char* file, int line,
                  const char* format, va_list args) {
    // With only the status line on, no site or message is needed, and the check returns before any
    // formatting.
    if (!recorder.active || !sites_wanted()) return;
    std::lock_guard<std::mutex> hold(recorder.lock);
    if (file == nullptr) file = "(unknown)";
    std::string site_key = std::string(file) + ':' + std::to_string(line);
    // For a new site the index is the place it is about to take, so the push_back below must
    // happen before run.sites is used with it. For a known site try_emplace changes nothing and
    // gives the old index.
    auto [entry, is_new] = recorder.site_index.try_emplace(site_key, recorder.run.sites.size());
    // A passed check's message is made only when something shows it: the site's first run
    // names its operation, and the page lists every check of a cell.
    bool needs_message = is_new || outcome != CheckOutcome::passed || page_wanted();
    std::string message = needs_message ? format_message(format, args) : std::string();
    if (is_new) {
        CheckSite site;
        site.file = file;
        site.path = path != nullptr && path[0] != '\0' ? path : file;
        site.line = line;
        site.operation = operation_of(message);
        recorder.run.sites.push_back(std::move(site));
    }
    add_to_site(recorder.run.sites[entry->second], outcome);
    if (records_wanted()) {
        // The time since the previous check is this one's; a clock that went back (its mode
        // was set since) gives none.
        DWORD now = GetTickCount();
        // The tick count is unsigned, so a clock that went back must be caught before the
        // subtraction: from 1000 to 1250 gives 250, but from 1000 to 40 would give a huge number
        // instead of 0.
        unsigned long elapsed =
            recorder.ticked && now >= recorder.last_tick ? now - recorder.last_tick : 0;
        recorder.ticked = true;
        recorder.last_tick = now;
        current_checks()->push_back(
            {outcome, std::move(message), entry->second, recorder.pass, elapsed});
    }
}

void report_note(const char* file, int line, const char* format, va_list args) {
    if (!recorder.active || recorder.junit_path == nullptr) return;
    std::lock_guard<std::mutex> hold(recorder.lock);
    // Notes past the cap are only counted, which bounds the memory of a long run; they are not
    // formatted either.
    if (recorder.run.notes.size() >= kNoteCap) {
        recorder.run.notes_left_out++;
        return;
    }
    recorder.run.notes.push_back(std::string(file != nullptr ? file : "(unknown)") + ':' +
                                 std::to_string(line) + ':' + format_message(format, args));
}

void report_before_output() {
    // The line stays hidden, also from the redraw thread, until progress_restore; each call
    // therefore needs its report_after_output.
    if (recorder.progress) progress_clear();
}

void report_after_output() {
    if (recorder.progress) progress_restore();
}

void report_run_end(long executed, long todo, long failures) {
    if (!recorder.active) return;
    // Stops the redraw thread and erases the status line first, so that the messages below do not
    // run into it. It has to be called without need of recorder.lock, as it waits for that thread
    // to end.
    if (recorder.progress) progress_stop();
    std::lock_guard<std::mutex> hold(recorder.lock);
    // Checks still waiting for a cell or node have no later event to claim them; they go to the
    // last device before the files are written.
    settle_next_item_checks();
    recorder.run.executed = executed;
    recorder.run.todo = todo;
    recorder.run.failures = failures;
    recorder.run.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - recorder.started).count();
    // What the harness itself knows of the run goes after what the entry and the suites said.
    recorder.run.details = run_details;
    // Fills in only what is still missing or empty. It adds to this run's copy and not to
    // run_details; otherwise the "argument" of one run would stay and be taken for that of the
    // next.
    auto add = [](const char* name, const std::string& value) {
        if (run_detail(recorder.run, name).empty()) recorder.run.details.emplace_back(name, value);
    };
    add("argument", recorder.run.test);
    add("mode", interactive_mode != 0 ? "interactive" : "non-interactive");
    add("platform", platform_name);
    add("passes", std::to_string(recorder.run.passes));
    add("version", MMTEST_VERSION);
    // A file that cannot be written is said on standard error; the console output and the
    // exit code stay those of the test.
    if (recorder.junit_path != nullptr && !write_junit_file(recorder.junit_path, recorder.run))
        fprintf(stderr, "mmtest: cannot write the JUnit file %s: %s\n", recorder.junit_path,
                strerror(errno));
    if (recorder.json_path != nullptr && !write_json_file(recorder.json_path, recorder.run))
        fprintf(stderr, "mmtest: cannot write the JSON file %s: %s\n", recorder.json_path,
                strerror(errno));
    if (page_wanted()) {
        std::string path = page_path(recorder.run.table_name.c_str());
        if (!write_report_page(path.c_str(), recorder.run))
            fprintf(stderr, "mmtest: cannot write the report page %s: %s\n", path.c_str(),
                    strerror(errno));
    }
    // From here on the events return at once, and a second call of report_run_end writes nothing.
    recorder.active = false;
}

// The sites with at least one failure, in the order they were first reached, with the passes they
// failed in. It returns copies, so the result does not depend on the record or its lock.
std::vector<FailedSite> failed_sites_by_pass() {
    std::lock_guard<std::mutex> hold(recorder.lock);
    std::vector<FailedSite> failed;
    for (const CheckSite& site : recorder.run.sites)
        if (!site.failed_passes.empty())
            failed.push_back({site.file, site.operation, site.line, site.failed_passes});
    return failed;
}

// The suites' events.

bool report_texts_wanted() {
    // A repeated run without files or status line is active too, but it keeps only sites and their
    // outcomes, so the events' texts are not needed for it.
    return recorder.active && (records_wanted() || recorder.progress);
}

void report_plan(int devices, int cells_per_device) {
    if (!recorder.active) return;
    std::lock_guard<std::mutex> hold(recorder.lock);
    recorder.planned_devices = devices;
    recorder.planned_cells = cells_per_device;
}

void report_device(const char* device) {
    if (!recorder.active) return;
    std::lock_guard<std::mutex> hold(recorder.lock);
    recorder.devices_begun++;
    recorder.cells_in_device = 0;
    recorder.device_name = device != nullptr ? device : "";
    show_progress("");
    if (!records_wanted()) return;
    // Before the new device is pushed, so that checks held for a cell that never came stay with
    // the device they were made on.
    settle_next_item_checks();
    ReportDevice entry;
    entry.name = recorder.device_name;
    entry.pass = recorder.pass;
    recorder.run.devices.push_back(std::move(entry));
    recorder.target = Recorder::Target::device;
}

void report_field(const char* name, const char* value) {
    if (!recorder.active || !records_wanted()) return;
    std::lock_guard<std::mutex> hold(recorder.lock);
    current_device().fields.emplace_back(name != nullptr ? name : "",
                                         value != nullptr ? value : "");
}

void report_checks_for_next() {
    if (!recorder.active || !records_wanted()) return;
    std::lock_guard<std::mutex> hold(recorder.lock);
    recorder.target = Recorder::Target::next_item;
}

void report_cell(const char* row, const char* column, int announced, const char* result) {
    if (!recorder.active) return;
    std::lock_guard<std::mutex> hold(recorder.lock);
    recorder.cells_in_device++;
    std::string row_text = row != nullptr ? row : "";
    std::string column_text = column != nullptr ? column : "";
    show_progress(row_text + " " + column_text);
    if (!records_wanted()) return;
    ReportCell cell;
    cell.row = std::move(row_text);
    cell.column = std::move(column_text);
    cell.announced = announced;
    cell.result = result != nullptr ? result : "";
    cell.checks = std::move(recorder.next_item_checks);
    // A list that was moved from may hold anything; the clear makes sure the next cell or node
    // starts with none of these checks.
    recorder.next_item_checks.clear();
    current_device().cells.push_back(std::move(cell));
    recorder.target = Recorder::Target::cell;
}

void report_timing(double measured_ms, double expected_ms, double tolerance_ms) {
    if (!recorder.active || !records_wanted()) return;
    std::lock_guard<std::mutex> hold(recorder.lock);
    ReportCell* cell = latest_cell();
    // The latest event was not a cell, or report_checks_for_next came since; the timing is then
    // dropped rather than put on the wrong cell.
    if (cell == nullptr) return;
    cell->timed = true;
    cell->ended = true;
    cell->measured_ms = measured_ms;
    cell->expected_ms = expected_ms;
    cell->tolerance_ms = tolerance_ms;
}

void report_timing_unfinished(double waited_ms, double expected_ms, double tolerance_ms) {
    if (!recorder.active || !records_wanted()) return;
    std::lock_guard<std::mutex> hold(recorder.lock);
    ReportCell* cell = latest_cell();
    if (cell == nullptr) return;
    cell->timed = true;
    cell->ended = false;
    // There is no duration to give, so the time waited stands in its place; `ended` tells the two
    // apart.
    cell->measured_ms = waited_ms;
    cell->expected_ms = expected_ms;
    cell->tolerance_ms = tolerance_ms;
}

void report_measurement(const char* name, double value, const char* unit) {
    if (!recorder.active || !records_wanted()) return;
    std::lock_guard<std::mutex> hold(recorder.lock);
    Measurement m{name != nullptr ? name : "", unit != nullptr ? unit : "", value};
    switch (recorder.target) {
        case Recorder::Target::cell:
            current_device().cells.back().measurements.push_back(std::move(m));
            break;
        case Recorder::Target::node:
            current_device().nodes.back().measurements.push_back(std::move(m));
            break;
        // Before the first cell or node, and also after report_checks_for_next, the value belongs
        // to the device itself.
        default:
            current_device().measurements.push_back(std::move(m));
            break;
    }
}

void report_measures(const char* text) {
    if (!recorder.active || !page_wanted() || text == nullptr) return;
    std::lock_guard<std::mutex> hold(recorder.lock);
    if (recorder.target != Recorder::Target::cell) return;
    std::string& measures = current_device().cells.back().measures;
    // The separator goes only between texts: "a" and then "b" give "a; b".
    if (!measures.empty()) measures += "; ";
    measures += text;
}

void report_node(int depth, const char* name, const char* detail) {
    if (!recorder.active) return;
    std::lock_guard<std::mutex> hold(recorder.lock);
    // Nodes advance the same count as cells, so a plan for a device tree gives its number of nodes
    // as cells_per_device.
    recorder.cells_in_device++;
    std::string name_text = name != nullptr ? name : "";
    show_progress(name_text);
    if (!records_wanted()) return;
    ReportNode node;
    node.depth = depth;
    node.name = std::move(name_text);
    node.detail = detail != nullptr ? detail : "";
    node.checks = std::move(recorder.next_item_checks);
    recorder.next_item_checks.clear();
    current_device().nodes.push_back(std::move(node));
    recorder.target = Recorder::Target::node;
}

void report_values(const char* before, const char* during, const char* after, int came_back) {
    if (!recorder.active || !records_wanted()) return;
    std::lock_guard<std::mutex> hold(recorder.lock);
    // Values belong to the node just reported; after any other event they are dropped. A second
    // call for the same node replaces the first.
    if (recorder.target != Recorder::Target::node) return;
    ReportNode& node = current_device().nodes.back();
    node.has_values = true;
    node.before = before != nullptr ? before : "";
    node.during = during != nullptr ? during : "";
    node.after = after != nullptr ? after : "";
    node.came_back = came_back;
}

}  // namespace harness
