// The JSON result file (MMTEST_JSON): the run's details, every device with its capability
// record, every check site with its runs and failures by device and cell, the testcases of
// the JUnit file and the measurements. docs/result.schema.json describes it; its
// schema_version changes whenever a field changes meaning or goes away.
#include <cmath>
#include <cstdio>
#include <map>
#include <string>

#include "harness/markup_text.h"
#include "harness/report_record.h"
#include "harness/whole_file.h"

namespace harness {

namespace {

// Builds the whole JSON text in memory from a finished run record and hands it to write_whole_file
// in one call. Writer appends one section after another to a single string, and each section
// leaves the punctuation the next one needs. The walk over the devices does double work: besides
// printing them it files each check under its site in uses_, which the sites section then prints,
// so devices() must run before sites(). Strings pass through quoted() and measured values through
// number(), which keep the output valid JSON.
constexpr int kSchemaVersion = 1;

// The surrounding quotes come from append_json_string, so callers add only the colons and commas
// around the result.
std::string quoted(const std::string& text) {
    std::string out;
    append_json_string(out, text);
    return out;
}

// JSON has no NaN or infinity, so such a value becomes null. Others keep six significant digits:
// 1234567 prints as 1.23457e+06, which is still a JSON number.
std::string number(double value) {
    if (!std::isfinite(value)) return "null";
    char text[40];
    snprintf(text, sizeof text, "%.6g", value);
    return text;
}

bool is_failure(CheckOutcome outcome) {
    return outcome == CheckOutcome::failed || outcome == CheckOutcome::todo_passed;
}

// Runs and failures of one site on one device and cell, in one pass.
struct SiteUse {
    std::string device, item;
    int pass = 1;
    long runs = 0, failures = 0, todo = 0;
    std::vector<std::string> messages;
};

// Serves one text() call: out_ starts afresh there, but uses_ keeps what it has gathered, so a
// second call would count each check twice.
class Writer {
  public:
    explicit Writer(const RunRecord& run) : run_(run), uses_(run.sites.size()) {}

    std::string text() {
        out_ = "{\n  \"schema_version\": " + std::to_string(kSchemaVersion) + ",\n";
        run_details();
        devices();
        sites();
        testcases();
        out_ += "\n}\n";
        return out_;
    }

  private:
    void run_details() {
        out_ += "  \"run\": {\"test\": " + quoted(run_.table_name) +
                ", \"argument\": " + quoted(run_.test) +
                ", \"started_at\": " + quoted(run_.started_at_utc) +
                ", \"host\": " + quoted(run_.host) + ", \"seconds\": " + number(run_.seconds) +
                ", \"passes\": " + std::to_string(run_.passes) +
                ",\n    \"checks\": " + std::to_string(run_.executed) +
                ", \"checks_todo\": " + std::to_string(run_.todo) +
                ", \"checks_failed\": " + std::to_string(run_.failures) + ",\n    \"details\": {";
        // Empty before the first entry and ", " afterwards, so no comma trails the last one, which
        // JSON would reject. The other lists use the same pattern.
        const char* comma = "";
        for (const auto& [name, value] : run_.details) {
            out_ += comma + quoted(name) + ": " + quoted(value);
            comma = ", ";
        }
        out_ += "}},\n";
    }

    // The separator is passed by reference because one device's array is filled by several calls
    // (the device itself, its cells, its nodes): only the very first measurement of them all goes
    // without a comma, even when earlier lists were empty.
    void measurement(const char*& comma, const std::string& item,
                     const std::vector<Measurement>& list) {
        for (const Measurement& m : list) {
            out_ += comma;
            out_ += "\n        {\"item\": " + quoted(item) + ", \"name\": " + quoted(m.name) +
                    ", \"value\": " + number(m.value) + ", \"unit\": " + quoted(m.unit) + "}";
            comma = ",";
        }
    }

    void use(const std::string& device, const std::string& item,
             const std::vector<CheckResult>& checks) {
        for (const CheckResult& c : checks) {
            std::vector<SiteUse>& list = uses_[c.site];
            // Only the newest entry is compared, so neighbouring checks with the same device, item
            // and pass share one. A site hit in passes 1, 1, 2 on one cell gets two entries, with
            // 2 runs and 1 run. The site number indexes uses_ directly and must be below the size
            // of run.sites.
            if (list.empty() || list.back().device != device || list.back().item != item ||
                list.back().pass != c.pass)
                list.push_back({device, item, c.pass, 0, 0, 0, {}});
            // Taken after the push_back, which may move the entries and would leave an earlier
            // reference dangling.
            SiteUse& u = list.back();
            u.runs++;
            if (is_failure(c.outcome)) {
                u.failures++;
                if (u.messages.size() < kSiteMessageCap) u.messages.push_back(c.message);
            } else if (c.outcome == CheckOutcome::todo_failed) {
                u.todo++;
            }
        }
    }

    void devices() {
        // Checks made outside any device appear under the device name "run" in the sites' uses,
        // and get no entry in the devices array.
        use("run", "", run_.run_checks);
        out_ += "  \"devices\": [";
        const char* comma = "";
        for (const ReportDevice& d : run_.devices) {
            // The same key goes into the sites' uses, so a reader can join a use to its device.
            std::string key = device_key(d.name);
            use(key, "", d.checks);
            // Both totals cover the device's own checks plus those of its cells and nodes, added
            // as the loops below reach them.
            long checks = static_cast<long>(d.checks.size()), failures = 0;
            auto count = [&](const std::vector<CheckResult>& list) {
                for (const CheckResult& c : list) failures += is_failure(c.outcome) ? 1 : 0;
            };
            count(d.checks);
            out_ += comma;
            out_ += "\n    {\"key\": " + quoted(key) + ", \"name\": " + quoted(d.name) +
                    ", \"pass\": " + std::to_string(d.pass) + ",\n      \"capabilities\": {";
            const char* field_comma = "";
            for (const auto& [name, value] : d.fields) {
                out_ += field_comma + quoted(name) + ": " + quoted(value);
                field_comma = ", ";
            }
            out_ += "},\n      \"measurements\": [";
            const char* m_comma = "";
            measurement(m_comma, "", d.measurements);
            for (const ReportCell& cell : d.cells) {
                std::string item = cell.row + " " + cell.column;
                use(key, item, cell.checks);
                checks += static_cast<long>(cell.checks.size());
                count(cell.checks);
                // A copy, since the run record is const and a timed cell gets its duration put in
                // front: two measurements then print as three.
                std::vector<Measurement> list = cell.measurements;
                // A playback that never ended has a duration of none (null).
                if (cell.timed)
                    list.insert(list.begin(),
                                {"duration", "ms", cell.ended ? cell.measured_ms : NAN});
                measurement(m_comma, item, list);
            }
            for (const ReportNode& node : d.nodes) {
                use(key, node.name, node.checks);
                checks += static_cast<long>(node.checks.size());
                count(node.checks);
                measurement(m_comma, node.name, node.measurements);
            }
            out_ += "],\n      \"checks\": " + std::to_string(checks) +
                    ", \"failures\": " + std::to_string(failures) + "}";
            comma = ",";
        }
        out_ += "],\n";
    }

    void sites() {
        out_ += "  \"sites\": [";
        const char* comma = "";
        // One index serves both lists, as uses_ has an entry per site. The site's totals come from
        // the record and are not summed from its uses; a site without uses prints an empty list.
        for (size_t i = 0; i < run_.sites.size(); ++i) {
            const CheckSite& s = run_.sites[i];
            out_ += comma;
            out_ += "\n    {\"file\": " + quoted(s.path) + ", \"line\": " + std::to_string(s.line) +
                    ", \"operation\": " + quoted(s.operation) +
                    ", \"runs\": " + std::to_string(s.runs) +
                    ", \"failures\": " + std::to_string(s.failures) +
                    ", \"todo\": " + std::to_string(s.todo_failed) + ", \"uses\": [";
            const char* use_comma = "";
            for (const SiteUse& u : uses_[i]) {
                out_ += use_comma;
                out_ += "\n      {\"device\": " + quoted(u.device) +
                        ", \"item\": " + quoted(u.item) + ", \"pass\": " + std::to_string(u.pass) +
                        ", \"runs\": " + std::to_string(u.runs) +
                        ", \"failures\": " + std::to_string(u.failures) +
                        ", \"todo\": " + std::to_string(u.todo) + ", \"messages\": [";
                const char* m_comma = "";
                for (const std::string& m : u.messages) {
                    out_ += m_comma + quoted(m);
                    m_comma = ", ";
                }
                out_ += "]}";
                use_comma = ",";
            }
            out_ += "]}";
            comma = ",";
        }
        out_ += "],\n";
    }

    void testcases() {
        out_ += "  \"testcases\": [";
        const char* comma = "";
        for (const TestCase& tc : group_testcases(run_)) {
            long failures = 0, todo = 0;
            for (const CheckResult* c : tc.checks) {
                if (is_failure(c->outcome)) failures++;
                if (c->outcome == CheckOutcome::todo_failed) todo++;
            }
            out_ += comma;
            out_ += "\n    {\"classname\": " + quoted(run_.table_name + "." + tc.device_key) +
                    ", \"name\": " + quoted(tc.name) +
                    ", \"checks\": " + std::to_string(tc.checks.size()) +
                    ", \"failures\": " + std::to_string(failures) +
                    ", \"todo\": " + std::to_string(todo) +
                    ", \"time\": " + number(testcase_seconds(tc)) + "}";
            comma = ",";
        }
        // The last section, hence no comma here; text() closes the outer object.
        out_ += "]";
    }

    // Held by reference, so the record must outlive the Writer.
    const RunRecord& run_;
    std::vector<std::vector<SiteUse>> uses_;
    std::string out_;
};

}  // namespace

bool write_json_file(const char* path, const RunRecord& run) {
    return write_whole_file(path, Writer(run).text());
}

}  // namespace harness
