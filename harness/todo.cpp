// Todo blocks: checks expected to fail on one named platform.
#include <cstring>

#include "harness/check.h"
#include "harness/settings.h"

namespace harness {

namespace {

// Exact, case-sensitive comparison with the configured platform name.
bool is_this_platform(const char* platform) {
    return platform != nullptr && platform_name != nullptr && strcmp(platform_name, platform) == 0;
}

}  // namespace

void todo_begin(const char* platform) {
    ThreadCheckState* state = get_thread_state();
    if (is_this_platform(platform)) state->todo_level++;
    state->todo_loop = 1;
}

int todo_next() {
    ThreadCheckState* state = get_thread_state();
    int loop = state->todo_loop;
    state->todo_loop = 0;
    return loop;
}

void todo_end(const char* platform) {
    ThreadCheckState* state = get_thread_state();
    if (is_this_platform(platform)) state->todo_level--;
}

}  // namespace harness
