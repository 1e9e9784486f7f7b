// Typed reads of profile values with located refusals.
#include "platform/profile/profile_reader.h"

#include <algorithm>
#include <charconv>
#include <sstream>

#include "platform/common/wave_formats.h"
#include "platform/profile/profile_names.h"

namespace mmprofile {

// Reads typed values out of a parsed TOML table, checking each one's type and, where it has one,
// its range. An absent key and a refused one both come back empty or null, and only failed() tells
// them apart. Every refusal goes through fail(), whose state lasts as long as the reader, so a
// caller may read on after one and still report the first. The dotted path is joined only once a
// value is refused, which keeps good reads free of string building. The reader holds a reference
// to the file name, so that string must outlive it.
std::string ProfileReader::join(const std::string& path, std::string_view key) {
    return path.empty() ? std::string(key) : path + "." + std::string(key);
}

bool ProfileReader::fail(const toml::source_region& where, const std::string& key,
                         const std::string& message) {
    if (failed_) return false;
    failed_ = true;
    // The flag is set before this test, so a reader made with a null reason still reports through
    // failed() that something was refused.
    if (reason_) *reason_ = ProfileReason{file_, static_cast<int>(where.begin.line), key, message};
    return false;
}

bool ProfileReader::only_keys(const toml::table& table, const std::string& path,
                              std::span<const std::string_view> allowed) {
    // Of several unknown keys the first in alphabetical order is named, whatever the
    // order of the file.
    const toml::key* unknown = nullptr;
    for (auto&& [key, node] : table) {
        if (std::none_of(
                allowed.begin(), allowed.end(),
                [&](std::string_view name) { return toml::table::same_name(name, key.str()); }) &&
            (!unknown || key.str() < unknown->str()))
            unknown = &key;
    }
    if (unknown) return fail(unknown->source(), join(path, unknown->str()), "unknown key");
    // False also when an earlier read was refused, even if every key of this table is known.
    return !failed_;
}

std::optional<std::string> ProfileReader::string(const toml::table& table, std::string_view key,
                                                 const std::string& path) {
    const toml::node* node = table.get(key);
    if (!node) return std::nullopt;
    if (!node->is_string()) {
        fail(*node, join(path, key), "must be a string");
        return std::nullopt;
    }
    // Copied, because the node holds only a view into the parsed document's memory.
    return std::string(node->as_string()->get());
}

std::optional<int64_t> ProfileReader::integer(const toml::table& table, std::string_view key,
                                              const std::string& path, int64_t minimum,
                                              int64_t maximum) {
    const toml::node* node = table.get(key);
    if (!node) return std::nullopt;
    // A wrong type and a value out of range both fall through to the overload below, which repeats
    // the checks to choose the message.
    if (std::optional<int64_t> value = in_range(*node, minimum, maximum)) return value;
    return integer(*node, join(path, key), minimum, maximum);  // words the refusal
}

std::optional<int64_t> ProfileReader::integer(const toml::node& node, const std::string& key,
                                              int64_t minimum, int64_t maximum) {
    // The type is tested first so that the range message is kept for real integers. A float such
    // as 3.0 is refused here, not rounded.
    if (!node.is_integer()) {
        fail(node, key, "must be an integer");
        return std::nullopt;
    }
    int64_t value = node.as_integer()->get();
    if (value < minimum || value > maximum) {
        fail(node, key,
             "must be from " + std::to_string(minimum) + " to " + std::to_string(maximum));
        return std::nullopt;
    }
    return value;
}

std::optional<double> ProfileReader::number(const toml::table& table, std::string_view key,
                                            const std::string& path, double minimum,
                                            double maximum) {
    const toml::node* node = table.get(key);
    if (!node) return std::nullopt;
    double value;
    if (node->is_integer()) {
        // A whole number may stand for a float, so 1 reads as 1.0. Beyond 2^53 the conversion may
        // round.
        value = static_cast<double>(node->as_integer()->get());
    } else if (node->is_floating_point()) {
        value = node->as_floating_point()->get();
    } else {
        fail(*node, join(path, key), "must be a number");
        return std::nullopt;
    }
    // Written as a negated "inside" test because the parser accepts nan, which compares false with
    // everything. Testing value < minimum || value > maximum would let it through.
    if (!(value >= minimum && value <= maximum)) {
        fail(*node, join(path, key),
             "must be from " + std::to_string(minimum) + " to " + std::to_string(maximum));
        return std::nullopt;
    }
    return value;
}

std::optional<bool> ProfileReader::boolean(const toml::table& table, std::string_view key,
                                           const std::string& path) {
    const toml::node* node = table.get(key);
    if (!node) return std::nullopt;
    if (!node->is_boolean()) {
        fail(*node, join(path, key), "must be true or false");
        return std::nullopt;
    }
    return node->as_boolean()->get();
}

// The result points into the parsed tree and is valid only as long as that tree's nodes are.
const toml::table* ProfileReader::table(const toml::table& table, std::string_view key,
                                        const std::string& path) {
    const toml::node* node = table.get(key);
    if (!node) return nullptr;
    if (!node->is_table()) {
        fail(*node, join(path, key), "must be a table");
        return nullptr;
    }
    return node->as_table();
}

const toml::array* ProfileReader::array(const toml::table& table, std::string_view key,
                                        const std::string& path) {
    const toml::node* node = table.get(key);
    if (!node) return nullptr;
    if (!node->is_array()) {
        fail(*node, join(path, key), "must be an array");
        return nullptr;
    }
    return node->as_array();
}

std::optional<MMRESULT> ProfileReader::result_code(const toml::table& table, std::string_view key,
                                                   const std::string& path) {
    const toml::node* node = table.get(key);
    if (!node) return std::nullopt;
    // Any 32-bit number is taken, listed in the name table or not. The range check is what makes
    // the narrowing from int64_t to MMRESULT lossless.
    if (node->is_integer()) return integer(table, key, path, 0, 0xFFFFFFFFll);
    if (node->is_string()) {
        if (auto code = result_code_named(node->as_string()->get())) return code;
        fail(*node, join(path, key),
             "unknown result code \"" + std::string(node->as_string()->get()) + "\"");
        return std::nullopt;
    }
    fail(*node, join(path, key), "must be a result code name or a number");
    return std::nullopt;
}

std::optional<DWORD> ProfileReader::format_bits(const toml::table& table, std::string_view key,
                                                const std::string& path) {
    return bits_or_names(
        table, key, path, [](std::string_view name) { return mmcommon::caps_bit_named(name); },
        "format names");
}

// The named flags are or-ed: WAVE_ALLOWSYNC (2) and WAVE_FORMAT_DIRECT (8) give 10. An empty list
// gives 0, which is a present value and not an absent key.
std::optional<DWORD> ProfileReader::open_flags(const toml::table& table, std::string_view key,
                                               const std::string& path) {
    return bits_or_names(
        table, key, path, [](std::string_view name) { return open_flag_named(name); },
        "open flag names");
}

// The minor part is a whole number, not a decimal fraction: "5.10" gives 5 << 8 | 10 = 0x050A,
// while "5.1" gives 0x0501.
std::optional<DWORD> ProfileReader::version_of(const toml::node& node) {
    if (node.is_integer()) {
        auto value = in_range(node, 0, 0xFFFFFFFFll);
        return value ? std::optional<DWORD>(static_cast<DWORD>(*value)) : std::nullopt;
    }
    if (!node.is_string()) return std::nullopt;
    const std::string_view text = node.as_string()->get();
    // The usual form, plain digits either side of the dot, is read without a stream; any
    // other text goes through the stream, which alone decides what it takes.
    const size_t dot_at = text.find('.');
    auto digits = [](std::string_view s) {
        // Nine digits reach at most 999,999,999, which fits a 32-bit unsigned, so the from_chars
        // calls below cannot overflow and their results need no check.
        return !s.empty() && s.size() <= 9 &&
               std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (dot_at != std::string_view::npos && digits(text.substr(0, dot_at)) &&
        digits(text.substr(dot_at + 1))) {
        unsigned major = 0, minor = 0;
        std::from_chars(text.data(), text.data() + dot_at, major);
        std::from_chars(text.data() + dot_at + 1, text.data() + text.size(), minor);
        // A major part above 24 bits would lose its top bits in the shift. The largest version,
        // 16777215.255, gives 0xFFFFFFFF.
        if (major <= 0xFFFFFF && minor <= 0xFF) return (major << 8) | minor;
        return std::nullopt;
    }
    unsigned major = 0, minor = 0;
    char dot = 0, extra = 0;
    std::istringstream in{std::string(text)};
    // The last read has to fail, which shows that only blanks follow the minor part. "1.2.3" is
    // refused because a second dot is left over, while "5 . 1" passes because the stream skips
    // blanks, and so does "0000000005.1", too long for the quick form.
    if ((in >> major >> dot >> minor) && dot == '.' && !(in >> extra) && major <= 0xFFFFFF &&
        minor <= 0xFF)
        return (major << 8) | minor;
    return std::nullopt;
}

std::optional<DWORD> ProfileReader::version(const toml::table& table, std::string_view key,
                                            const std::string& path) {
    const toml::node* node = table.get(key);
    if (!node) return std::nullopt;
    if (std::optional<DWORD> value = version_of(*node)) return value;
    // version_of() takes every integer from 0 to 0xFFFFFFFF, so one that gets here is out of range
    // and integer() is certain to refuse it. Its result is dropped because only the message is
    // wanted.
    if (node->is_integer()) {
        integer(*node, join(path, key), 0, 0xFFFFFFFFll);  // words the refusal
        return std::nullopt;
    }
    fail(*node, join(path, key), "must be \"MAJOR.MINOR\" (minor at most 255) or a number");
    return std::nullopt;
}

}  // namespace mmprofile
