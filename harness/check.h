// Check recording and reporting: every comparison of a test goes to check(), every
// trace to note(). Call them through CHECK and NOTE, which mark the call site first.
#pragma once

#include <cstdint>

#include "platform/types.h"

namespace harness {

// One record per thread that has used the harness; never freed.
struct ThreadCheckState {
    const char* file;
    int32_t line;
    int32_t todo_level;
    int32_t todo_loop;
};

// Process-wide counters, changed only by atomic increments.
extern LONG passed_count;
extern LONG failed_count;
extern LONG todo_failed_count;
extern LONG todo_passed_count;

// The thread-local slot of the per-thread records, allocated by the runner.
extern DWORD state_slot;

ThreadCheckState* get_thread_state();
void mark_check_site(const char* file, int line);
int check(int condition, const char* format, ...) __attribute__((format(printf, 2, 3)));
void note(const char* format, ...) __attribute__((format(printf, 1, 2)));

void todo_begin(const char* platform);
int todo_next();
void todo_end(const char* platform);

// The call-site forms: the report names the check's own file base name and line.
#define CHECK(condition, ...) \
    (::harness::mark_check_site(__FILE__, __LINE__), ::harness::check((condition), __VA_ARGS__))
#define NOTE(...) (::harness::mark_check_site(__FILE__, __LINE__), ::harness::note(__VA_ARGS__))
#define TODO(platform) \
    for (::harness::todo_begin(platform); ::harness::todo_next(); ::harness::todo_end(platform))

}  // namespace harness
