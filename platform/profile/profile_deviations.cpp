// Deviation keys: what a device or mapper table may switch on.
#include "platform/profile/profile_deviations.h"

#include <algorithm>

#include "platform/profile/profile_names.h"

namespace mmprofile {

// A profile is read into the records of the drivers and of the deviations layer.
using namespace mmdrv;
using namespace mmdrv::virt;
using namespace mmdev;
namespace {

// The mixer scope is neither output nor input, so it yields false here. Code that can meet a mixer
// must test for it before reading false as "wave input".
bool is_output(DeviationScope scope) {
    return scope == DeviationScope::output_device || scope == DeviationScope::output_mapper;
}
// Decides between the mapper keys and speed in deviation_keys. Other scopes yield false, the mixer
// included.
bool is_mapper(DeviationScope scope) {
    return scope == DeviationScope::output_mapper || scope == DeviationScope::input_mapper;
}

// The mixer is tested first because is_output is false for it, and its operations would otherwise
// be looked up among the wave input ones. A device and a mapper of the same direction share one
// family.
bool known_operation(DeviationScope scope, const std::string& name) {
    const OperationFamily family = scope == DeviationScope::mixer ? OperationFamily::mixer
                                   : is_output(scope)             ? OperationFamily::output
                                                                  : OperationFamily::input;
    return is_operation_of(family, name);
}

// Reads one answer table into *rule. Nothing is returned: a refusal is recorded in the reader, and
// *rule may then be untouched or half filled, so the caller has to look at reader.failed() before
// using it.
void read_answer(ProfileReader& reader, const toml::table& table, const std::string& path,
                 DeviationScope scope, ResultRule* rule) {
    const bool mixer = scope == DeviationScope::mixer;
    // The wave keys, of which a mixer's answer takes the first six.
    static constexpr std::string_view keys[] = {"operation", "result",    "null_record", "size",
                                                "flags",     "flags_all", "format_tag",  "rate",
                                                "bits",      "channels",  "message"};
    // The order of the array matters, since a mixer is allowed its first six names, operation to
    // flags_all. A mixer answer with a rate is refused here, which is why the reads of format_tag,
    // rate and the rest below need no test of the scope.
    if (!reader.only_keys(table, path, std::span(keys).first(mixer ? 6 : std::size(keys)))) return;
    auto operation = reader.string(table, "operation", path);
    auto result = reader.result_code(table, "result", path);
    // Leaves if a read has already failed, so that the "needs" messages below are given for absent
    // keys and do not follow an earlier error.
    if (reader.failed()) return;
    if (!operation) {
        reader.fail(table, path, "needs an operation");
        return;
    }
    if (!known_operation(scope, *operation)) {
        // The node can be dereferenced because operation holds a value, so the key is in the
        // table. The error then points at the name itself and not at the whole table.
        reader.fail(*table.get("operation"), ProfileReader::join(path, "operation"),
                    "\"" + *operation + "\" is not a " +
                        (mixer              ? "mixer"
                         : is_output(scope) ? "wave output"
                                            : "wave input") +
                        " operation");
        return;
    }
    if (!result) {
        reader.fail(table, path, "needs a result");
        return;
    }
    rule->operation = *operation;
    rule->result = *result;
    // The optional is stored whole, without value_or(false), so a rule can tell an absent
    // null_record from one that is false.
    rule->null_record = reader.boolean(table, "null_record", path);
    // The bounds here and below are those of the field's own type, so the casts lose nothing. For
    // the 16-bit fields, 65536 is refused instead of wrapping to 0.
    if (auto size = reader.integer(table, "size", path, 0, 0xFFFFFFFFll))
        rule->size = static_cast<UINT>(*size);
    rule->flags = reader.open_flags(table, "flags", path);
    rule->flags_all = reader.open_flags(table, "flags_all", path);
    // A tag is given by name or by number. The type is tested first so that an unknown name gets
    // its own message, while everything that is not a string goes through the range check of
    // reader.integer.
    if (const toml::node* tag = table.get("format_tag")) {
        if (tag->is_string()) {
            rule->format_tag = format_tag_named(tag->as_string()->get());
            if (!rule->format_tag)
                reader.fail(*tag, ProfileReader::join(path, "format_tag"),
                            "unknown format tag \"" + std::string(tag->as_string()->get()) + "\"");
        } else if (auto value = reader.integer(table, "format_tag", path, 0, 0xFFFF)) {
            rule->format_tag = static_cast<WORD>(*value);
        }
    }
    if (auto rate = reader.integer(table, "rate", path, 0, 0xFFFFFFFFll))
        rule->samples_per_sec = static_cast<DWORD>(*rate);
    if (auto bits = reader.integer(table, "bits", path, 0, 0xFFFF))
        rule->bits_per_sample = static_cast<WORD>(*bits);
    if (auto channels = reader.integer(table, "channels", path, 0, 0xFFFF))
        rule->channels = static_cast<WORD>(*channels);
    // The two interface queries can be given by name, matched exactly; other messages have to be
    // given as numbers. An absent key leaves rule->message at its default.
    if (const toml::node* message = table.get("message")) {
        if (message->is_string()) {
            const std::string_view name = message->as_string()->get();
            if (name == "DRV_QUERYDEVICEINTERFACE")
                rule->message = DRV_QUERYDEVICEINTERFACE;
            else if (name == "DRV_QUERYDEVICEINTERFACESIZE")
                rule->message = DRV_QUERYDEVICEINTERFACESIZE;
            else
                reader.fail(*message, ProfileReader::join(path, "message"),
                            "unknown message \"" + std::string(name) + "\"");
        } else if (auto value = reader.integer(table, "message", path, 0, 0xFFFFFFFFll)) {
            rule->message = static_cast<UINT>(*value);
        }
    }
}

// Takes either the string "never" or a whole number of milliseconds: "never" sets the flag and
// leaves delay_ms alone, while 250 sets delay_ms to 250 and leaves the flag alone. An absent key
// changes nothing, so the defaults in *timing stand.
void read_notification(ProfileReader& reader, const toml::table& table, std::string_view key,
                       const std::string& path, NotificationTiming* timing) {
    const toml::node* node = table.get(key);
    if (!node) return;
    if (node->is_string() && node->as_string()->get() == "never") {
        timing->never = true;
        return;
    }
    // The type is tested before the range, so a wrong type gets the message below that names both
    // forms, and an integer outside 0 to 3600000 (one hour) is left to reader.integer.
    if (node->is_integer()) {
        if (auto delay = reader.integer(table, key, path, 0, 3600000))
            timing->delay_ms = static_cast<uint32_t>(*delay);
        return;
    }
    reader.fail(*node, ProfileReader::join(path, key),
                "must be \"never\" or a delay in milliseconds");
}

// Sets just the operation and the result. Callers that want a narrower rule push it first and then
// set message, flags_all or formats_any through back(), before anything else is pushed.
ResultRule answer_of(const char* operation, MMRESULT result) {
    ResultRule rule;
    rule.operation = operation;
    rule.result = result;
    return rule;
}

// The flags that are short forms of answers. Those of capabilities and messages come after
// the profile's own answers, before the argument rules; those of opens after the rules.
void read_answer_flags(ProfileReader& reader, const toml::table& table, const std::string& path,
                       DeviationScope scope, WaveDeviations* deviations) {
    // Whatever is not an output is given the waveIn names, so this must be called with a wave
    // scope.
    const bool output = is_output(scope);
    const char* caps_w = output ? "waveOutGetDevCapsW" : "waveInGetDevCapsW";
    const char* message = output ? "waveOutMessage" : "waveInMessage";
    const char* open = output ? "waveOutOpen" : "waveInOpen";

    // An absent key and an explicit false come to the same: no rule is added.
    if (reader.boolean(table, "wide_caps_unsupported", path).value_or(false))
        deviations->answers.push_back(answer_of(caps_w, MMSYSERR_NOTSUPPORTED));
    const struct {
        const char* key;
        UINT message;
    } queries[] = {{"interface_size_result", DRV_QUERYDEVICEINTERFACESIZE},
                   {"interface_name_result", DRV_QUERYDEVICEINTERFACE}};
    // The test is for the key being present, not for its value, so a result code of 0 still adds a
    // rule.
    for (const auto& query : queries)
        if (auto result = reader.result_code(table, query.key, path)) {
            deviations->answers.push_back(answer_of(message, *result));
            // Ties the rule to one query. For an output device, interface_size_result becomes a
            // waveOutMessage rule for DRV_QUERYDEVICEINTERFACESIZE; without this line the rule
            // would not say which message it is for.
            deviations->answers.back().message = query.message;
        }

    // The three open rules are added in a fixed order, busy, then direct_refused, then
    // refused_formats, whatever the order of the keys in the profile.
    if (reader.boolean(table, "busy", path).value_or(false))
        deviations->answers_after_rules.push_back(answer_of(open, MMSYSERR_ALLOCATED));
    if (reader.boolean(table, "direct_refused", path).value_or(false)) {
        deviations->answers_after_rules.push_back(answer_of(open, MMSYSERR_INVALFLAG));
        // Restricts the refusal to opens that carry WAVE_FORMAT_DIRECT, so that it does not stand
        // for opens in general as the busy rule does.
        deviations->answers_after_rules.back().flags_all = WAVE_FORMAT_DIRECT;
    }
    // An empty set of formats adds no rule, because a formats_any of 0 would name no format to
    // refuse.
    if (auto bits = reader.format_bits(table, "refused_formats", path); bits && *bits) {
        deviations->answers_after_rules.push_back(answer_of(open, WAVERR_BADFORMAT));
        deviations->answers_after_rules.back().formats_any = *bits;
    }
}

// Turns a name into a time format, or records the error and returns nothing, so a caller only has
// to stop. The name may be a table key or a string value; node and key say where the error is
// placed.
std::optional<UINT> time_format(ProfileReader& reader, const toml::node& node,
                                const std::string& key, std::string_view name) {
    if (auto format = time_format_named(name)) return format;
    reader.fail(node, key, "unknown time format \"" + std::string(name) + "\"");
    return std::nullopt;
}

// An array of answer tables under `key`.
void read_answers(ProfileReader& reader, const toml::table& table, std::string_view key,
                  const std::string& path, DeviationScope scope, std::vector<ResultRule>* rules) {
    const toml::array* answers = reader.array(table, key, path);
    if (!answers) return;
    // Stops at the first failed table, so later ones cannot add errors of their own. The index in
    // the item path counts from 0: the second answer ends in "[1]".
    for (size_t i = 0; i < answers->size() && !reader.failed(); ++i) {
        std::string item = ProfileReader::join(path, key) + "[" + std::to_string(i) + "]";
        const toml::node& node = (*answers)[i];
        if (!node.is_table()) {
            reader.fail(node, item, "must be a table");
            break;
        }
        ResultRule rule;
        read_answer(reader, *node.as_table(), item, scope, &rule);
        // The rule is pushed even when read_answer has failed, so the list may end in an
        // unfinished rule. The rules count only if the reader has not failed.
        rules->push_back(std::move(rule));
    }
}

}  // namespace

// Lists the keys that a table of this scope may hold. read_deviations does not check its own
// table's keys and reads them without regard to scope, so a new key needs a place here as well as
// a read there. The views refer to string literals and stay valid after the vector is gone.
std::vector<std::string_view> deviation_keys(DeviationScope scope) {
    std::vector<std::string_view> keys = {
        "answer",         "wide_caps_unsupported", "interface_size_result",
        "interface_size", "interface_name_result", "refused_formats",
        "hidden_formats", "direct_refused",        "busy",
        "rewrite_format", "reads_pcm_cbsize",      "accepts_impossible",
        "notifications",
    };
    if (is_output(scope)) keys.insert(keys.end(), {"position_offset", "time_format_answers"});
    if (scope == DeviationScope::output_mapper) keys.push_back("smpte_fps");
    // Mapper keys and speed exclude each other. An output device thus gets the common keys,
    // position_offset and time_format_answers, speed, and then the sound faults at the end.
    if (is_mapper(scope))
        keys.insert(keys.end(), {"caps_without_devices", "interface"});
    else
        keys.push_back("speed");
    if (scope == DeviationScope::input_device)
        keys.insert(keys.end(),
                    {"record_short", "record_delay", "records_zeros", "encodes_wrongly"});
    if (scope == DeviationScope::output_device)
        keys.insert(keys.end(),
                    {"plays_silence", "drops_channel", "flips_8bit_sign", "gain", "clips_at",
                     "drops_ms", "sounds_late", "decodes_wrongly", "swaps_channels"});
    return keys;
}

// Appends one entry to platform_faults for each table of the "fault" array. The call's name picks
// the call and its default error, which an "error" key may replace: "VirtualProtect" with use 2
// and no error gives ERROR_INVALID_ADDRESS. The first bad table ends the reading, with the entries
// before it already in the set.
void read_platform_faults(ProfileReader& reader, const toml::table& root, DeviationSet* set) {
    using kernel::FaultyCall;
    static const struct {
        const char* name;
        FaultyCall call;
        DWORD error;  // what the call sets by default
    } calls[] = {{"CreateEvent", FaultyCall::create_event, ERROR_NOT_ENOUGH_MEMORY},
                 {"VirtualAlloc", FaultyCall::virtual_alloc, ERROR_NOT_ENOUGH_MEMORY},
                 {"VirtualProtect", FaultyCall::virtual_protect, ERROR_INVALID_ADDRESS},
                 {"HeapAlloc", FaultyCall::heap_alloc, ERROR_NOT_ENOUGH_MEMORY}};
    static const struct {
        const char* name;
        DWORD code;
    } errors[] = {{"ERROR_NOT_ENOUGH_MEMORY", ERROR_NOT_ENOUGH_MEMORY},
                  {"ERROR_OUTOFMEMORY", ERROR_OUTOFMEMORY},
                  {"ERROR_INVALID_PARAMETER", ERROR_INVALID_PARAMETER},
                  {"ERROR_INVALID_ADDRESS", ERROR_INVALID_ADDRESS},
                  {"ERROR_INVALID_HANDLE", ERROR_INVALID_HANDLE}};

    const toml::array* list = reader.array(root, "fault", "");
    if (!list) return;
    for (size_t i = 0; i < list->size() && !reader.failed(); ++i) {
        std::string path = "fault[" + std::to_string(i) + "]";
        const toml::node& node = (*list)[i];
        if (!node.is_table()) {
            reader.fail(node, path, "must be a table");
            return;
        }
        const toml::table& table = *node.as_table();
        if (!reader.only_keys(table, path, {"call", "use", "error"})) return;
        auto name = reader.string(table, "call", path);
        // Uses are counted from 1, so 0 is refused.
        auto use = reader.integer(table, "use", path, 1, 0xFFFFFFFFll);
        if (reader.failed()) return;
        if (!name || !use) {
            reader.fail(table, path, "needs a call and a use");
            return;
        }
        kernel::PlatformFault fault;
        bool known = false;
        // The default error is set here, before the "error" key is looked at; the other way round
        // it would overwrite the profile's choice. The names are distinct, so at most one matches.
        for (const auto& call : calls)
            if (*name == call.name) {
                fault.call = call.call;
                fault.error = call.error;
                known = true;
            }
        if (!known) {
            reader.fail(*table.get("call"), ProfileReader::join(path, "call"),
                        "must be \"CreateEvent\", \"VirtualAlloc\", \"VirtualProtect\" or "
                        "\"HeapAlloc\"");
            return;
        }
        fault.use = static_cast<uint32_t>(*use);
        if (const toml::node* error = table.get("error")) {
            std::string key = ProfileReader::join(path, "error");
            if (error->is_string()) {
                // known is still true from the search for the call, and must be cleared or an
                // unknown error name would pass.
                known = false;
                for (const auto& named : errors)
                    if (error->as_string()->get() == named.name) {
                        fault.error = named.code;
                        known = true;
                    }
                if (!known) {
                    reader.fail(*error, key,
                                "unknown error \"" + std::string(error->as_string()->get()) + "\"");
                    return;
                }
            } else if (auto code = reader.integer(table, "error", path, 0, 0xFFFFFFFFll)) {
                fault.error = static_cast<DWORD>(*code);
            } else {
                // The key is there but gave no usable number. Leaving here keeps the fault from
                // being stored with the call's default error in place of the one asked for.
                return;
            }
        }
        // Reached only by a table that was read in full, so unlike the answer lists this one never
        // holds a half-read entry.
        set->platform_faults.push_back(fault);
    }
}

// The scopes passed below serve to choose the operations allowed and the wording of errors. The
// rules go to lists of their own, apart from those of any described device.
void read_unknown_ids(ProfileReader& reader, const toml::table& root, DeviationSet* set) {
    const toml::table* table = reader.table(root, "unknown_id", "");
    if (!table || !reader.only_keys(*table, "unknown_id", {"output", "input", "mixer"})) return;
    read_answers(reader, *table, "output", "unknown_id", DeviationScope::output_device,
                 &set->unknown_output);
    read_answers(reader, *table, "input", "unknown_id", DeviationScope::input_device,
                 &set->unknown_input);
    read_answers(reader, *table, "mixer", "unknown_id", DeviationScope::mixer, &set->unknown_mixer);
}

// Writes each value straight into its record as it is read. Absent keys leave the fields as the
// caller set them, and after a failure the records hold a mixture that should not be used. timing
// and sound may be null for a table that has no such records.
void read_deviations(ProfileReader& reader, const toml::table& table, const std::string& path,
                     DeviationScope scope, WaveDeviations* deviations, StreamTiming* timing,
                     SoundFaults* sound) {
    // Has to come before read_answer_flags: both append to deviations->answers, and the profile's
    // own answers must stand ahead of the short forms.
    read_answers(reader, table, "answer", path, scope, &deviations->answers);
    // Writes only when the key is present, so an explicit false overwrites the target while an
    // absent key keeps its value.
    auto flag = [&](std::string_view key, bool* target) {
        if (auto value = reader.boolean(table, key, path)) *target = *value;
    };
    flag("reads_pcm_cbsize", &deviations->reads_pcm_cbsize);
    flag("accepts_impossible", &deviations->accepts_impossible);
    flag("caps_without_devices", &deviations->caps_without_devices);
    read_answer_flags(reader, table, path, scope, deviations);

    if (auto size = reader.integer(table, "interface_size", path, 0, 0xFFFFFFFFll))
        deviations->interface_size = static_cast<DWORD>(*size);
    // Unlike refused_formats, an empty set is stored here as it is.
    if (auto bits = reader.format_bits(table, "hidden_formats", path))
        deviations->hidden_formats = *bits;

    if (const toml::table* rewrite = reader.table(table, "rewrite_format", path)) {
        std::string at = ProfileReader::join(path, "rewrite_format");
        if (reader.only_keys(*rewrite, at, {"rate", "bits", "channels"})) {
            // The three parts are independent, and one left out keeps its field's default. The
            // lower bound of 1 refuses a rewrite to 0.
            if (auto rate = reader.integer(*rewrite, "rate", at, 1, 0xFFFFFFFFll))
                deviations->rewrite_rate = static_cast<DWORD>(*rate);
            if (auto bits = reader.integer(*rewrite, "bits", at, 1, 0xFFFF))
                deviations->rewrite_bits = static_cast<WORD>(*bits);
            if (auto channels = reader.integer(*rewrite, "channels", at, 1, 0xFFFF))
                deviations->rewrite_channels = static_cast<WORD>(*channels);
            // An empty table would ask for a rewrite without saying to what, so it is refused. The
            // test of failed() keeps this message from following an error found earlier.
            if (!reader.failed() && rewrite->empty())
                reader.fail(*rewrite, at, "needs rate, bits or channels");
        }
    }
    if (const toml::table* timings = reader.table(table, "notifications", path)) {
        std::string at = ProfileReader::join(path, "notifications");
        if (reader.only_keys(*timings, at, {"open", "done", "close"})) {
            read_notification(reader, *timings, "open", at, &deviations->open_notification);
            read_notification(reader, *timings, "done", at, &deviations->done_notification);
            read_notification(reader, *timings, "close", at, &deviations->close_notification);
        }
    }
    // The offset may be negative. The range is symmetric, so -2147483648 is refused although it
    // would fit 32 bits.
    if (auto offset = reader.integer(table, "position_offset", path, -0x7FFFFFFFll, 0x7FFFFFFFll))
        deviations->position_offset = *offset;
    if (const toml::table* answers = reader.table(table, "time_format_answers", path)) {
        std::string at = ProfileReader::join(path, "time_format_answers");
        // Each entry maps the format asked for, its key, to the format answered, its value. Both
        // go through time_format, and the first one that is unknown ends the loop.
        for (auto&& [key, node] : *answers) {
            std::string item = ProfileReader::join(at, key.str());
            auto asked = time_format(reader, node, item, key.str());
            if (!asked) break;
            // Must precede the as_string() below, which gives null for a node of another type.
            if (!node.is_string()) {
                reader.fail(node, item, "must be a time format name");
                break;
            }
            auto answered = time_format(reader, node, item, node.as_string()->get());
            if (!answered) break;
            deviations->time_format_answers.emplace_back(*asked, *answered);
        }
    }
    // A null timing ends the reading here, sound faults included, even if sound is not null.
    if (!timing) return;
    // The lower bound keeps out zero and negative speeds.
    if (auto speed = reader.number(table, "speed", path, 0.01, 100.0)) timing->speed = *speed;
    if (auto shortfall = reader.integer(table, "record_short", path, 0, 0xFFFFFFFFll))
        timing->record_short_bytes = static_cast<uint32_t>(*shortfall);
    if (auto delay = reader.integer(table, "record_delay", path, 0, 3600000))
        timing->record_delay_ms = static_cast<uint32_t>(*delay);

    if (!sound) return;
    flag("plays_silence", &sound->silent);
    // true for the second channel (the right side), or the channel's number from 0.
    if (const toml::node* dropped = table.get("drops_channel")) {
        if (dropped->is_boolean())
            sound->dropped_channel = dropped->as_boolean()->get() ? 1 : -1;
        else if (auto channel = ProfileReader::in_range(*dropped, 0, 31))
            sound->dropped_channel = static_cast<int>(*channel);
        else
            reader.fail(*dropped, ProfileReader::join(path, "drops_channel"),
                        "must be true, false or a channel number from 0 to 31");
    }
    flag("flips_8bit_sign", &sound->flips_8bit_sign);
    flag("records_zeros", &sound->records_zeros);
    flag("decodes_wrongly", &sound->decodes_wrongly);
    flag("encodes_wrongly", &sound->encodes_wrongly);
    flag("swaps_channels", &sound->swaps_channels);
    // Zero is allowed for both gain and clips_at, while clips_at ends at 1.0.
    if (auto gain = reader.number(table, "gain", path, 0.0, 100.0)) sound->gain = *gain;
    if (auto clip = reader.number(table, "clips_at", path, 0.0, 1.0)) sound->clip = *clip;
    if (auto drops = reader.integer(table, "drops_ms", path, 0, 3600000))
        sound->gap_ms = static_cast<uint32_t>(*drops);
    if (auto late = reader.integer(table, "sounds_late", path, 0, 3600000))
        sound->late_ms = static_cast<uint32_t>(*late);
}

}  // namespace mmprofile
