// The signals of MMTEST_INPUT_SIGNAL, asked by the capture test.
#include "support/input_signal.h"

#include <cmath>
#include <cstdlib>

#include "harness/report.h"
#include "support/settings.h"

namespace support {

namespace {

// Keyed by input id. read_input_signals refills it and stated_signal_of hands out pointers into
// it, so a later read ends the life of those pointers.
std::map<UINT, StatedSignal> stated;

// A whole decimal number or a decimal fraction, with nothing after it.
bool number_of(const std::string& text, double* value) {
    // Empty text needs its own test: strtod would stop where it began, which is also the end, and
    // the check below would pass.
    if (text.empty() || text.size() > 32) return false;
    char* end = nullptr;
    *value = strtod(text.c_str(), &end);
    // The character list refuses what strtod alone would accept, such as "1e3", "0x10" or a
    // leading space; the end check refuses "1.2.3".
    return end == text.c_str() + text.size() && std::isfinite(*value) &&
           text.find_first_not_of("+-.0123456789") == std::string::npos;
}

bool id_of(const std::string& text, UINT* id) {
    // Nine digits reach at most 999999999, which fits a UINT, so the conversion cannot overflow.
    if (text.empty() || text.size() > 9 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    *id = static_cast<UINT>(strtoul(text.c_str(), nullptr, 10));
    return true;
}

// One ID=tone:HZ:DB or ID=wav:PATH item, or false with the reason.
bool parse_item(const std::string& item, UINT inputs, std::map<UINT, StatedSignal>* signals,
                std::string* error) {
    // Split at the first '=', so a path may itself contain one.
    const size_t equals = item.find('=');
    const std::string signal = equals != std::string::npos ? item.substr(equals + 1) : "";
    const bool file = signal.compare(0, 4, "wav:") == 0;
    UINT id = 0;
    if (equals == std::string::npos || !id_of(item.substr(0, equals), &id) ||
        !(file || signal.compare(0, 5, "tone:") == 0)) {
        // The message follows what was attempted: "x=wav:a" is shown the wav form, "0=tone" the
        // tone form, and "0=sine" both.
        const char* form = file                                ? "ID=wav:PATH"
                           : signal.compare(0, 4, "tone") == 0 ? "ID=tone:HZ:DB"
                                                               : "ID=tone:HZ:DB or ID=wav:PATH";
        *error = "\"" + item + "\" is not " + form;
        return false;
    }
    if (id >= inputs) {
        *error = "\"" + item + "\" names input " + std::to_string(id) + " of " +
                 std::to_string(inputs) + " input devices";
        return false;
    }
    // Compared as numbers, so "0" and "00" count as the same input.
    if (signals->count(id) != 0) {
        *error = "\"" + item + "\" names input " + std::to_string(id) + " a second time";
        return false;
    }
    if (file) {
        StatedSignal stated_file;
        stated_file.path = signal.substr(4);
        if (stated_file.path.empty()) {
            *error = "\"" + item + "\" names no file";
            return false;
        }
        // The file is read before the map is touched, so a failed read adds no entry.
        auto wav = std::make_shared<WavSignal>();
        std::string reason;
        if (!read_wav_signal(stated_file.path, wav.get(), &reason)) {
            *error = "\"" + item + "\": " + reason;
            return false;
        }
        stated_file.file = std::move(wav);
        (*signals)[id] = std::move(stated_file);
        return true;
    }
    // In "tone:440:-6" the colons are at 4 and 8, giving "440" and "-6". A third colon would land
    // in the level text, where number_of refuses it.
    const size_t first = signal.find(':'), second = signal.find(':', first + 1);
    if (second == std::string::npos) {
        *error = "\"" + item + "\" is not ID=tone:HZ:DB";
        return false;
    }
    StatedTone tone;
    if (!number_of(signal.substr(first + 1, second - first - 1), &tone.frequency_hz) ||
        tone.frequency_hz < 20 || tone.frequency_hz > 20000) {
        *error = "\"" + item + "\": the frequency is not 20 to 20000 Hz";
        return false;
    }
    if (!number_of(signal.substr(second + 1), &tone.level_db) || tone.level_db < -50 ||
        tone.level_db > 0) {
        *error = "\"" + item + "\": the level is not -50 to 0 dB of full scale";
        return false;
    }
    (*signals)[id].sine = tone;
    return true;
}

}  // namespace

// All or nothing: one bad item also drops the good ones before it, so the caller never sees half a
// setting.
bool parse_input_signals(const char* text, UINT inputs, std::map<UINT, StatedSignal>* signals,
                         std::string* error) {
    signals->clear();
    for (const std::string& item : setting_items(text != nullptr ? text : ""))
        if (!parse_item(item, inputs, signals, error)) {
            signals->clear();
            return false;
        }
    return true;
}

void read_input_signals(UINT inputs) {
    const char* value = getenv("MMTEST_INPUT_SIGNAL");
    std::string error;
    if (parse_input_signals(value, inputs, &stated, &error)) {
        // Reported only when at least one input has a signal, so value is not null here.
        if (!stated.empty()) harness::report_run_detail("input_signal", value);
        return;
    }
    refuse_setting(std::string("MMTEST_INPUT_SIGNAL=") + value + ": " + error);
}

// The pointer stays owned by the map; callers must not free it.
const StatedSignal* stated_signal_of(UINT device) {
    auto found = stated.find(device);
    return found != stated.end() ? &found->second : nullptr;
}

}  // namespace support
