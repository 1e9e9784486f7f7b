// The guarded format record and the fault trap around a call that may read past it.
//
// The trap is a SIGSEGV/SIGBUS handler that lives only for the duration of one
// run_guarding_page call. A fault inside the no-access page of that call, on the calling
// thread, jumps back to run_guarding_page; any other fault puts the previous handler back
// and lets the faulting instruction run again, so it meets the action it would have met
// without us. The jump skips the frames between the fault and run_guarding_page: code that
// faults there must hold no lock and own nothing that needs a destructor.
#include "support/guarded_page.h"

#include <pthread.h>
#include <setjmp.h>
#include <signal.h>

#include <cstdint>

#include "platform/kernel.h"

namespace support {

GuardedPages guarded_pages_allocate(DWORD page_size) {
    GuardedPages pages = {nullptr, page_size, false};
    void* block = VirtualAlloc(nullptr, 2 * static_cast<SIZE_T>(page_size),
                               MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (block == nullptr) return pages;
    pages.base = static_cast<BYTE*>(block);
    DWORD old_protect = 0;
    pages.protected_ok =
        VirtualProtect(pages.base + page_size, page_size, PAGE_NOACCESS, &old_protect) != FALSE;
    return pages;
}

PCMWAVEFORMAT* guarded_pages_record(const GuardedPages& pages) {
    return reinterpret_cast<PCMWAVEFORMAT*>(pages.base + pages.page_size - sizeof(PCMWAVEFORMAT));
}

void guarded_pages_release(GuardedPages& pages) {
    if (pages.base != nullptr) VirtualFree(pages.base, 0, MEM_RELEASE);
    pages.base = nullptr;
    pages.protected_ok = false;
}

namespace {

const GuardedPages* active_guard = nullptr;

}  // namespace

void set_active_guard(const GuardedPages* pages) {
    active_guard = pages;
}

bool in_active_guard(const void* address) {
    if (active_guard == nullptr || active_guard->base == nullptr) return false;
    auto at = reinterpret_cast<uintptr_t>(address);
    auto base = reinterpret_cast<uintptr_t>(active_guard->base);
    return at >= base && at < base + 2 * static_cast<uintptr_t>(active_guard->page_size);
}

namespace {

// State of the one active trap; run_guarding_page is not reentrant.
struct Trap {
    uintptr_t guard_begin;
    uintptr_t guard_end;
    pthread_t owner;
    sigjmp_buf resume;
    const void* fault_address;
    struct sigaction previous_segv;
    struct sigaction previous_bus;
};

Trap trap;
volatile sig_atomic_t trap_armed = 0;

void restore_previous_handlers() {
    sigaction(SIGSEGV, &trap.previous_segv, nullptr);
    sigaction(SIGBUS, &trap.previous_bus, nullptr);
}

void on_fault(int signal_number, siginfo_t* info, void*) {
    uintptr_t address = reinterpret_cast<uintptr_t>(info->si_addr);
    if (trap_armed && pthread_equal(pthread_self(), trap.owner) && address >= trap.guard_begin &&
        address < trap.guard_end) {
        trap_armed = 0;
        trap.fault_address = info->si_addr;
        siglongjmp(trap.resume, 1);
    }
    // Not ours: hand the fault to whoever had it before. A fault raised by the hardware
    // repeats when the instruction runs again; one sent by kill() or raise() is sent again
    // and stays pending until this handler returns.
    restore_previous_handlers();
    if (info->si_code <= 0) raise(signal_number);
}

}  // namespace

bool run_guarding_page(const GuardedPages& pages, const std::function<void()>& call,
                       const void** fault_address) {
    uintptr_t base = reinterpret_cast<uintptr_t>(pages.base);
    trap.guard_begin = base + pages.page_size;
    trap.guard_end = base + 2 * static_cast<uintptr_t>(pages.page_size);
    trap.owner = pthread_self();
    trap.fault_address = nullptr;

    struct sigaction action = {};
    action.sa_sigaction = on_fault;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, &trap.previous_segv);
    sigaction(SIGBUS, &action, &trap.previous_bus);

    bool completed = true;
    // The saved signal mask is restored by the jump, so the fault signal is not left blocked.
    if (sigsetjmp(trap.resume, 1) == 0) {
        trap_armed = 1;
        call();
        trap_armed = 0;
    } else {
        completed = false;
        if (fault_address != nullptr) *fault_address = trap.fault_address;
    }
    restore_previous_handlers();
    return completed;
}

bool run_open_on_record(const void* record, const std::function<void()>& open,
                        const void** fault_address) {
    if (!in_active_guard(record)) {
        open();
        return true;
    }
    return run_guarding_page(*active_guard, open, fault_address);
}

}  // namespace support
