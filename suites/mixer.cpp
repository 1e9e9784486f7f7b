// The "mixer" test; its checks come with the suite's own work.
#include "harness/runner.h"

void run_mixer_test() {}
