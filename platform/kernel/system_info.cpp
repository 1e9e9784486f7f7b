// System information: the page size and the processors.
#include <unistd.h>

#include <cstring>

#include "platform/kernel.h"

namespace {
constexpr WORD kArchitectureAmd64 = 9;
constexpr WORD kArchitectureArm64 = 12;
constexpr DWORD kProcessorAmdX8664 = 8664;
}  // namespace

void GetSystemInfo(LPSYSTEM_INFO info) {
    // Fields not assigned below read as 0, among them dwProcessorType on arm64.
    std::memset(info, 0, sizeof *info);
#if defined(__aarch64__)
    info->wProcessorArchitecture = kArchitectureArm64;
#else
    info->wProcessorArchitecture = kArchitectureAmd64;
    info->dwProcessorType = kProcessorAmdX8664;
#endif
    info->dwPageSize = static_cast<DWORD>(sysconf(_SC_PAGESIZE));
    info->lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(uintptr_t{0x10000});
    info->lpMaximumApplicationAddress = reinterpret_cast<LPVOID>(uintptr_t{0x7FFF'FFFE'FFFF});
    // sysconf gives -1 when it cannot tell, which becomes one processor. The upper limit matches
    // the 64 bits of the mask.
    long processors = sysconf(_SC_NPROCESSORS_ONLN);
    if (processors < 1) processors = 1;
    if (processors > 64) processors = 64;
    info->dwNumberOfProcessors = static_cast<DWORD>(processors);
    // One bit per processor, from bit 0: 4 processors give 0xF. 64 is handled apart because
    // shifting a 64-bit value by 64 is undefined.
    info->dwActiveProcessorMask =
        processors == 64 ? ~DWORD_PTR{0} : (DWORD_PTR{1} << processors) - 1;
    // VirtualAlloc places blocks on page boundaries, so that is its granularity here.
    info->dwAllocationGranularity = info->dwPageSize;
    info->wProcessorLevel = 6;
}
