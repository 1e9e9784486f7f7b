// The JUnit XML file, in the form the Jenkins JUnit schema allows: one testsuite for the run,
// named after the test and the devices it ran on; one testcase per device and operation, cell
// or mixer line (report_cases.cpp), with one failure element that holds all its messages.
// What that schema has no attribute for (the check counts, the run's details) is in the
// suite's properties; each message names its source file by its path in the repository.
#include <cstdio>
#include <string>

#include "harness/markup_text.h"
#include "harness/report_record.h"
#include "harness/whole_file.h"

namespace harness {

namespace {

// Turns a finished RunRecord into one XML string and hands it to write_whole_file in a single
// call. Every helper appends to the same `out`, so the order of the calls is the order of the
// elements, and a tag opened by one line must be closed by a later one. Text from the run goes
// through append_markup_text, either in attribute() or directly for element content; only fixed
// markup is appended raw.
void attribute(std::string& out, const char* name, const std::string& value) {
    out += ' ';
    out += name;
    out += "=\"";
    append_markup_text(out, value);
    out += '"';
}

// std::to_string makes the value a string, so this call reaches the overload above and does not
// recurse.
void attribute(std::string& out, const char* name, long value) {
    attribute(out, name, std::to_string(value));
}

void property(std::string& out, const std::string& name, const std::string& value) {
    out += "      <property";
    attribute(out, "name", name);
    attribute(out, "value", value);
    out += "/>\n";
}

std::string seconds_text(double seconds) {
    char text[32];
    snprintf(text, sizeof text, "%.3f", seconds > 0 ? seconds : 0.0);
    return text;
}

bool is_failure(CheckOutcome outcome) {
    return outcome == CheckOutcome::failed || outcome == CheckOutcome::todo_passed;
}

struct Counts {
    long tests = 0, failures = 0, skipped = 0;
};

// One message line: where the check is, then its message; with the pass when there were more.
std::string message_line(const RunRecord& run, const CheckResult& check) {
    const CheckSite& site = run.sites[check.site];
    std::string line;
    if (run.passes > 1) line += "pass " + std::to_string(check.pass) + ": ";
    return line + site.path + ':' + std::to_string(site.line) + ": " + check.message;
}

void testcase(std::string& out, const RunRecord& run, const TestCase& tc, Counts& counts) {
    long failures = 0, todo = 0;
    const CheckResult* first = nullptr;
    for (const CheckResult* c : tc.checks) {
        if (is_failure(c->outcome)) {
            failures++;
            if (first == nullptr) first = c;
        } else if (c->outcome == CheckOutcome::todo_failed) {
            todo++;
        }
    }
    counts.tests++;
    if (failures == 0 && todo > 0) counts.skipped++;
    out += "    <testcase";
    attribute(out, "classname", run.table_name + '.' + tc.device_key);
    attribute(out, "name", tc.name);
    attribute(out, "time", seconds_text(testcase_seconds(tc)));
    if (failures == 0 && todo == 0) {
        out += "/>\n";
        return;
    }
    out += ">\n";
    // One failure element: JUnit readers count one per testcase and show only the first.
    if (failures > 0) {
        counts.failures++;
        std::string body = std::to_string(failures) + " of " + std::to_string(tc.checks.size()) +
                           " checks failed\n";
        size_t kept = 0;
        for (const CheckResult* c : tc.checks) {
            if (!is_failure(c->outcome)) continue;
            if (kept++ == kSiteMessageCap) break;
            body += message_line(run, *c) + '\n';
        }
        if (failures > static_cast<long>(kSiteMessageCap))
            body += std::to_string(failures - static_cast<long>(kSiteMessageCap)) +
                    " more failures left out\n";
        out += "      <failure";
        attribute(out, "message", message_line(run, *first));
        attribute(out, "type", "check");
        out += '>';
        append_markup_text(out, body);
        out += "</failure>\n";
    } else if (todo > 0) {
        // Failures inside a todo block are expected: the summary counts them as todo, not as
        // failures, and so does the file.
        out += "      <skipped";
        attribute(out, "message",
                  std::to_string(todo) + " failed inside a todo block (expected failure)");
        out += '>';
        size_t kept = 0;
        for (const CheckResult* c : tc.checks) {
            if (c->outcome != CheckOutcome::todo_failed || kept++ == kSiteMessageCap) continue;
            append_markup_text(out, message_line(run, *c) + '\n');
        }
        out += "</skipped>\n";
    }
    out += "    </testcase>\n";
}

}  // namespace

bool write_junit_file(const char* path, const RunRecord& run) {
    std::string devices = run_detail(run, "devices");
    std::string suite_name = run.table_name + (devices.empty() ? "" : "@" + devices);

    Counts counts;
    std::string cases;
    for (const TestCase& tc : group_testcases(run)) testcase(cases, run, tc, counts);

    std::string suite = "  <testsuite";
    attribute(suite, "name", suite_name);
    attribute(suite, "tests", counts.tests);
    attribute(suite, "failures", counts.failures);
    attribute(suite, "errors", 0L);
    attribute(suite, "skipped", counts.skipped);
    attribute(suite, "time", seconds_text(run.seconds));
    attribute(suite, "timestamp", run.started_at);
    attribute(suite, "hostname", run.host);
    suite += ">\n    <properties>\n";
    for (const auto& [name, value] : run.details) property(suite, name, value);
    // The summary line's counts: every check, the todo ones, the failures.
    property(suite, "checks", std::to_string(run.executed));
    property(suite, "checks_todo", std::to_string(run.todo));
    property(suite, "checks_failed", std::to_string(run.failures));
    suite += "    </properties>\n" + cases;
    suite += "    <system-out>";
    for (const std::string& note : run.notes) {
        append_markup_text(suite, note);
        suite += '\n';
    }
    if (run.notes_left_out > 0)
        append_markup_text(suite, std::to_string(run.notes_left_out) + " more notes left out\n");
    suite += "</system-out>\n  </testsuite>\n";

    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites";
    attribute(out, "name", "mmtest");
    attribute(out, "tests", counts.tests);
    attribute(out, "failures", counts.failures);
    attribute(out, "errors", 0L);
    attribute(out, "time", seconds_text(run.seconds));
    out += ">\n" + suite + "</testsuites>\n";
    return write_whole_file(path, out);
}

}  // namespace harness
