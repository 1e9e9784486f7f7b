// The device selection of MMTEST_DEVICE, asked by the suites' device loops.
#include "support/device_selection.h"

#include <strings.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "harness/report.h"
#include "support/settings.h"

namespace support {

namespace {

// Kept apart from the set because an empty set alone could not tell "no selection, every device
// runs" from "nothing matched". select_devices writes both and device_selected reads them.
bool selection_active = false;
std::set<UINT> selected;

// A whole decimal number that fits a device id, or -1.
long id_of(const std::string& item) {
    // Nine digits at most, so the largest id, 999999999, fits a 32-bit long and strtol cannot
    // overflow. A longer run of digits gives -1 and is then tried as a name.
    if (item.empty() || item.size() > 9) return -1;
    for (char c : item)
        if (c < '0' || c > '9') return -1;
    return strtol(item.c_str(), nullptr, 10);
}

// Copies a fixed-size character field up to its terminator, or all N characters when it has none,
// so the read stays inside the array.
template <typename Field, size_t N>
std::string name_field(const Field (&field)[N]) {
    size_t length = 0;
    while (length < N && field[length] != '\0') length++;
    return std::string(field, length);
}

// The device's name as its capability record gives it; "" when it cannot be read.
std::string device_name(DeviceKind kind, UINT id) {
    switch (kind) {
        case DeviceKind::output: {
            WAVEOUTCAPSA caps = {};
            if (waveOutGetDevCapsA(id, &caps, sizeof caps) != MMSYSERR_NOERROR) return "";
            return name_field(caps.szPname);
        }
        case DeviceKind::input: {
            WAVEINCAPSA caps = {};
            if (waveInGetDevCapsA(id, &caps, sizeof caps) != MMSYSERR_NOERROR) return "";
            return name_field(caps.szPname);
        }
        case DeviceKind::mixer: {
            MIXERCAPSA caps = {};
            if (mixerGetDevCapsA(id, &caps, sizeof caps) != MMSYSERR_NOERROR) return "";
            return name_field(caps.szPname);
        }
    }
    return "";
}

const char* kind_words(DeviceKind kind) {
    switch (kind) {
        case DeviceKind::output:
            return "output devices";
        case DeviceKind::input:
            return "input devices";
        case DeviceKind::mixer:
            return "mixers";
    }
    return "devices";
}

}  // namespace

void select_devices(DeviceKind kind, UINT count, bool walks_mapper) {
    const char* value = getenv("MMTEST_DEVICE");
    selection_active = value != nullptr && value[0] != '\0';
    // Each call starts afresh, so ids chosen for one kind of device do not carry over to the next.
    selected.clear();
    if (!selection_active) return;
    harness::report_run_detail("selection", value);
    // With no devices the mapper is not selectable either, so "mapper" then matches nothing.
    bool mapper = walks_mapper && count > 0;
    std::vector<std::string> names;  // read only when an item is no id and not the mapper
    for (const std::string& item : setting_items(value)) {
        long id = id_of(item);
        if (id >= 0) {
            // An id out of range is dropped without a message as long as another item matches:
            // with two devices, "0,5" selects device 0. The item is not retried as a name, so a
            // device whose name is a short number is reached by its id.
            if (static_cast<unsigned long>(id) < count) selected.insert(static_cast<UINT>(id));
            continue;
        }
        if (mapper && strcasecmp(item.c_str(), "mapper") == 0) {
            selected.insert(WAVE_MAPPER);
            continue;
        }
        if (names.empty()) {
            for (UINT i = 0; i < count; ++i) names.push_back(device_name(kind, i));
            if (mapper) names.push_back(device_name(kind, WAVE_MAPPER));
        }
        // Devices sharing a name are all selected. The entry after the last device, at index
        // `count`, is the mapper's. Unreadable names are empty and skipped.
        for (UINT i = 0; i < names.size(); ++i)
            if (!names[i].empty() && names[i] == item) selected.insert(i < count ? i : WAVE_MAPPER);
    }
    if (!selected.empty()) return;
    refuse_setting(std::string("MMTEST_DEVICE=") + value + " matches none of the " +
                   std::to_string(count) + " " + kind_words(kind) +
                   (mapper ? " or the mapper" : ""));
}

bool device_selected(UINT id) {
    return !selection_active || selected.count(id) != 0;
}

}  // namespace support
