// The device report page: one HTML file with everything inline (style, charts), nothing
// loaded from elsewhere. Each state is written as text as well as shown in colour.
#include <algorithm>
#include <cstdio>
#include <map>
#include <string>

#include "harness/markup_text.h"
#include "harness/report_record.h"
#include "harness/whole_file.h"

namespace harness {

namespace {

// Builds the whole page as one string in memory and hands it to the file writer at the end. The
// section functions each append their HTML to the shared `out`, reading the finished run record
// without changing it, and the device sections leave themselves out when they have nothing to
// show. Check results are reduced to a Tally first, and the state words, colours and counts are
// derived from that, so that the overview, the cells and the nodes judge by one rule. The calls in
// write_report_page set the order on the page, and the device index ties an overview link to its
// section.
const char page_style[] = R"(
body { font: 14px/1.4 sans-serif; margin: 1.5em; color: #111; }
h1 { font-size: 1.5em; } h2 { font-size: 1.25em; margin-top: 2em; border-bottom: 1px solid #999; }
table { border-collapse: collapse; margin: 0.5em 0 1em; }
th, td { border: 1px solid #bbb; padding: 2px 6px; text-align: left; vertical-align: top; }
thead th { background: #eee; }
.pass { background: #e3f4e3; } .fail { background: #f8d7d7; } .none { color: #666; }
.state { font-weight: bold; } .result { font-family: monospace; }
details { font-size: 0.9em; } pre { margin: 0.2em 0; white-space: pre-wrap; }
svg { display: block; } .tree td:first-child { white-space: nowrap; }
.operations { font-size: 0.85em; max-width: 40em; }
.site { font-weight: bold; } .overview td.count { text-align: right; }
.details th { font-weight: normal; color: #333; }
@media (max-width: 40em) { body { margin: 0.5em; } .matrix, .timings, .recordings, .tree { display: block; overflow-x: auto; } }
)";

// Strings of the record pass through here on their way into the page, in element content and in
// quoted attributes alike. Helpers such as device_heading return raw text, so the caller converts
// it once, at the point of output.
std::string text(const std::string& raw) {
    return markup_text(raw);
}

// The three counts are disjoint: a check lands in exactly one of them, so their sum is the number
// of checks.
struct Tally {
    long passed = 0, failed = 0, todo = 0;
};

Tally tally(const std::vector<CheckResult>& checks) {
    Tally t;
    for (const CheckResult& c : checks) {
        if (c.outcome == CheckOutcome::passed)
            t.passed++;
        else if (c.outcome == CheckOutcome::todo_failed)
            t.todo++;
        else
            t.failed++;
    }
    return t;
}

const char* state_word(const Tally& t) {
    return t.failed > 0 ? "FAIL" : "PASS";
}

// The returned words are class names in page_style. The test must stay the same as in state_word,
// or the colour and the word would disagree.
const char* state_class(const Tally& t) {
    return t.failed > 0 ? "fail" : "pass";
}

std::string tally_text(const Tally& t) {
    std::string out = std::to_string(t.passed + t.failed + t.todo) + " checks";
    if (t.failed > 0) out += ", " + std::to_string(t.failed) + " failed";
    if (t.todo > 0) out += ", " + std::to_string(t.todo) + " todo";
    return out;
}

// The failure messages of a set of checks, each with its source file and line, shown open.
void failure_list(std::string& out, const RunRecord& run, const std::vector<CheckResult>& checks) {
    // The items are gathered apart from `out` because the summary line, which carries their
    // number, has to come before them.
    std::string items;
    long count = 0;
    for (const CheckResult& c : checks) {
        if (c.outcome != CheckOutcome::failed && c.outcome != CheckOutcome::todo_passed) continue;
        count++;
        // The site is an index into this run's own list, so the checks passed in must belong to
        // the same `run`.
        const CheckSite& site = run.sites[c.site];
        std::string where = site.path + ':' + std::to_string(site.line);
        // The pass is named only in a repeated run, as in "pass 2, dir/file.c:41". Without it the
        // same site failing in several passes would give entries that cannot be told apart.
        if (run.passes > 1) where = "pass " + std::to_string(c.pass) + ", " + where;
        items += "<pre class=\"failure\" data-site=\"" + text(where) + "\"><span class=\"site\">" +
                 text(where) + ":</span> " + text(c.message) + "</pre>";
    }
    if (count == 0) return;
    out += "<details open><summary>" + std::to_string(count) +
           (count == 1 ? " failure" : " failures") + "</summary>" + items + "</details>";
}

// Checks that belong to a device but to none of its cells or nodes.
void check_summary(std::string& out, const RunRecord& run, const char* what,
                   const std::vector<CheckResult>& checks) {
    // With no checks the paragraph is dropped; otherwise an empty tally would be shown as a PASS
    // of 0 checks.
    if (checks.empty()) return;
    Tally t = tally(checks);
    out += "<p class=\"checks " + std::string(state_class(t)) + "\" data-checks=\"" +
           (t.failed > 0 ? "fail" : "pass") + "\"><span class=\"state\">" + state_word(t) +
           "</span> " + what + ": " + tally_text(t) + "</p>";
    failure_list(out, run, checks);
}

// Three states in one int: positive is yes, zero is no, and a negative value, the default of -1 in
// ReportCell, means that the question does not apply.
const char* announced_text(int announced) {
    return announced > 0 ? "yes" : announced == 0 ? "no" : "n/a";
}

void record_table(std::string& out, const ReportDevice& device) {
    if (device.fields.empty()) return;
    out += "<table class=\"record\"><caption>Capabilities as read</caption>";
    for (const auto& [name, value] : device.fields)
        out += "<tr><th>" + text(name) + "</th><td data-field=\"" + text(name) + "\">" +
               text(value) + "</td></tr>";
    out += "</table>";
}

// Writes a div and not a table cell, since several results can share one td of the matrix. The
// data attributes repeat the row, column, result and state, so that a cell can be found without
// reading its visible text.
void matrix_cell(std::string& out, const RunRecord& run, const ReportCell& cell) {
    Tally t = tally(cell.checks);
    out += "<div class=\"cell " + std::string(state_class(t)) + "\" data-row=\"" + text(cell.row) +
           "\" data-column=\"" + text(cell.column) + "\" data-announced=\"" +
           announced_text(cell.announced) + "\" data-result=\"" + text(cell.result) +
           "\" data-checks=\"" + (t.failed > 0 ? "fail" : "pass") + "\">";
    out += "<span class=\"result\">" + text(cell.result) + "</span><br><span class=\"state\">" +
           state_word(t) + "</span> " + tally_text(t);
    failure_list(out, run, cell.checks);
    out += "</div>";
}

void matrix(std::string& out, const RunRecord& run, const ReportDevice& device) {
    if (device.cells.empty()) return;
    // Rows and columns keep the order in which the cells first name them, which the sorted map
    // below would lose. The map serves for the lookup by the pair of names.
    std::vector<std::string> rows, columns;
    std::map<std::pair<std::string, std::string>, std::vector<const ReportCell*>> at;
    std::map<std::string, int> announced;
    for (const ReportCell& cell : device.cells) {
        if (std::find(rows.begin(), rows.end(), cell.row) == rows.end()) rows.push_back(cell.row);
        if (std::find(columns.begin(), columns.end(), cell.column) == columns.end())
            columns.push_back(cell.column);
        // A pair seen again adds to its list instead of replacing the earlier cell. The pointers
        // refer into device.cells, which is not changed while the table is built.
        at[{cell.row, cell.column}].push_back(&cell);
        // The first cell of a row decides the announced column for the whole row; try_emplace
        // ignores the later ones. Each cell still carries its own value in its data-announced
        // attribute.
        announced.try_emplace(cell.row, cell.announced);
    }
    out +=
        "<table class=\"matrix\"><caption>Opens: result and checks per format and variant"
        "</caption><thead><tr><th>format</th><th>announced</th>";
    for (const std::string& column : columns) out += "<th>" + text(column) + "</th>";
    out += "</tr></thead><tbody>";
    for (const std::string& row : rows) {
        out += "<tr><th>" + text(row) + "</th><td>" + announced_text(announced[row]) + "</td>";
        for (const std::string& column : columns) {
            auto found = at.find({row, column});
            // The table is the full product of rows and columns, while the cells need not cover
            // it. With cells A/x and B/y, the pairs A/y and B/x are written as "not tried", which
            // keeps the columns aligned.
            if (found == at.end()) {
                out += "<td class=\"none\">not tried</td>";
                continue;
            }
            out += "<td>";
            for (const ReportCell* cell : found->second) matrix_cell(out, run, *cell);
            out += "</td>";
        }
        out += "</tr>";
    }
    out += "</tbody></table>";
}

// Per operation, how many of a cell's checks passed: the playback's position and volume checks.
std::string operations_text(const std::vector<CheckResult>& checks) {
    // A vector searched in order, not a map, so that the operations appear in the order of their
    // first check.
    std::vector<std::pair<std::string, Tally>> by_operation;
    for (const CheckResult& c : checks) {
        std::string operation = operation_of(c.message);
        auto it = std::find_if(by_operation.begin(), by_operation.end(),
                               [&](const auto& entry) { return entry.first == operation; });
        if (it == by_operation.end()) it = by_operation.insert(by_operation.end(), {operation, {}});
        Tally one = tally({c});
        it->second.passed += one.passed;
        it->second.failed += one.failed;
    }
    // The operations that failed or ran more than once (the position queries), then a count of
    // the single checks that passed, so that the row stays short.
    std::string out;
    long single_passed = 0;
    for (const auto& [operation, t] : by_operation) {
        // An operation with exactly one pass and no failure is folded into the closing count. An
        // operation that passed 3 times and failed once reads "3 of 4 passed", while five
        // different ones that passed once each become "5 other checks passed".
        if (t.failed == 0 && t.passed == 1) {
            single_passed++;
            continue;
        }
        if (!out.empty()) out += " &middot; ";
        out += text(operation) + ": " + std::to_string(t.passed) + " of " +
               std::to_string(t.passed + t.failed) + " passed";
    }
    if (single_passed > 0)
        out += (out.empty() ? "" : " &middot; ") + std::to_string(single_passed) +
               " other checks passed";
    return out;
}

// Each tone's measured duration against its window, one bar per tone. Every bar has the
// same shape: the window fills its middle half, so a mark inside the grey band is a tone that
// kept its time, whatever its length. A value beyond the bar's ends is drawn as an arrow at
// that end and said in words; a playback whose end never came has a row of its own. A row is
// green only when its duration was inside and every check of the playback passed.
void timing_chart(std::string& out, const ReportDevice& device) {
    // The table head is written only if at least one cell was timed; a device without timed
    // playbacks gets no empty table.
    bool any = false;
    for (const ReportCell& cell : device.cells) any = any || cell.timed;
    if (!any) return;
    const double width = 240;
    char number[200];
    out +=
        "<table class=\"timings\"><caption>Measured durations against their windows (grey: "
        "the window, in the middle half of each bar; mark: measured; an arrow at an end: off "
        "the chart)</caption><thead><tr>"
        "<th>format</th><th>variant</th><th>measured</th><th>window</th><th>verdict</th>"
        "<th>chart</th><th>checks of the playback</th><th>heard</th></tr></thead><tbody>";
    for (const ReportCell& cell : device.cells) {
        if (!cell.timed) continue;
        // For an expected 1000 ms with a tolerance of 100 the window runs from 900 to 1100, both
        // ends included. A playback that never ended is not inside, whatever its measured value.
        double low = cell.expected_ms - cell.tolerance_ms;
        double high = cell.expected_ms + cell.tolerance_ms;
        bool inside = cell.ended && cell.measured_ms >= low && cell.measured_ms <= high;
        Tally t = tally(cell.checks);
        // The row's colour needs both conditions, while the verdict column names them apart: a
        // tone that kept its time can read "inside, checks FAILED" in a red row.
        bool good = inside && t.failed == 0;
        // Half the span of the bar in ms, twice the tolerance, which is what puts the window in
        // the middle half. A tolerance of zero would make the span zero and the divisions below
        // meaningless, so half a span of 1 ms stands in for it.
        double half = cell.tolerance_ms > 0 ? 2 * cell.tolerance_ms : 1;
        // Left unclamped on purpose of the tests below: under 0 or over 1 means off the chart.
        // With 1000 and 100 the bar covers 800 to 1200 ms, so 1050 gives 250 / 400 = 0.625 and
        // 1250 gives 1.125, above the chart.
        double position = (cell.measured_ms - (cell.expected_ms - half)) / (2 * half);
        const char* off = !cell.ended    ? ""
                          : position < 0 ? " (below the chart)"
                          : position > 1 ? " (above the chart)"
                                         : "";
        // Maps ms to a horizontal drawing position, held within the bar. In the same example the
        // window's ends 900 and 1100 fall on 60 and 180 of the 240 wide bar, and 1050 on 150.
        auto x = [&](double ms) {
            return std::clamp((ms - (cell.expected_ms - half)) / (2 * half), 0.0, 1.0) * width;
        };
        out += "<tr class=\"" + std::string(good ? "pass" : "fail") + "\" data-row=\"" +
               text(cell.row) + "\" data-column=\"" + text(cell.column) + "\" data-checks=\"" +
               (t.failed > 0 ? "fail" : "pass") + "\"><td>" + text(cell.row) + "</td><td>" +
               text(cell.column) + "</td>";
        // Without an end, measured_ms is shown as the time waited and not as a duration, so the
        // wording changes and no off-chart remark is added.
        if (cell.ended)
            snprintf(number, sizeof number, "<td>%.0f ms%s</td>", cell.measured_ms, off);
        else
            snprintf(number, sizeof number, "<td>no end within %.0f ms</td>", cell.measured_ms);
        out += number;
        snprintf(number, sizeof number, "<td>%.0f to %.0f ms</td>", low, high);
        out += number;
        const char* verdict = !cell.ended ? "NEVER ENDED" : inside ? "inside" : "OUTSIDE";
        out += std::string("<td class=\"state\">") + verdict +
               (t.failed > 0 ? ", checks FAILED" : "") + "</td>";
        // The chart's words for those who do not see it.
        std::string label;
        if (cell.ended)
            snprintf(number, sizeof number,
                     "measured %.0f ms%s against a window of %.0f to %.0f ms", cell.measured_ms,
                     off, low, high);
        else
            snprintf(number, sizeof number,
                     "no end within %.0f ms against a window of %.0f to %.0f ms", cell.measured_ms,
                     low, high);
        label = number;
        snprintf(number, sizeof number,
                 "<td><svg width=\"%.0f\" height=\"14\" role=\"img\" aria-label=\"%s\"><title>%s"
                 "</title>",
                 width, label.c_str(), label.c_str());
        out += number;
        snprintf(number, sizeof number,
                 "<rect x=\"0\" y=\"5\" width=\"%.0f\" height=\"4\" fill=\"#eee\"/>"
                 "<rect x=\"%.1f\" y=\"2\" width=\"%.1f\" height=\"10\" fill=\"#bbb\"/>",
                 width, x(low), x(high) - x(low));
        out += number;
        const char* colour = good ? "#161" : "#c00";
        // A playback without an end takes the right arrow even if its waiting time would fall
        // within the bar, so it can't be mistaken for a measured mark. This test therefore has to
        // come before the one on position.
        if (!cell.ended || position > 1)  // an arrow at the right end
            snprintf(number, sizeof number,
                     "<polygon points=\"%.0f,0 %.0f,7 %.0f,14\" fill=\"%s\"/>", width - 8, width,
                     width - 8, colour);
        else if (position < 0)
            snprintf(number, sizeof number, "<polygon points=\"8,0 0,7 8,14\" fill=\"%s\"/>",
                     colour);
        else
            snprintf(number, sizeof number,
                     "<rect x=\"%.1f\" y=\"0\" width=\"3\" height=\"14\" fill=\"%s\"/>",
                     std::clamp(x(cell.measured_ms) - 1.5, 0.0, width - 3), colour);
        out += number;
        out += "</svg></td><td class=\"operations\">" + operations_text(cell.checks) + "</td>";
        out += "<td class=\"heard\">" + text(cell.measures) + "</td></tr>";
    }
    out += "</tbody></table>";
}

// What was measured of the sound of the cells that played nothing timed (a recording's
// figures), one row per cell; the timed ones show theirs beside their bar.
void recording_table(std::string& out, const ReportDevice& device) {
    bool any = false;
    // The same condition picks the rows in the loop below; the two have to change together, or the
    // table could come out empty or be missing although it has rows.
    for (const ReportCell& cell : device.cells)
        any = any || (!cell.timed && !cell.measures.empty());
    if (!any) return;
    out +=
        "<table class=\"recordings\"><caption>What each recording measured</caption><thead><tr>"
        "<th scope=\"col\">format</th><th scope=\"col\">variant</th>"
        "<th scope=\"col\">measured</th></tr></thead><tbody>";
    for (const ReportCell& cell : device.cells) {
        if (cell.timed || cell.measures.empty()) continue;
        out += "<tr data-row=\"" + text(cell.row) + "\" data-column=\"" + text(cell.column) +
               "\"><td>" + text(cell.row) + "</td><td>" + text(cell.column) +
               "</td><td class=\"heard\">" + text(cell.measures) + "</td></tr>";
    }
    out += "</tbody></table>";
}

// The values the suite measured (levels, delays...), by the cell or line they belong to; the
// tones' durations have their chart.
void measurement_table(std::string& out, const ReportDevice& device) {
    // Each entry pairs the owner's name with a pointer into the device, so the values are not
    // copied. The device's own come first, then those of the cells, then those of the nodes.
    std::vector<std::pair<std::string, const Measurement*>> rows;
    for (const Measurement& m : device.measurements) rows.emplace_back("", &m);
    for (const ReportCell& cell : device.cells)
        for (const Measurement& m : cell.measurements)
            rows.emplace_back(cell.row + " " + cell.column, &m);
    for (const ReportNode& node : device.nodes)
        for (const Measurement& m : node.measurements) rows.emplace_back(node.name, &m);
    if (rows.empty()) return;
    out +=
        "<table class=\"measurements\"><caption>Measurements</caption><thead><tr>"
        "<th scope=\"col\">of</th><th scope=\"col\">what</th><th scope=\"col\">value</th>"
        "</tr></thead><tbody>";
    char number[64];
    for (const auto& [item, m] : rows) {
        // %g drops trailing zeros and keeps six significant digits: 0.5 stays "0.5", while 1234567
        // becomes "1.23457e+06".
        snprintf(number, sizeof number, "%g", m->value);
        out += "<tr data-measurement=\"" + text(m->name) + "\"><td>" +
               text(item.empty() ? "the device" : item) + "</td><td>" + text(m->name) +
               "</td><td>" + number + " " + text(m->unit) + "</td></tr>";
    }
    out += "</tbody></table>";
}

// The nodes arrive as a flat list in display order, and the nesting is shown by indentation alone.
// Their order therefore matters: a control has to follow the line it belongs to.
void tree(std::string& out, const RunRecord& run, const ReportDevice& device) {
    if (device.nodes.empty()) return;
    out +=
        "<table class=\"tree\"><caption>Lines and controls: values before, during and after "
        "the change</caption><thead><tr><th>line or control</th><th>kind</th><th>before</th>"
        "<th>during</th><th>after</th><th>came back</th><th>checks</th></tr></thead><tbody>";
    for (const ReportNode& node : device.nodes) {
        Tally t = tally(node.checks);
        // Negative means not applicable and is not a failure: the cell below turns red for zero
        // alone, while "n/a" shares the class of "yes".
        const char* back = node.came_back > 0 ? "yes" : node.came_back == 0 ? "NO" : "n/a";
        out += "<tr data-node=\"" + text(node.name) +
               "\"><td style=\"padding-left:" + std::to_string(0.5 + 1.5 * node.depth) + "em\">" +
               text(node.name) + "</td><td>" + text(node.detail) + "</td>";
        if (node.has_values)
            out += "<td>" + text(node.before) + "</td><td>" + text(node.during) + "</td><td>" +
                   text(node.after) + "</td><td class=\"state " +
                   (node.came_back == 0 ? "fail" : "pass") + "\" data-came-back=\"" + back + "\">" +
                   back + "</td>";
        else
            out += "<td colspan=\"4\" class=\"none\">not changed</td>";
        out += "<td class=\"" + std::string(state_class(t)) + "\"><span class=\"state\">" +
               state_word(t) + "</span> " + tally_text(t);
        failure_list(out, run, node.checks);
        out += "</td></tr>";
    }
    out += "</tbody></table>";
}

// Every check of a device, in and out of its cells and nodes.
Tally device_tally(const ReportDevice& device) {
    // Starts from the checks outside cells and nodes and adds the others, so the overview's state
    // turns to FAIL if any part of the device failed.
    Tally t = tally(device.checks);
    auto add = [&](const std::vector<CheckResult>& checks) {
        Tally more = tally(checks);
        t.passed += more.passed;
        t.failed += more.failed;
        t.todo += more.todo;
    };
    for (const ReportCell& cell : device.cells) add(cell.checks);
    for (const ReportNode& node : device.nodes) add(node.checks);
    return t;
}

std::string device_heading(const RunRecord& run, const ReportDevice& device) {
    // A record's name field completes the heading.
    std::string heading = device.name;
    // Returns raw text, since both callers convert the finished heading. A device "device 0" with
    // a name field "Speakers", in the second pass of a repeated run, becomes "pass 2, device 0:
    // Speakers".
    for (const auto& [name, value] : device.fields)
        if (name == "name") heading += ": " + value;
    if (run.passes > 1) heading = "pass " + std::to_string(device.pass) + ", " + heading;
    return heading;
}

// What ran, where and when.
void run_details(std::string& out, const RunRecord& run) {
    out += "<table class=\"details\"><caption>The run</caption>";
    // Keeps the markup of a row in one place for the fixed entries and for the run's own details,
    // which stand between the test and the host in the order they were given.
    auto row = [&](const std::string& name, const std::string& value) {
        out += "<tr><th scope=\"row\">" + text(name) + "</th><td data-detail=\"" + text(name) +
               "\">" + text(value) + "</td></tr>";
    };
    row("test", run.table_name);
    for (const auto& [name, value] : run.details) row(name, value);
    row("host", run.host);
    row("started", run.started_at_utc);
    char seconds[32];
    snprintf(seconds, sizeof seconds, "%.1f s", run.seconds);
    row("time", seconds);
    out += "</table>";
}

// The overview: one row per device, the failing ones first in words and colour, each a link
// to its section.
void overview(std::string& out, const RunRecord& run) {
    if (run.devices.empty()) return;
    out +=
        "<table class=\"overview\"><caption>Devices: checks and failures</caption><thead><tr>"
        "<th scope=\"col\">device</th><th scope=\"col\">state</th><th scope=\"col\">checks</th>"
        "<th scope=\"col\">failures</th></tr></thead><tbody>";
    for (size_t i = 0; i < run.devices.size(); ++i) {
        const ReportDevice& device = run.devices[i];
        Tally t = device_tally(device);
        out += "<tr class=\"" + std::string(state_class(t)) + "\" data-device=\"" +
               text(device.name) + "\"><td><a href=\"#device-" + std::to_string(i) + "\">" +
               text(device_heading(run, device)) + "</a></td><td class=\"state\">" + state_word(t) +
               "</td><td class=\"count\">" + std::to_string(t.passed + t.failed + t.todo) +
               "</td><td class=\"count\">" + std::to_string(t.failed) + "</td></tr>";
    }
    out += "</tbody></table>";
}

}  // namespace

bool write_report_page(const char* path, const RunRecord& run) {
    // The content policy forbids loading anything and allows inline styles, which both the style
    // block and the indentation in tree() need. A script, font or image added to the page would be
    // blocked until the policy is changed too.
    std::string out =
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
        "style-src 'unsafe-inline'\"><title>mmtest " +
        text(run.test) + ": device report</title><style>" + page_style +
        "</style></head><body><main>";
    char summary[160];
    // These totals come from the record and are not added up from the tallies on the page. The
    // wording matches the summary line the runner prints to the console.
    snprintf(summary, sizeof summary, "%ld tests executed, %ld marked as todo, %ld %s.",
             run.executed, run.todo, run.failures, run.failures == 1 ? "failure" : "failures");
    out += "<h1>mmtest " + text(run.test) + ": device report</h1><p class=\"summary\">" +
           text(run.test) + ": " + summary + "</p>";
    run_details(out, run);
    overview(out, run);
    // These checks belong to no device, so the overview table does not count them; this paragraph
    // is where they and their failures appear.
    check_summary(out, run, "checks before the first device", run.run_checks);
    for (size_t i = 0; i < run.devices.size(); ++i) {
        const ReportDevice& device = run.devices[i];
        // The id is the target of the overview's link, so it has to be built from the same index
        // as there.
        out += "<section class=\"device\" id=\"device-" + std::to_string(i) + "\" data-device=\"" +
               text(device.name) + "\"><h2>" + text(device_heading(run, device)) + "</h2>";
        record_table(out, device);
        check_summary(out, run, "checks of the device itself", device.checks);
        matrix(out, run, device);
        timing_chart(out, device);
        recording_table(out, device);
        measurement_table(out, device);
        tree(out, run, device);
        out += "</section>";
    }
    out += "</main></body></html>\n";
    // The file is touched only here, once the page is complete, and the writer's result is passed
    // on as the function's own.
    return write_whole_file(path, out);
}

}  // namespace harness
