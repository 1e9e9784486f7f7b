// Kernel services of the platform: events, waits, handles, last error, TLS,
// atomics, the process heap, virtual memory, the tick counter, wide strings, exit.
#pragma once

#include "platform/types.h"

// Wait results and time-outs.
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED 0x00000080u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu
#define INFINITE 0xFFFFFFFFu

// Last-error values used by the stand-in.
#define ERROR_SUCCESS 0u
#define ERROR_INVALID_FUNCTION 1u
#define ERROR_INVALID_HANDLE 6u
#define ERROR_NOT_ENOUGH_MEMORY 8u
#define ERROR_OUTOFMEMORY 14u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_INSUFFICIENT_BUFFER 122u
#define ERROR_NO_UNICODE_TRANSLATION 1113u
#define ERROR_INVALID_ADDRESS 487u
#define ERROR_NO_MORE_ITEMS 259u

// Thread-local storage.
#define TLS_OUT_OF_INDEXES 0xFFFFFFFFu

// Heap.
#define HEAP_ZERO_MEMORY 0x00000008u

// Virtual memory.
#define MEM_COMMIT 0x00001000u
#define MEM_RESERVE 0x00002000u
#define MEM_DECOMMIT 0x00004000u
#define MEM_RELEASE 0x00008000u
#define PAGE_NOACCESS 0x01u
#define PAGE_READONLY 0x02u
#define PAGE_READWRITE 0x04u

// Code pages.
#define CP_ACP 0u
#define CP_UTF8 65001u

#pragma pack(push, 1)
struct SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
};
#pragma pack(pop)
typedef SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;

struct SYSTEM_INFO {
    WORD wProcessorArchitecture;
    WORD wReserved;
    DWORD dwPageSize;
    LPVOID lpMinimumApplicationAddress;
    LPVOID lpMaximumApplicationAddress;
    DWORD_PTR dwActiveProcessorMask;
    DWORD dwNumberOfProcessors;
    DWORD dwProcessorType;
    DWORD dwAllocationGranularity;
    WORD wProcessorLevel;
    WORD wProcessorRevision;
};
typedef SYSTEM_INFO* LPSYSTEM_INFO;

extern "C" {

// Events and waits. Events are unnamed: a name fails with ERROR_INVALID_PARAMETER.
HANDLE CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manual_reset, BOOL initial_state,
                    LPCSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
BOOL CloseHandle(HANDLE handle);

// The calling thread's last-error value.
DWORD GetLastError(void);
void SetLastError(DWORD error);

// Thread-local storage slots.
DWORD TlsAlloc(void);
BOOL TlsFree(DWORD index);
LPVOID TlsGetValue(DWORD index);
BOOL TlsSetValue(DWORD index, LPVOID value);

// Atomic increment; returns the incremented value.
LONG InterlockedIncrement(LONG volatile* addend);
LONG InterlockedDecrement(LONG volatile* addend);

// The process heap.
HANDLE GetProcessHeap(void);
LPVOID HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes);
BOOL HeapFree(HANDLE heap, DWORD flags, LPVOID memory);

// System information and virtual memory.
void GetSystemInfo(LPSYSTEM_INFO info);
LPVOID VirtualAlloc(LPVOID address, SIZE_T size, DWORD allocation_type, DWORD protect);
BOOL VirtualProtect(LPVOID address, SIZE_T size, DWORD new_protect, DWORD* old_protect);
BOOL VirtualFree(LPVOID address, SIZE_T size, DWORD free_type);

// Milliseconds since start, from the platform clock (realtime or simulated).
DWORD GetTickCount(void);

// Wide strings.
int lstrlenW(LPCWSTR string);
int WideCharToMultiByte(UINT code_page, DWORD flags, LPCWSTR wide, int wide_chars, LPSTR multi,
                        int multi_bytes, LPCSTR default_char, LPBOOL used_default_char);

// Ends the process at once; flushes nothing.
[[noreturn]] void ExitProcess(UINT exit_code);

}  // extern "C"
