// The interface name of a device. For a wave device, as the output and capture tests ask for it:
// the size query, the name query into a block of that size, and the name converted to printable
// text. Nothing here is checked; each test checks the answers in its own file.
#pragma once

#include <cstddef>
#include <string>

#include "platform/mmsystem.h"

namespace support {

struct InterfaceNameAnswer {
    MMRESULT size_result;  // of DRV_QUERYDEVICEINTERFACESIZE
    DWORD size;            // the size it reported, in bytes
    // The rest is filled only when the size query answered MMSYSERR_NOERROR.
    bool no_wide_block;    // no memory for a block of `size` bytes: the name was not asked for
    MMRESULT name_result;  // of DRV_QUERYDEVICEINTERFACE
    DWORD wide_chars;      // size / 2: the characters the block holds
    size_t wide_length;    // the name's length, counted within the block
    DWORD name_bytes;      // the block for the printable name (size / 2, at least 1)
    bool no_name_block;    // no memory for that block
    bool cut;              // the name did not fit its block and was cut
    // The printable name on the process heap: a copy of "not supported" when the size query
    // answered MMSYSERR_NOTSUPPORTED, nullptr when there is none. release_interface_name.
    char* name;
};

InterfaceNameAnswer query_output_interface_name(UINT device);
InterfaceNameAnswer query_input_interface_name(UINT device);
void release_interface_name(char* name);

// The interface name of a mixer (what names its device for every run that reaches it) as
// UTF-8, or "" when it has none or the query failed.
std::string mixer_interface_name(UINT device);

}  // namespace support
