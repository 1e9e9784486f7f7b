// The program: the runner over the suites, on the platform's service.
#include "harness/runner.h"
#include "platform/drivers/driver.h"

int main(int argc, char** argv) {
    // Choose the devices before a named test starts, so that a refused profile ends the
    // program before the test prints anything.
    if (argc > 1 && lookup_test(argv[1])) mmdrv::active_driver();
    return program_main(argc, argv);
}
