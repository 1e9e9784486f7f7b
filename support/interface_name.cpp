/*
 * Asks a driver for a device's interface name in two steps, first its size and then the text, and
 * converts the wide characters to bytes. The output and input queries share one template that
 * records each step's result for the caller to judge, while the mixer query turns every failure
 * into an empty string. A wave name lives on the process heap and goes back through
 * release_interface_name.
 */
#include "support/interface_name.h"

#include <cstring>

#include "platform/kernel.h"
#include "support/wide_text.h"

namespace support {

namespace {

// Allocated like a converted name, so the caller releases either in the same way.
char* heap_copy(const char* text) {
    size_t bytes = strlen(text) + 1;
    auto* copy = static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, bytes));
    if (copy != nullptr) memcpy(copy, text, bytes);
    return copy;
}

// The device id goes where the handle would, as the driver messages take it.
template <typename Handle>
InterfaceNameAnswer query_interface_name(UINT device,
                                         MMRESULT (*message)(Handle, UINT, DWORD_PTR, DWORD_PTR)) {
    // Zeroed first, so an early return leaves the later fields false, zero or null.
    InterfaceNameAnswer answer = {};
    Handle as_handle = reinterpret_cast<Handle>(static_cast<UINT_PTR>(device));
    answer.size_result = message(as_handle, DRV_QUERYDEVICEINTERFACESIZE,
                                 reinterpret_cast<DWORD_PTR>(&answer.size), 0);
    if (answer.size_result == MMSYSERR_NOTSUPPORTED) answer.name = heap_copy("not supported");
    if (answer.size_result != MMSYSERR_NOERROR) return answer;

    HANDLE heap = GetProcessHeap();
    // Cleared, so that after a failed query the length is that of an empty text.
    auto* wide = static_cast<WCHAR*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, answer.size));
    if (wide == nullptr) {
        answer.no_wide_block = true;
        return answer;
    }
    answer.name_result = message(as_handle, DRV_QUERYDEVICEINTERFACE,
                                 reinterpret_cast<DWORD_PTR>(wide), answer.size);
    // Counted within the block: a name without its terminator does not read past it.
    answer.wide_chars = answer.size / 2;
    answer.wide_length = bounded_wide_length(wide, answer.wide_chars);
    if (answer.name_result == MMSYSERR_NOERROR) {
        // One byte per wide character: a size of 80 gives 40 characters and 40 bytes. Text that
        // needs more is marked cut. A size below 2 still gets one byte.
        answer.name_bytes = answer.wide_chars != 0 ? answer.wide_chars : 1;
        answer.name = static_cast<char*>(HeapAlloc(heap, 0, answer.name_bytes));
        if (answer.name == nullptr)
            answer.no_name_block = true;
        else
            answer.cut = !wide_to_ansi_bounded(wide, static_cast<int>(answer.wide_chars),
                                               answer.name, static_cast<int>(answer.name_bytes));
    }
    // The wide block is only a stepping stone and goes whether or not the name query succeeded.
    HeapFree(heap, 0, wide);
    return answer;
}

}  // namespace

InterfaceNameAnswer query_output_interface_name(UINT device) {
    return query_interface_name<HWAVEOUT>(device, waveOutMessage);
}

InterfaceNameAnswer query_input_interface_name(UINT device) {
    return query_interface_name<HWAVEIN>(device, waveInMessage);
}

// Null is accepted, since an answer may hold no name.
void release_interface_name(char* name) {
    if (name != nullptr) HeapFree(GetProcessHeap(), 0, name);
}

std::string mixer_interface_name(UINT device) {
    HMIXER as_handle = reinterpret_cast<HMIXER>(static_cast<UINT_PTR>(device));
    DWORD size = 0;
    // The bounds refuse a size too small for one character and cap the allocation at 65536 bytes.
    if (mixerMessage(as_handle, DRV_QUERYDEVICEINTERFACESIZE, reinterpret_cast<DWORD_PTR>(&size),
                     0) != MMSYSERR_NOERROR ||
        size < sizeof(WCHAR) || size > 0x10000)
        return "";
    std::u16string wide(size / sizeof(WCHAR), u'\0');
    if (mixerMessage(as_handle, DRV_QUERYDEVICEINTERFACE, reinterpret_cast<DWORD_PTR>(wide.data()),
                     size) != MMSYSERR_NOERROR)
        return "";
    // A UTF-16 unit takes at most three bytes in UTF-8, so four per unit leave room for the
    // terminator too.
    std::string text(wide.size() * 4, '\0');
    if (!wide_to_ansi_bounded(wide.data(), static_cast<int>(wide.size()), text.data(),
                              static_cast<int>(text.size())))
        return "";
    // Drops the unused tail, so the string's length is that of the name.
    text.resize(strlen(text.c_str()));
    return text;
}

}  // namespace support
