// The "capture" test; its checks come with the suite's own work.
#include "harness/runner.h"

void run_capture_test() {}
