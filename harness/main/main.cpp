// The program: the runner over the suites, on the platform's service.
#include <cstdio>
#include <string>

#include "harness/runner.h"
#include "platform/drivers/selection.h"
#include "platform/kernel.h"

int main(int argc, char** argv) {
    // Choose the devices before a named test starts, so that a refused profile ends the
    // program before the test prints anything.
    if (argc > 1 && lookup_test(argv[1])) {
        std::string refusal;
        if (!mmdrv::choose_driver(&refusal)) {
            std::fprintf(stderr, "%s\n", refusal.c_str());
            std::fflush(stderr);
            ExitProcess(1);
        }
    }
    return program_main(argc, argv);
}
