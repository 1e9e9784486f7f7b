// Ending the process.
#include <unistd.h>

#include "platform/kernel.h"

// At once, like the platform: no atexit handlers, no stream flushing.
void ExitProcess(UINT exit_code) {
    _exit(static_cast<int>(exit_code));
}
