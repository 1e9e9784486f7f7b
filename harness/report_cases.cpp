// The testcases of the report files: stable names, without line numbers, so that CI can follow
// a test from run to run across edits of the sources.
#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "harness/report_record.h"

namespace harness {

namespace {

// Collects testcases in the order of their first check; a name seen again in the same
// device and pass (two cells of one format and variant) gets " #2", " #3"...
class Cases {
  public:
    explicit Cases(const RunRecord& run) : run_(run) {}

    void begin_device(const std::string& key) {
        key_ = key;
        seen_in_device_.clear();
    }

    // One group of checks (a cell, a node) under its own name.
    void add_group(const std::string& name, const std::vector<CheckResult>& checks) {
        if (checks.empty()) return;
        int n = ++seen_in_device_[name];
        TestCase& tc = find(n == 1 ? name : name + " #" + std::to_string(n));
        for (const CheckResult& c : checks) tc.checks.push_back(&c);
    }

    // Checks named by their operation (those of the device itself, or of the run).
    void add_by_operation(const std::vector<CheckResult>& checks) {
        for (const CheckResult& c : checks) find(run_.sites[c.site].operation).checks.push_back(&c);
    }

    std::vector<TestCase> take() { return std::move(cases_); }

  private:
    TestCase& find(const std::string& name) {
        auto [it, is_new] = index_.try_emplace({key_, name}, cases_.size());
        if (is_new) cases_.push_back({key_, name, {}});
        return cases_[it->second];
    }

    const RunRecord& run_;
    std::string key_;
    std::map<std::string, int> seen_in_device_;
    std::map<std::pair<std::string, std::string>, size_t> index_;
    std::vector<TestCase> cases_;
};

}  // namespace

std::string device_key(const std::string& device_name) {
    std::string key;
    bool gap = false;
    for (unsigned char c : device_name) {
        if (isalnum(c) || c == '_') {
            if (gap && !key.empty()) key += '_';
            key += static_cast<char>(c);
            gap = false;
        } else {
            gap = true;
        }
    }
    return key.empty() ? "device" : key;
}

std::vector<TestCase> group_testcases(const RunRecord& run) {
    Cases cases(run);
    cases.begin_device("run");
    cases.add_by_operation(run.run_checks);
    for (const ReportDevice& device : run.devices) {
        cases.begin_device(device_key(device.name));
        cases.add_by_operation(device.checks);
        for (const ReportCell& cell : device.cells)
            cases.add_group(cell.row + " " + cell.column, cell.checks);
        // A line's controls are named below the line they belong to.
        std::vector<std::string> path;
        for (const ReportNode& node : device.nodes) {
            path.resize(static_cast<size_t>(node.depth > 0 ? node.depth : 0));
            std::string name;
            for (const std::string& above : path) name += above + " / ";
            name += node.name;
            path.push_back(node.name);
            cases.add_group(name, node.checks);
        }
    }
    return cases.take();
}

double testcase_seconds(const TestCase& tc) {
    unsigned long ms = 0;
    for (const CheckResult* c : tc.checks) ms += c->elapsed_ms;
    return static_cast<double>(ms) / 1000.0;
}

}  // namespace harness
