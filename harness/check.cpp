// The reporting core: per-thread check state, check() and note().
#include "harness/check.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "harness/report.h"
#include "harness/report_record.h"
#include "harness/settings.h"
#include "platform/kernel.h"

namespace harness {

LONG passed_count;
LONG failed_count;
LONG todo_failed_count;
LONG todo_passed_count;

DWORD state_slot = TLS_OUT_OF_INDEXES;

namespace {

// A heap record plus a link, so that every record ever made stays reachable until
// the process ends (a leak checker then sees the records of ended threads as live).
struct StateNode {
    ThreadCheckState state;
    StateNode* next;
};
std::atomic<StateNode*> all_states{nullptr};

// Used when the slot was never allocated or a record cannot be had: the harness
// must keep counting rather than crash, and per-thread state stays per thread.
thread_local ThreadCheckState fallback_state;

// The site's file as the build named it (its path in the repository), for the report files;
// the record keeps the base name the console shows.
thread_local const char* marked_path = nullptr;

ThreadCheckState* create_state() {
    auto* node =
        static_cast<StateNode*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(StateNode)));
    if (node == nullptr) return nullptr;
    if (!TlsSetValue(state_slot, &node->state)) {
        HeapFree(GetProcessHeap(), 0, node);
        return nullptr;
    }
    node->next = all_states.load(std::memory_order_relaxed);
    while (!all_states.compare_exchange_weak(node->next, node, std::memory_order_release,
                                             std::memory_order_relaxed)) {
    }
    return &node->state;
}

const char* site_file(const ThreadCheckState* state) {
    return state->file != nullptr ? state->file : "(unknown)";
}

// Whether what a format prints ends its line: only then may the status line come back below
// it (drawn after a line left open, it would overwrite that line).
bool ends_line(const char* format) {
    size_t length = format != nullptr ? strlen(format) : 0;
    return length > 0 && format[length - 1] == '\n';
}

void print_message(const char* format, va_list args) {
    if (format == nullptr || format[0] == '\0') return;
    printf(": ");
    vprintf(format, args);
}

// The site and the message of a note. Standard output is unbuffered, so a line that fits
// is formatted first and written at once: one write instead of one per part.
void write_note_line(const char* file, int line, const char* format, va_list args) {
    char text[1024];
    const int site = snprintf(text, sizeof text, "%s:%d:", file, line);
    if (site > 0 && static_cast<size_t>(site) < sizeof text) {
        va_list copy;
        va_copy(copy, args);
        const int message = vsnprintf(text + site, sizeof text - site, format, copy);
        va_end(copy);
        if (message >= 0 && static_cast<size_t>(site) + message < sizeof text) {
            fwrite(text, 1, static_cast<size_t>(site) + message, stdout);
            return;
        }
    }
    printf("%s:%d:", file, line);
    vprintf(format, args);
}

}  // namespace

ThreadCheckState* get_thread_state() {
    DWORD saved_error = GetLastError();
    ThreadCheckState* state = nullptr;
    if (state_slot != TLS_OUT_OF_INDEXES) {
        state = static_cast<ThreadCheckState*>(TlsGetValue(state_slot));
        if (state == nullptr) state = create_state();
    }
    if (state == nullptr) state = &fallback_state;
    SetLastError(saved_error);
    return state;
}

void mark_check_site(const char* file, int line) {
    ThreadCheckState* state = get_thread_state();
    const char* base = file;
    if (file != nullptr) {
        // A backslash counts only in a name without any slash.
        const char* cut = strrchr(file, '/');
        if (cut == nullptr) cut = strrchr(file, '\\');
        if (cut != nullptr) base = cut + 1;
    }
    state->file = base;
    state->line = line;
    marked_path = file;
}

int check(int condition, const char* format, ...) {
    ThreadCheckState* state = get_thread_state();
    va_list args;
    va_start(args, format);
    va_list report_args;
    va_copy(report_args, args);
    int result;
    CheckOutcome outcome;
    if (state->todo_level != 0) {
        if (condition) {
            report_before_output();
            printf("%s:%d: Test succeeded inside todo block", site_file(state), (int)state->line);
            print_message(format, args);
            if (ends_line(format)) report_after_output();
            InterlockedIncrement(&todo_passed_count);
            outcome = CheckOutcome::todo_passed;
            result = 0;
        } else {
            InterlockedIncrement(&todo_failed_count);
            outcome = CheckOutcome::todo_failed;
            result = 1;
        }
    } else if (condition) {
        if (show_successes != 0) {
            report_before_output();
            printf("%s:%d: Test succeeded\n", site_file(state), (int)state->line);
            report_after_output();
        }
        InterlockedIncrement(&passed_count);
        outcome = CheckOutcome::passed;
        result = 1;
    } else {
        report_before_output();
        printf("%s:%d: Test failed", site_file(state), (int)state->line);
        print_message(format, args);
        if (ends_line(format)) report_after_output();
        InterlockedIncrement(&failed_count);
        outcome = CheckOutcome::failed;
        result = 0;
    }
    va_end(args);
    report_check(outcome, marked_path, site_file(state), (int)state->line, format, report_args);
    va_end(report_args);
    return result;
}

void note(const char* format, ...) {
    ThreadCheckState* state = get_thread_state();
    if (debug_level <= 0) return;
    report_before_output();
    if (format == nullptr) {
        printf("%s:%d:", site_file(state), (int)state->line);
        return;
    }
    va_list args;
    va_start(args, format);
    va_list report_args;
    va_copy(report_args, args);
    write_note_line(site_file(state), (int)state->line, format, args);
    if (ends_line(format)) report_after_output();
    va_end(args);
    report_note(site_file(state), (int)state->line, format, report_args);
    va_end(report_args);
}

}  // namespace harness
