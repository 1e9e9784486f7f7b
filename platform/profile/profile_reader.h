// Typed reads from a profile's TOML tables that record the first refusal with the
// file, line and dotted key path it concerns.
#pragma once

#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mmsystem.h"
#include "platform/profile/profile_reason.h"
#include "platform/profile/profile_toml.h"

namespace mmprofile {

class ProfileReader {
  public:
    ProfileReader(const std::string& file, ProfileReason* reason) : file_(file), reason_(reason) {}

    bool failed() const { return failed_; }
    const std::string& file() const { return file_; }

    // Records a refusal; only the first one is kept. Returns false for convenience.
    bool fail(const toml::source_region& where, const std::string& key, const std::string& message);
    bool fail(const toml::node& node, const std::string& key, const std::string& message) {
        return fail(node.source(), key, message);
    }

    // Refuses any key of `table` that is not in `allowed`.
    bool only_keys(const toml::table& table, const std::string& path,
                   std::span<const std::string_view> allowed);
    bool only_keys(const toml::table& table, const std::string& path,
                   std::initializer_list<std::string_view> allowed) {
        return only_keys(table, path, std::span(allowed.begin(), allowed.size()));
    }

    // Each read returns nothing when the key is absent or refused (see failed()).
    std::optional<std::string> string(const toml::table& table, std::string_view key,
                                      const std::string& path);
    std::optional<int64_t> integer(const toml::table& table, std::string_view key,
                                   const std::string& path, int64_t minimum, int64_t maximum);
    // The same for a node that is not a key of a table (an element of a list); `key` is its
    // dotted path.
    std::optional<int64_t> integer(const toml::node& node, const std::string& key, int64_t minimum,
                                   int64_t maximum);
    // The node's integer when it is one within the range; nothing (and no refusal)
    // otherwise. The fast path of the reads, which name a key only when they refuse.
    static std::optional<int64_t> in_range(const toml::node& node, int64_t minimum,
                                           int64_t maximum) {
        const toml::value<int64_t>* number = node.as_integer();
        if (!number || number->get() < minimum || number->get() > maximum) return std::nullopt;
        return number->get();
    }
    std::optional<double> number(const toml::table& table, std::string_view key,
                                 const std::string& path, double minimum, double maximum);
    std::optional<bool> boolean(const toml::table& table, std::string_view key,
                                const std::string& path);
    const toml::table* table(const toml::table& table, std::string_view key,
                             const std::string& path);
    const toml::array* array(const toml::table& table, std::string_view key,
                             const std::string& path);

    // A result code by name ("MMSYSERR_NODRIVER") or number.
    std::optional<MMRESULT> result_code(const toml::table& table, std::string_view key,
                                        const std::string& path);
    // dwFormats bits: a list of names ("4S16") or a number.
    std::optional<DWORD> format_bits(const toml::table& table, std::string_view key,
                                     const std::string& path);
    // Open flags: a list of names ("WAVE_FORMAT_DIRECT") or a number.
    std::optional<DWORD> open_flags(const toml::table& table, std::string_view key,
                                    const std::string& path);
    // A number, or a list of names each looked up with `lookup` (a name to an optional bit)
    // and or-ed; `what` names the kind of name in messages ("format names").
    template <class Lookup>
    std::optional<DWORD> bits_or_names(const toml::table& table, std::string_view key,
                                       const std::string& path, Lookup lookup, const char* what);
    // A version: "MAJOR.MINOR" (minor at most 255) as MAJOR << 8 | MINOR, or a 32-bit number.
    std::optional<DWORD> version(const toml::table& table, std::string_view key,
                                 const std::string& path);
    // The node's version when it is one; nothing (and no refusal) otherwise.
    static std::optional<DWORD> version_of(const toml::node& node);
    // A list of integers, each within the range, into `out` as T (the range fits T). False
    // when the key is absent or refused (see failed()).
    template <class T>
    bool integers(const toml::table& table, std::string_view key, const std::string& path,
                  int64_t minimum, int64_t maximum, std::vector<T>* out);

    static std::string join(const std::string& path, std::string_view key);

  private:
    const std::string& file_;
    ProfileReason* reason_;
    bool failed_ = false;
};

template <class Lookup>
std::optional<DWORD> ProfileReader::bits_or_names(const toml::table& table, std::string_view key,
                                                  const std::string& path, Lookup lookup,
                                                  const char* what) {
    const toml::node* node = table.get(key);
    if (!node) return std::nullopt;
    if (node->is_integer()) {
        auto value = integer(table, key, path, 0, 0xFFFFFFFFll);
        return value ? std::optional<DWORD>(static_cast<DWORD>(*value)) : std::nullopt;
    }
    if (!node->is_array()) {
        fail(*node, join(path, key), std::string("must be a list of ") + what + " or a number");
        return std::nullopt;
    }
    DWORD bits = 0;
    const toml::array& names = *node->as_array();
    for (size_t i = 0; i < names.size(); ++i) {
        const toml::node& item = names[i];
        auto item_key = [&] { return join(path, key) + "[" + std::to_string(i) + "]"; };
        if (!item.is_string()) {
            fail(item, item_key(), std::string("must be one of the ") + what);
            return std::nullopt;
        }
        std::optional<DWORD> bit = lookup(item.as_string()->get());
        if (!bit) {
            fail(item, item_key(),
                 std::string("unknown ") + what + " \"" + std::string(item.as_string()->get()) +
                     "\"");
            return std::nullopt;
        }
        bits |= *bit;
    }
    return bits;
}

template <class T>
bool ProfileReader::integers(const toml::table& table, std::string_view key,
                             const std::string& path, int64_t minimum, int64_t maximum,
                             std::vector<T>* out) {
    const toml::array* list = array(table, key, path);
    if (!list) return false;
    out->clear();
    out->reserve(list->size());
    for (size_t i = 0; i < list->size(); ++i) {
        std::optional<int64_t> value = in_range((*list)[i], minimum, maximum);
        if (!value)
            value = integer((*list)[i], join(path, key) + "[" + std::to_string(i) + "]", minimum,
                            maximum);
        if (!value) return false;
        out->push_back(static_cast<T>(*value));
    }
    return true;
}

}  // namespace mmprofile
