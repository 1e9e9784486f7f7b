// The loopback pairs of MMTEST_LOOPBACK, asked by support/loopback's pair lookup.
#include "support/loopback_setting.h"

#include <cstdlib>
#include <tuple>

#include "harness/report.h"
#include "support/settings.h"

namespace support {

namespace {

// Turns the user's loopback pairs into two maps, one keyed by output and one by input, and answers
// lookups from them. read_loopback_pairs fills this file-wide copy from the environment; until it
// has run, or when the setting is unset or empty, both maps are empty and each lookup yields
// nothing. A pair is entered in both maps together, so that one is always the inverse of the
// other.
StatedPairs stated;

bool id_of(const std::string& text, UINT* id) {
    // Nine digits stay below 2^32, so the conversion cannot overflow. The digit test also refuses
    // "-1" and " 3", which strtoul would accept.
    if (text.empty() || text.size() > 9 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    *id = static_cast<UINT>(strtoul(text.c_str(), nullptr, 10));
    return true;
}

std::optional<UINT> found(const std::map<UINT, UINT>& map, UINT key) {
    auto at = map.find(key);
    return at != map.end() ? std::optional<UINT>(at->second) : std::nullopt;
}

// One OUTPUT:INPUT item, or false with the reason.
bool parse_item(const std::string& item, UINT outputs, UINT inputs, StatedPairs* pairs,
                std::string* error) {
    // The first colon splits the item: "1:2:3" leaves "2:3" for the input, which id_of refuses.
    const size_t colon = item.find(':');
    UINT output = 0, input = 0;
    if (colon == std::string::npos || !id_of(item.substr(0, colon), &output) ||
        !id_of(item.substr(colon + 1), &input)) {
        *error = "\"" + item + "\" is not OUTPUT:INPUT (two device ids)";
        return false;
    }
    const auto name = [&item](const char* kind, UINT id, UINT count) {
        return "\"" + item + "\" names " + kind + " " + std::to_string(id) + " of " +
               std::to_string(count) + " " + kind + " devices";
    };
    if (output >= outputs) {
        *error = name("output", output, outputs);
        return false;
    }
    if (input >= inputs) {
        *error = name("input", input, inputs);
        return false;
    }
    // Both sides are looked up before either map is written. With "0:1,2:1" the second item passes
    // for output 2 and fails for input 1.
    for (auto [kind, id, map] : {std::make_tuple("output", output, &pairs->input_of),
                                 std::make_tuple("input", input, &pairs->output_of)}) {
        if (map->count(id) != 0) {
            *error = "\"" + item + "\" names " + kind + " " + std::to_string(id) + " a second time";
            return false;
        }
    }
    pairs->input_of[output] = input;
    pairs->output_of[input] = output;
    return true;
}

}  // namespace

bool parse_loopback_pairs(const char* text, UINT outputs, UINT inputs, StatedPairs* pairs,
                          std::string* error) {
    *pairs = {};
    // One bad item discards the pairs read before it too, so the caller gets the whole list or
    // nothing.
    for (const std::string& item : setting_items(text != nullptr ? text : ""))
        if (!parse_item(item, outputs, inputs, pairs, error)) {
            *pairs = {};
            return false;
        }
    return true;
}

void read_loopback_pairs() {
    const char* value = getenv("MMTEST_LOOPBACK");
    // Cleared before the early return, so that a second read with the setting gone does not keep
    // the earlier pairs.
    stated = {};
    if (value == nullptr || value[0] == '\0') return;
    std::string error;
    if (parse_loopback_pairs(value, waveOutGetNumDevs(), waveInGetNumDevs(), &stated, &error)) {
        harness::report_run_detail("loopback", value);
        return;
    }
    refuse_setting(std::string("MMTEST_LOOPBACK=") + value + ": " + error);
}

std::optional<UINT> stated_input_of(UINT output) {
    return found(stated.input_of, output);
}
std::optional<UINT> stated_output_of(UINT input) {
    return found(stated.output_of, input);
}

}  // namespace support
