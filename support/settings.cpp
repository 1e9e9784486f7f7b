/*
 * Splits a setting's text into its items and, for a setting that cannot be used, prints the reason
 * and ends the run.
 */
#include "support/settings.h"

#include <cstdio>

#include "harness/report.h"
#include "harness/runner.h"

namespace support {

std::vector<std::string> setting_items(const std::string& text) {
    std::vector<std::string> items;
    size_t start = 0;
    while (start < text.size()) {
        size_t comma = text.find(',', start);
        // The last item runs to the end of the text; start then passes the end and stops the loop.
        if (comma == std::string::npos) comma = text.size();
        if (comma > start) items.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    return items;
}

void refuse_setting(const std::string& message) {
    harness::report_before_output();
    fprintf(stderr, "mmtest: %s\n", message.c_str());
    fflush(stderr);
    harness::flush_and_exit(1);
}

}  // namespace support
