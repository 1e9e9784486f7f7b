// The "wave" test; its checks come with the suite's own work.
#include "harness/runner.h"

void run_wave_test() {}
