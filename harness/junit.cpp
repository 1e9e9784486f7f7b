// The JUnit XML file: one testsuite for the run, one testcase per check site.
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

void property(std::string& out, const char* name, long value) {
    out += "        <property";
    attribute(out, "name", name);
    attribute(out, "value", value);
    out += "/>\n";
}

// The counts of the summary line: every check is a test, the todo ones skipped.
void counts(std::string& out, const RunRecord& run) {
    attribute(out, "tests", run.executed);
    attribute(out, "failures", run.failures);
    attribute(out, "errors", 0L);
    attribute(out, "skipped", run.todo);
}

void testcase(std::string& out, const RunRecord& run, const CheckSite& site) {
    std::string where = site.file + ':' + std::to_string(site.line);
    out += "    <testcase";
    attribute(out, "classname", run.test + '.' + site.file);
    attribute(out, "name", where + ' ' + site.operation);
    attribute(out, "file", site.file);
    attribute(out, "line", site.line);
    attribute(out, "assertions", site.runs);
    out += ">\n      <properties>\n";
    property(out, "runs", site.runs);
    property(out, "failures", site.failures);
    property(out, "todo", site.todo_failed);
    property(out, "failure_messages_left_out", site.failures_left_out);
    property(out, "todo_messages_left_out", site.todo_left_out);
    out += "      </properties>\n";
    // One failure element per kept message. The "failures" property holds the full count and can
    // be larger than the number of elements.
    for (const std::string& message : site.failure_messages) {
        out += "      <failure";
        attribute(out, "message", message);
        attribute(out, "type", "check");
        out += '>';
        append_markup_text(out, where + ": " + message);
        out += "</failure>\n";
    }
    // Failures inside a todo block are expected: the summary counts them as todo, not as
    // failures, and so does the file.
    if (site.todo_failed > 0) {
        out += "      <skipped";
        attribute(
            out, "message",
            std::to_string(site.todo_failed) + " failed inside a todo block (expected failure)");
        out += '>';
        for (const std::string& message : site.todo_messages) {
            append_markup_text(out, where + ": " + message);
            out += '\n';
        }
        out += "</skipped>\n";
    }
    if (site.failures_left_out + site.todo_left_out > 0) {
        out += "      <system-out>";
        append_markup_text(out, std::to_string(site.failures_left_out + site.todo_left_out) +
                                    " more messages of this site left out\n");
        out += "</system-out>\n";
    }
    out += "    </testcase>\n";
}

}  // namespace

bool write_junit_file(const char* path, const RunRecord& run) {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites";
    attribute(out, "name", "mmtest");
    // The file holds a single suite, so the outer and inner elements carry the same counts.
    counts(out, run);
    out += ">\n  <testsuite";
    attribute(out, "name", run.test);
    counts(out, run);
    out += ">\n";
    for (const CheckSite& site : run.sites) testcase(out, run, site);
    out += "    <system-out>";
    for (const std::string& note : run.notes) {
        append_markup_text(out, note);
        out += '\n';
    }
    if (run.notes_left_out > 0)
        append_markup_text(out, std::to_string(run.notes_left_out) + " more notes left out\n");
    out += "</system-out>\n  </testsuite>\n</testsuites>\n";

    // On false the caller prints strerror(errno), so errno has to still describe the failed write.
    return write_whole_file(path, out);
}

}  // namespace harness
