#include "harness/report_record.h"
#include "harness/whole_file.h"
bool write_report_page(const char* path, const RunRecord& run) {
    return write_whole_file(path, run.test);
}
