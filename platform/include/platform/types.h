// Fixed-width types of the multimedia platform, as it publishes them.
#pragma once

#include <cstddef>
#include <cstdint>

typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef uint32_t UINT;
// Fixed at 32 bits; the language's own long is 64 bits on many 64-bit systems and would change the
// packed records.
typedef int32_t LONG;
typedef int32_t BOOL;
// Two bytes everywhere, unlike wchar_t, so wide strings are written as u"..." literals.
typedef char16_t WCHAR;
typedef char CHAR;
typedef uint32_t MMRESULT;
typedef uint32_t MMVERSION;

// Wide enough for a pointer, so callback and instance arguments can carry one through an integer.
typedef uintptr_t DWORD_PTR;
typedef uintptr_t UINT_PTR;
typedef intptr_t LONG_PTR;
typedef uintptr_t SIZE_T;

typedef void* LPVOID;
typedef const void* LPCVOID;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
typedef BYTE* LPBYTE;
typedef DWORD* LPDWORD;
typedef BOOL* LPBOOL;

// Handles are opaque pointer-wide values naming entries of a handle table.
typedef void* HANDLE;
// Never defined: separate incomplete types make passing one kind of handle for another a compile
// error.
struct HWAVEOUT__;
struct HWAVEIN__;
struct HMIXER__;
struct HMIXEROBJ__;
struct HWND__;
typedef HWAVEOUT__* HWAVEOUT;
typedef HWAVEIN__* HWAVEIN;
typedef HMIXER__* HMIXER;
typedef HMIXEROBJ__* HMIXEROBJ;
typedef HWND__* HWND;
typedef HWAVEOUT* LPHWAVEOUT;
typedef HWAVEIN* LPHWAVEIN;
typedef HMIXER* LPHMIXER;

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

#pragma pack(push, 1)
struct GUID {
    DWORD Data1;
    WORD Data2;
    WORD Data3;
    BYTE Data4[8];
};
#pragma pack(pop)
static_assert(sizeof(GUID) == 16);

// Compares field by field, and the loop covers the eight bytes of Data4.
inline bool operator==(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i]) return false;
    return true;
}
