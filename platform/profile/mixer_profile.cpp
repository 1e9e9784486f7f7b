// The mixer part of a profile. Every refusal names the file, the line of the offending
// node (the table's own line when a key is missing) and the dotted key.
#include "platform/profile/mixer_profile.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <string_view>

#include "platform/drivers/mixer_values.h"
#include "platform/profile/mixer_profile_names.h"
#include "platform/profile/profile_names.h"
#include "platform/profile/profile_reader.h"

namespace mmprofile {

// A profile is read into the records of the drivers and of the deviations layer.
using namespace mmdrv;
using namespace mmdev;
namespace {

// One mixer as the profile describes it: the tree and values the driver gets, and the
// deviations the selection installs beside it.
struct MixerModel {
    // Control ids are given while the tree is read; line ids and missing item names are filled in
    // once all destinations are there.
    MixerInfo info;
    // Its size just before a control's values are added becomes that control's id, so values must
    // be added once per control, in reading order.
    mmdrv::virt::ControlValues values;
    // Holds an entry only for controls that deviate in some way, besides the mixer's answer rules.
    MixerDeviations deviations;
};

// These limits are int64_t because that type holds the DWORD and the LONG range alike, so one
// range check serves signed and unsigned keys.
constexpr int64_t kDwordMax = std::numeric_limits<DWORD>::max();
constexpr int64_t kLongMin = std::numeric_limits<LONG>::min();
constexpr int64_t kLongMax = std::numeric_limits<LONG>::max();
// Enough for any real mixer; keeps a typo from allocating gigabytes of values.
constexpr int64_t kMaxChannels = 32;
// Together with kMaxChannels this keeps a control with one value per channel and item to 32 * 256
// = 8192 values.
constexpr int64_t kMaxItems = 256;

// One table of the profile and where it stands: its parent, the key that names it and its
// index in an array of tables. Plain reads go through the shared ProfileReader (which keeps
// the first refusal); the mixer's own kinds of value are here. Each read takes a value of
// the expected kind itself and hands the key to the ProfileReader only to word a refusal,
// so the dotted path is made only then.
class Tables;

// The read methods share a convention: an absent optional key returns true and leaves *out as it
// was, so callers set their defaults first. False means that a refusal went to the reader and that
// reading must stop. The class holds references, not copies, so the reader, the parsed tree and
// the parent must outlive it.
class Table {
  public:
    Table(ProfileReader& reader, const toml::table& table, const Table* parent = nullptr,
          std::string_view key = {}, size_t index = kNoIndex)
        : reader_(reader), table_(table), parent_(parent), key_(key), index_(index) {}

    // Climbs to the outermost table and builds the path on the way back, for example
    // mixer[0].destination[1].
    std::string path() const {
        std::string path = parent_ ? parent_->key_path(key_) : std::string(key_);
        if (index_ != kNoIndex) path.append("[").append(std::to_string(index_)).append("]");
        return path;
    }
    std::string key_path(std::string_view key) const { return ProfileReader::join(path(), key); }
    const toml::node* find(std::string_view key) const { return table_.get(key); }

    bool fail_at(const toml::node& node, const std::string& key, const std::string& message) const {
        return reader_.fail(node, key, message);
    }
    // At the key's value, or at the table itself when the key is missing.
    bool fail(std::string_view key, const std::string& message) const {
        const toml::node* node = find(key);
        return fail_at(node ? *node : static_cast<const toml::node&>(table_), key_path(key),
                       message);
    }

    template <size_t N>
    bool only_keys(const std::string_view (&known)[N]) const {
        // This pass compares names without building a path. The reader repeats the check only when
        // an unknown key turns up, to word the refusal.
        for (auto&& [key, node] : table_)
            if (std::none_of(std::begin(known), std::end(known), [&](std::string_view name) {
                    return toml::table::same_name(name, key.str());
                }))
                return reader_.only_keys(table_, path(), std::span<const std::string_view>(known));
        // Known keys alone are not enough: a refusal that the reader already holds also gives
        // false.
        return !reader_.failed();
    }

    bool string(std::string_view key, mmdrv::MixerName* out, bool required = false) const {
        const toml::node* node = find(key);
        if (node && node->is_string()) {
            *out = mmdrv::MixerName(node->as_string()->get());
            return true;
        }
        // Reached when the key is absent or is no string; the overload below decides between
        // success and refusal.
        std::string text;
        if (!string(key, &text, required)) return false;
        // For an absent key `text` is empty, and storing it would wipe a default such as the short
        // name taken from the full name.
        if (node) *out = mmdrv::MixerName(text);
        return true;
    }

    bool string(std::string_view key, std::string* out, bool required = false) const {
        const toml::node* node = find(key);
        if (!node) return required ? fail(key, "missing") : true;
        if (node->is_string()) {
            *out = node->as_string()->get();
            return true;
        }
        // The value is known not to be a string here, so this call serves to record the refusal
        // with its line and path.
        return reader_.string(table_, key, path()).has_value();
    }

    bool boolean(std::string_view key, bool* out) const {
        const toml::node* node = find(key);
        if (!node) return true;
        if (node->is_boolean()) {
            *out = node->as_boolean()->get();
            return true;
        }
        return reader_.boolean(table_, key, path()).has_value();
    }

    bool integer(std::string_view key, int64_t low, int64_t high,
                 std::optional<int64_t>* out) const {
        const toml::node* node = find(key);
        // *out is not cleared for an absent key, so a caller that reuses one optional must reset
        // it between reads.
        if (!node) return true;
        *out = ProfileReader::in_range(*node, low, high);
        // The quick check gave nothing; the reader looks at the same node again, now with the
        // dotted path, and records why it is refused.
        if (!*out) *out = reader_.integer(*node, key_path(key), low, high);
        return out->has_value();
    }

    // An element of a list.
    bool integer_node(const toml::node& node, const std::string& key, int64_t low, int64_t high,
                      std::optional<int64_t>* out) const {
        *out = reader_.integer(node, key, low, high);
        return out->has_value();
    }

    template <class T>
    bool number(std::string_view key, T* out) const {
        std::optional<int64_t> value;
        // The upper bound comes from the field's own type, so the cast below loses nothing: a WORD
        // field takes 65535 and refuses 65536.
        if (!integer(key, 0, std::numeric_limits<T>::max(), &value)) return false;
        if (value) *out = static_cast<T>(*value);
        return true;
    }

    bool result(std::string_view key, MMRESULT* out, bool required = false) const {
        const toml::node* node = find(key);
        if (!node) return required ? fail(key, "missing") : true;
        std::optional<MMRESULT> value;
        // A known name is tried first, then a plain number. What neither accepts goes to the
        // reader, which has the last word.
        if (node->is_string()) value = result_code_named(node->as_string()->get());
        if (std::optional<int64_t> number = ProfileReader::in_range(*node, 0, kDwordMax))
            value = static_cast<MMRESULT>(*number);
        if (!value) value = reader_.result_code(table_, key, path());
        if (value) *out = *value;
        return value.has_value();
    }

    // A name from `names` or a number.
    template <size_t N>
    bool named(std::string_view key, const NamedValue (&names)[N], DWORD* out,
               bool required = false) const {
        const toml::node* node = find(key);
        if (!node) return required ? fail(key, "missing") : true;
        if (node->is_string()) {
            std::optional<DWORD> value = value_of_name(names, node->as_string()->get());
            if (!value)
                return fail(key, "unknown name \"" + std::string(node->as_string()->get()) + "\"");
            *out = *value;
            return true;
        }
        // Tested before integer() so that the message tells the user that names are accepted too.
        if (!node->is_integer()) return fail(key, "must be a name or a number");
        std::optional<int64_t> value;
        // The key is known to be present, so success here means that `value` is set and may be
        // dereferenced.
        if (!integer(key, 0, kDwordMax, &value)) return false;
        *out = static_cast<DWORD>(*value);
        return true;
    }

    // A list of names from `names` (their bits are or-ed) or a number.
    template <size_t N>
    bool flags(std::string_view key, const NamedValue (&names)[N], DWORD* out) const {
        const toml::node* node = find(key);
        if (!node) return true;
        if (const toml::array* list = node->as_array()) {
            DWORD bits = 0;
            bool all_named = true;
            // Stops at the first element that is no known name; the bits gathered until then are
            // dropped.
            for (size_t i = 0; i < list->size() && all_named; ++i) {
                const toml::node& item = (*list)[i];
                std::optional<DWORD> bit =
                    item.is_string() ? value_of_name(names, item.as_string()->get()) : std::nullopt;
                all_named = bit.has_value();
                if (bit) bits |= *bit;
            }
            // *out is written only when the whole list was understood, so a bad name leaves no
            // partial flags behind. An empty list counts as understood and gives 0.
            if (all_named) {
                *out = bits;
                return true;
            }
        }
        // Takes a plain number, and also a list that failed above, which is walked again for the
        // sake of the refusal.
        std::optional<DWORD> bits = reader_.bits_or_names(
            table_, key, path(), [&](std::string_view name) { return value_of_name(names, name); },
            "flag names");
        if (bits) *out = *bits;
        return bits.has_value();
    }

    // "MAJOR.MINOR" or a number.
    bool version(std::string_view key, DWORD* out) const {
        const toml::node* node = find(key);
        if (!node) return true;
        // The same two steps as in the other reads: a quick try without a path, then the reader
        // for whatever that does not take.
        std::optional<DWORD> value = ProfileReader::version_of(*node);
        if (!value) value = reader_.version(table_, key, path());
        if (value) *out = *value;
        return value.has_value();
    }

    // The tables of an array of tables, once each is known to be a table; absent gives none.
    bool tables(std::string_view key, Tables* out) const;

    bool subtable(std::string_view key, std::optional<Table>* out) const {
        const toml::node* node = find(key);
        // *out stays empty for an absent key, which is how the caller tells that there is no such
        // table.
        if (!node) return true;
        if (!node->is_table()) return reader_.table(table_, key, path()) != nullptr;
        // The new table points back to this one for its path, so it must not be used after this
        // one has gone.
        out->emplace(reader_, *node->as_table(), this, key);
        return true;
    }

    // Marks a table that is not an element of an array, for which path() adds no index.
    static constexpr size_t kNoIndex = static_cast<size_t>(-1);

  private:
    friend class Tables;

    ProfileReader& reader_;
    const toml::table& table_;
    // The parent outlives the table: tables are read depth first, each while its parent is.
    const Table* parent_;
    // Only a view: the keys passed in this file are string literals, so the text outlives the
    // table.
    std::string_view key_;
    size_t index_;
};

// The tables of an array of tables under a Table, each made when it is read (a list of them
// made first was an allocation for every line and mixer).
class Tables {
  public:
    // An absent array leaves this state: size() is 0, so loops over it do nothing and the null
    // parent is never followed.
    Tables() = default;
    Tables(const Table* parent, std::string_view key, const toml::array* list)
        : parent_(parent), key_(key), list_(list) {}

    size_t size() const { return list_ ? list_->size() : 0; }
    // Does not check the element's type; Table::tables() hands out a list only after finding each
    // element to be a table.
    Table operator[](size_t i) const {
        return Table(parent_->reader_, *(*list_)[i].as_table(), parent_, key_, i);
    }

    // Just enough for a range-for. Each step makes a Table by value, which lives through one pass
    // of the loop body, and that is long enough for the subtables read inside it to point to it as
    // their parent.
    class iterator {
      public:
        iterator(const Tables& of, size_t at) : of_(of), at_(at) {}
        Table operator*() const { return of_[at_]; }
        iterator& operator++() {
            ++at_;
            return *this;
        }
        bool operator!=(const iterator& other) const { return at_ != other.at_; }

      private:
        const Tables& of_;
        size_t at_;
    };
    iterator begin() const { return iterator(*this, 0); }
    iterator end() const { return iterator(*this, size()); }

  private:
    const Table* parent_ = nullptr;
    std::string_view key_;
    const toml::array* list_ = nullptr;
};

bool Table::tables(std::string_view key, Tables* out) const {
    const toml::node* node = find(key);
    if (!node) return true;
    const toml::array* list = node->as_array();
    // A single [name] table is refused too, since it is a table and not an array.
    if (!list) return fail(key, "must be an array of tables ([[" + key_path(key) + "]])");
    // All elements are checked before *out is set, so a refusal leaves the caller's list empty and
    // names the element, counted from 0.
    for (size_t i = 0; i < list->size(); ++i) {
        const toml::node& item = *list->get(i);
        if (!item.is_table())
            return fail_at(item, key_path(key) + "[" + std::to_string(i) + "]", "must be a table");
    }
    *out = Tables(this, key, list);
    return true;
}

bool read_answer(const Table& table, ResultRule* rule) {
    static constexpr std::string_view keys[] = {"operation", "result", "null_record",
                                                "size",      "flags",  "flags_all"};
    if (!table.only_keys(keys)) return false;
    if (!table.string("operation", &rule->operation, true)) return false;
    // A known operation of another family is refused as well, since the rule is stored with a
    // mixer's deviations.
    if (!is_operation_of(OperationFamily::mixer, rule->operation))
        return table.fail("operation", "not a mixer operation: " + rule->operation);
    if (!table.result("result", &rule->result, true)) return false;
    // The field is assigned only when the key is there, so an explicit false is written while an
    // omitted key leaves the rule's default.
    if (table.find("null_record")) {
        bool null_record = false;
        if (!table.boolean("null_record", &null_record)) return false;
        rule->null_record = null_record;
    }
    std::optional<int64_t> value;
    if (!table.integer("size", 0, kDwordMax, &value)) return false;
    if (value) rule->size = static_cast<UINT>(*value);
    // Without this reset an absent `flags` would leave the value of `size` here, and the rule
    // would get it as its flags.
    value.reset();
    if (!table.integer("flags", 0, kDwordMax, &value)) return false;
    if (value) rule->flags = static_cast<DWORD>(*value);
    // Needed for the same reason: `flags_all` must not inherit the value of `flags`.
    value.reset();
    if (!table.integer("flags_all", 0, kDwordMax, &value)) return false;
    if (value) rule->flags_all = static_cast<DWORD>(*value);
    return true;
}

bool read_target(const Table& table, MixerTargetInfo* target) {
    static constexpr std::string_view keys[] = {"type", "device_id", "name",
                                                "mid",  "pid",       "driver_version"};
    // The chain stops at the first refusal. Keys that are left out keep the defaults of the target
    // record.
    return table.only_keys(keys) && table.named("type", mixer_target_types, &target->type) &&
           table.number("device_id", &target->device_id) && table.string("name", &target->pname) &&
           table.number("mid", &target->mid) && table.number("pid", &target->pid) &&
           table.version("driver_version", &target->driver_version);
}

// Reads one control of `line` (whose channels are known) and its values and deviations.
class MixerReader {
  public:
    // The model is borrowed, not owned. One reader serves one mixer, so control ids run on from
    // line to line.
    explicit MixerReader(MixerModel* model) : model_(model) {}

    bool control(const Table& table, const MixerLineInfo& line, MixerControlInfo* control) {
        static constexpr std::string_view keys[] = {"type",
                                                    "name",
                                                    "short_name",
                                                    "flags",
                                                    "min",
                                                    "max",
                                                    "steps",
                                                    "value",
                                                    "multiple_items",
                                                    "item_names",
                                                    "write_result",
                                                    "ignore_writes",
                                                    "readback_offset",
                                                    "unfilled_reads",
                                                    "writes_taken",
                                                    "read_result_after_write",
                                                    "channels_read_result"};
        if (!table.only_keys(keys)) return false;
        // Taken before values() adds this control's entry; no other control may be read in
        // between, or two would share an id.
        control->id = static_cast<DWORD>(model_->values.size());
        if (!table.named("type", mixer_control_types, &control->type, true) ||
            !table.string("name", &control->name, true))
            return false;
        // The default for the read below, which overwrites it only if the key is present.
        control->short_name = control->name;
        if (!table.string("short_name", &control->short_name) ||
            !table.flags("flags", mixer_control_flags, &control->flags))
            return false;

        std::optional<int64_t> items;
        if (!table.integer("multiple_items", 0, kMaxItems, &items)) return false;
        control->multiple_items = static_cast<DWORD>(items.value_or(0));
        // Keeps count and flag in step: a positive count sets the flag by itself, and the flag
        // without a count is refused.
        if (control->multiple_items > 0)
            control->flags |= MIXERCONTROL_CONTROLF_MULTIPLE;
        else if (control->flags & MIXERCONTROL_CONTROLF_MULTIPLE)
            return table.fail("flags", "MULTIPLE needs multiple_items");
        // Comes after multiple_items, against which the length of the list is checked.
        if (!item_names(table, control)) return false;

        // Must run before values(), which checks against the bounds left in min_ and max_; in the
        // other order it would use those of the previous control.
        if (!range(table, control)) return false;
        if (!values(table, line, *control)) return false;
        return control_deviation(table, *control);
    }

  private:
    bool item_names(const Table& table, MixerControlInfo* control) {
        const toml::node* node = table.find("item_names");
        // The names stay empty and name_items() supplies them later.
        if (!node) return true;
        const toml::array* list = node->as_array();
        // The length must match exactly. For a control without multiple items that leaves only an
        // empty list.
        if (!list || list->size() != control->multiple_items)
            return table.fail("item_names", "expected a list of multiple_items strings");
        for (size_t i = 0; i < list->size(); ++i) {
            const toml::node& item = *list->get(i);
            if (!item.is_string())
                return table.fail_at(item,
                                     table.key_path("item_names") + "[" + std::to_string(i) + "]",
                                     "expected a string");
            control->item_names.emplace_back(item.as_string()->get());
        }
        return true;
    }

    bool range(const Table& table, MixerControlInfo* control) {
        const bool is_signed = control_is_signed(*control);
        // Bounds of a signed control may be negative; for the others a negative number is refused
        // as out of range.
        const int64_t low = is_signed ? kLongMin : 0;
        const int64_t high = is_signed ? kLongMax : kDwordMax;
        const bool boolean =
            (control->type & MIXERCONTROL_CT_UNITS_MASK) == MIXERCONTROL_CT_UNITS_BOOLEAN;
        std::optional<int64_t> minimum, maximum, steps;
        if (!table.integer("min", low, high, &minimum) ||
            !table.integer("max", low, high, &maximum) ||
            !table.integer("steps", 0, kDwordMax, &steps))
            return false;
        // Without keys the range is -32768 to 32767 for a signed control and 0 to 65535 for an
        // unsigned one, with a maximum of 1 if its unit is boolean.
        min_ = minimum.value_or(is_signed ? -32768 : 0);
        max_ = maximum.value_or(boolean ? 1 : is_signed ? 32767 : 65535);
        // Blames the maximum if it was given, else the minimum: min = 70000 alone exceeds the
        // default maximum of 65535, and the refusal points at `min`.
        if (min_ > max_) return table.fail(maximum ? "max" : "min", "min is above max");
        // A negative bound is stored as its two's complement bits: -32768 becomes 0xFFFF8000.
        control->minimum = static_cast<DWORD>(min_);
        control->maximum = static_cast<DWORD>(max_);
        control->steps = static_cast<DWORD>(steps.value_or(0));
        return true;
    }

    // One value for every slot, or a list with one per slot.
    bool values(const Table& table, const MixerLineInfo& line, const MixerControlInfo& control) {
        const DWORD slots = control_value_slots(line, control);
        // A control without a `value` key starts with the minimum in every slot.
        std::vector<DWORD> values(slots, static_cast<DWORD>(min_));
        if (const toml::node* node = table.find("value")) {
            if (const toml::array* list = node->as_array()) {
                // A list is neither stretched nor cut to fit; one value for all slots is written
                // without a list.
                if (list->size() != slots)
                    return table.fail_at(*node, table.key_path("value"),
                                         "expected one value or a list of " +
                                             std::to_string(slots) + " (one per channel" +
                                             (control.multiple_items ? " and item)" : ")"));
                for (size_t i = 0; i < slots; ++i) {
                    std::optional<int64_t> value =
                        ProfileReader::in_range(*list->get(i), min_, max_);
                    // The indexed path is built only after the quick check failed, so a good list
                    // costs no strings.
                    if (!value &&
                        !table.integer_node(*list->get(i),
                                            table.key_path("value") + "[" + std::to_string(i) + "]",
                                            min_, max_, &value))
                        return false;
                    values[i] = static_cast<DWORD>(*value);
                }
            } else {
                std::optional<int64_t> value = ProfileReader::in_range(*node, min_, max_);
                if (!value &&
                    !table.integer_node(*node, table.key_path("value"), min_, max_, &value))
                    return false;
                // A single value is spread over all channels and items.
                values.assign(slots, static_cast<DWORD>(*value));
            }
        }
        // Runs for controls without a `value` key as well, because the ids of the controls that
        // follow depend on it.
        model_->values.add(values);
        return true;
    }

    bool control_deviation(const Table& table, const MixerControlInfo& control) {
        ControlDeviation deviation;
        deviation.control_id = control.id;
        // Plain variables to read into; which of them count is decided below by whether the key is
        // present.
        MMRESULT result = MMSYSERR_NOERROR, read_result = MMSYSERR_NOERROR,
                 channels_result = MMSYSERR_NOERROR;
        std::optional<int64_t> offset, taken;
        if (!table.result("write_result", &result) ||
            !table.boolean("ignore_writes", &deviation.ignore_writes) ||
            !table.integer("readback_offset", kLongMin, kLongMax, &offset) ||
            !table.boolean("unfilled_reads", &deviation.unfilled_reads) ||
            !table.integer("writes_taken", 0, kDwordMax, &taken) ||
            !table.result("read_result_after_write", &read_result) ||
            !table.result("channels_read_result", &channels_result))
            return false;
        // The code alone cannot tell an absent key from a given MMSYSERR_NOERROR, so the presence
        // of the key decides.
        if (table.find("write_result")) deviation.write_result = result;
        if (table.find("read_result_after_write")) deviation.read_result_after_write = read_result;
        if (table.find("channels_read_result")) deviation.channels_read_result = channels_result;
        // Tests whether the key was given, not its value, so writes_taken = 0 without write_result
        // is refused too.
        if (taken && !deviation.write_result)
            return table.fail("writes_taken", "needs write_result");
        deviation.writes_taken = static_cast<uint32_t>(taken.value_or(0));
        deviation.readback_offset = static_cast<LONG>(offset.value_or(0));
        // Keys that change nothing, such as ignore_writes = false or readback_offset = 0, make no
        // entry. writes_taken needs no test of its own, since it is accepted only beside
        // write_result.
        if (deviation.write_result || deviation.ignore_writes || deviation.readback_offset != 0 ||
            deviation.unfilled_reads || deviation.read_result_after_write ||
            deviation.channels_read_result)
            model_->deviations.controls.push_back(deviation);
        return true;
    }

    MixerModel* model_;
    // Kept as int64_t because the control's DWORD fields no longer show the sign: a bound of -1
    // reads there as 0xFFFFFFFF.
    int64_t min_ = 0;
    int64_t max_ = 0;
};

// Reads a destination and, by calling itself once for each source, the lines under it. The nesting
// ends there: `source` is no known key of a source, and a source returns before the sources are
// looked for.
bool read_line(const Table& table, bool destination, MixerReader* reader, MixerLineInfo* line) {
    static constexpr std::string_view destination_keys[] = {
        "name",   "short_name",   "component_type", "channels", "target",
        "active", "disconnected", "control",        "source"};
    static constexpr std::string_view source_keys[] = {
        "name",   "short_name", "component_type", "channels",
        "target", "active",     "disconnected",   "control"};
    if (!(destination ? table.only_keys(destination_keys) : table.only_keys(source_keys)))
        return false;
    if (!table.string("name", &line->name, true)) return false;
    line->short_name = line->name;
    if (!table.string("short_name", &line->short_name)) return false;
    // Set before the read, which leaves it alone when the key is absent.
    line->component_type =
        destination ? MIXERLINE_COMPONENTTYPE_DST_UNDEFINED : MIXERLINE_COMPONENTTYPE_SRC_UNDEFINED;
    if (!table.named("component_type", mixer_component_types, &line->component_type)) return false;
    std::optional<int64_t> channels;
    if (!table.integer("channels", 1, kMaxChannels, &channels)) return false;
    // Must be known before the controls are read, because the number of their value slots depends
    // on it.
    line->channels = static_cast<DWORD>(channels.value_or(1));

    bool active = true, disconnected = false;
    if (!table.boolean("active", &active) || !table.boolean("disconnected", &disconnected))
        return false;
    // The two keys are independent: a line with neither is active and connected, and one with
    // disconnected = true alone carries both flags.
    line->flags =
        (active ? MIXERLINE_LINEF_ACTIVE : 0) | (disconnected ? MIXERLINE_LINEF_DISCONNECTED : 0);

    std::optional<Table> target;
    if (!table.subtable("target", &target)) return false;
    if (target && !read_target(*target, &line->target)) return false;

    Tables controls;
    if (!table.tables("control", &controls)) return false;
    // Room for all controls is made at once, so the entries are not moved while the list grows.
    line->controls.reserve(controls.size());
    for (const Table& entry : controls) {
        // The entry is added empty and filled in place, so a refusal leaves a half-read line; the
        // callers then drop the whole model.
        line->controls.emplace_back();
        if (!reader->control(entry, *line, &line->controls.back())) return false;
    }
    if (!destination) return true;

    Tables sources;
    if (!table.tables("source", &sources)) return false;
    // The source index + 1 has to fit the high word of the line id: with 0xFFFE sources the last
    // one gets 0xFFFE there.
    if (sources.size() > 0xFFFE) return table.fail("source", "too many sources");
    line->sources.reserve(sources.size());
    for (const Table& entry : sources) {
        line->sources.emplace_back();
        if (!read_line(entry, false, reader, &line->sources.back())) return false;
    }
    return true;
}

// Line ids: the destination index in the low word, the source index + 1 in the high word
// (0 for the destination itself).
void number_lines(MixerInfo* info) {
    for (size_t d = 0; d < info->destinations.size(); ++d) {
        MixerLineInfo& destination = info->destinations[d];
        destination.line_id = static_cast<DWORD>(d);
        // The second source (s = 1) of destination 3 gets 0x00020003.
        for (size_t s = 0; s < destination.sources.size(); ++s)
            destination.sources[s].line_id = static_cast<DWORD>(((s + 1) << 16) | d);
    }
}

// Items of a multiple-item control without names: on a destination with as many sources
// as items (a mux or a mixer control) they are the sources, otherwise "Item N".
void name_items(MixerLineInfo* line) {
    for (MixerControlInfo& control : line->controls) {
        // Names given in the profile are kept; their number was checked when they were read.
        if (!control.item_names.empty()) continue;
        // With three items and three sources, item i takes the name of source i; with two sources
        // the items become "Item 1" to "Item 3". A source line has no sources of its own, so its
        // items are numbered.
        for (DWORD i = 0; i < control.multiple_items; ++i)
            control.item_names.push_back(control.multiple_items == line->sources.size()
                                             ? line->sources[i].name
                                             : mmdrv::MixerName("Item " + std::to_string(i + 1)));
    }
    // Controls on the sources need names as well; the recursion ends there because a source's own
    // list is empty.
    for (MixerLineInfo& source : line->sources) name_items(&source);
}

bool read_mixer(const Table& table, MixerModel* model) {
    static constexpr std::string_view keys[] = {"name",    "mid",         "pid",   "driver_version",
                                                "support", "destination", "answer"};
    if (!table.only_keys(keys)) return false;
    MixerInfo& info = model->info;
    // Only the name is required; the other keys keep the record's defaults when they are left out.
    if (!table.string("name", &info.name, true) || !table.number("mid", &info.mid) ||
        !table.number("pid", &info.pid) || !table.version("driver_version", &info.driver_version) ||
        !table.number("support", &info.support))
        return false;

    Tables destinations;
    if (!table.tables("destination", &destinations)) return false;
    // The destination index goes into the low word of the line id, so the highest one is 0xFFFE
    // and never runs into the source part.
    if (destinations.size() > 0xFFFF) return table.fail("destination", "too many destinations");
    MixerReader reader(model);
    info.destinations.reserve(destinations.size());
    for (const Table& entry : destinations) {
        info.destinations.emplace_back();
        if (!read_line(entry, true, &reader, &info.destinations.back())) return false;
    }
    // The ids follow from the places in the tree, so this waits until all destinations and sources
    // are in it.
    number_lines(&info);
    // All controls have been read, so no more values are added after this.
    model->values.shrink_to_fit();
    // Cannot be done while a control is read: a destination's controls come before its sources,
    // whose names may be needed here.
    for (MixerLineInfo& destination : info.destinations) name_items(&destination);

    Tables answers;
    if (!table.tables("answer", &answers)) return false;
    // The rules are stored in the order in which the profile lists them.
    for (const Table& entry : answers) {
        model->deviations.answers.emplace_back();
        if (!read_answer(entry, &model->deviations.answers.back())) return false;
    }
    return true;
}

}  // namespace

bool read_mixer_profile(const toml::table& root, const std::string& file,
                        std::vector<mmdrv::virt::VirtualMixer>* mixers,
                        std::vector<MixerDeviations>* deviations, ProfileReason* reason) {
    ProfileReader reader(file, reason);
    Table top(reader, root);
    Tables tables;
    // A profile without a mixer table is accepted and gives two empty lists.
    if (!top.tables("mixer", &tables)) return false;
    // Mixers are read aside first. The caller's lists are cleared and filled only after the last
    // one was accepted, so a refusal leaves them as they were.
    std::vector<MixerModel> read(tables.size());
    for (size_t i = 0; i < tables.size(); ++i)
        if (!read_mixer(tables[i], &read[i])) return false;
    mixers->clear();
    deviations->clear();
    // Both lists grow together, so the same index in each belongs to the same mixer.
    for (MixerModel& model : read) {
        mixers->push_back({std::move(model.info), std::move(model.values)});
        deviations->push_back(std::move(model.deviations));
    }
    return true;
}

// The way for mixer tables that arrive one at a time: take() reads each into the members, and
// finish() gives out the lists or the first refusal.
MixerTables::MixerTables(std::string file) : file_(std::move(file)) {}

void MixerTables::take(size_t index, const toml::table& table) {
    // Counted even after a refusal, since finish() reads a count of 0 as no table having come this
    // way.
    ++taken_;
    // Later tables are not read, so reason_ keeps the first refusal.
    if (refused_) return;
    // A new reader for each call knows nothing of earlier refusals, which is why refused_ carries
    // them from one call to the next.
    ProfileReader reader(file_, &reason_);
    MixerModel model;
    // The table of the array's element index, named as mixer[index] in refusals.
    if (!read_mixer(Table(reader, table, nullptr, "mixer", index), &model)) {
        refused_ = true;
        return;
    }
    // The index serves only the wording of refusals; a mixer's place in the lists follows the
    // order of the calls.
    mixers_.push_back({std::move(model.info), std::move(model.values)});
    deviations_.push_back(std::move(model.deviations));
}

bool MixerTables::finish(const toml::table& root, std::vector<mmdrv::virt::VirtualMixer>* mixers,
                         std::vector<MixerDeviations>* deviations, ProfileReason* reason) {
    // The root is read only when no table was taken; otherwise what take() gathered is the whole
    // answer.
    if (!taken_) return read_mixer_profile(root, file_, mixers, deviations, reason);
    if (refused_) {
        // The caller's lists are left alone here, as in a refusal by read_mixer_profile().
        if (reason) *reason = reason_;
        return false;
    }
    *mixers = std::move(mixers_);
    *deviations = std::move(deviations_);
    // The lists were moved out of the members, so they can be fetched only once.
    return true;
}

}  // namespace mmprofile
