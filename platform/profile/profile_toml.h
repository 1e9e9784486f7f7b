// The TOML reader of the profiles: the whole of TOML 1.0 that a profile can use (tables,
// arrays of tables, inline tables, dotted and quoted keys, strings of all four kinds,
// integers, floats, booleans, arrays), without dates and times, which no profile key takes.
//
// Its names and calls follow those of toml++, which it replaced (a profile of 64 devices of
// each kind cost the mixer test 78% of its instructions there), so that the profile code
// reads as before: parse() gives the root table or throws parse_error with the line and the
// key. The nodes of one parse live in one arena, shared by every copy of the root table.
// Keys and strings are views into the text parsed, which must outlive the tree: the text is
// held once, by the caller. tests/unit/virtual_profile_toml_differential_test.cpp holds it
// to toml++'s decisions and values.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <memory_resource>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mmprofile::toml {

struct source_position {
    uint32_t line = 0;  // 1-based
};
struct source_region {
    source_position begin;
};

class table;
class array;
template <class T>
class value;

enum class node_type : uint8_t { table, array, string, integer, floating_point, boolean };

class node {
  public:
    node_type type() const { return type_; }
    bool is_table() const { return type_ == node_type::table; }
    bool is_array() const { return type_ == node_type::array; }
    bool is_string() const { return type_ == node_type::string; }
    bool is_integer() const { return type_ == node_type::integer; }
    bool is_floating_point() const { return type_ == node_type::floating_point; }
    bool is_boolean() const { return type_ == node_type::boolean; }

    // Each gives nothing when the node is of another type (defined below the value types).
    const table* as_table() const;
    const array* as_array() const;
    // A string is a view into the document's text, or into a text built by the parse (one
    // with escapes, or of several lines) that lives as long as the root table.
    const value<std::string_view>* as_string() const;
    const value<int64_t>* as_integer() const;
    const value<double>* as_floating_point() const;
    const value<bool>* as_boolean() const;

    source_region source() const { return {{line_}}; }

  protected:
    node(node_type type, uint32_t line) : type_(type), line_(line) {}

  private:
    friend class parser;
    node_type type_;
    uint32_t line_;
};

template <class T>
class value : public node {
  public:
    const T& get() const { return value_; }

  private:
    friend class parser;
    value(node_type type, uint32_t line, T v) : node(type, line), value_(std::move(v)) {}
    T value_;
};

class key {
  public:
    std::string_view str() const { return {data_, size_}; }
    source_region source() const { return {{line_}}; }

  private:
    friend class parser;
    // The view kept as a pointer and a 32-bit length beside the line: 16 bytes, not 24, so
    // that a table's entry is 24 bytes (a profile of 256 devices of each kind has 33,000).
    void set_name(std::string_view name) {
        data_ = name.data();
        size_ = static_cast<uint32_t>(name.size());
    }
    const char* data_ = nullptr;
    uint32_t size_ = 0;
    uint32_t line_ = 0;
};

class array : public node {
  public:
    size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    const node& operator[](size_t i) const { return *items_[i]; }
    const node* get(size_t i) const { return i < items_.size() ? items_[i] : nullptr; }

  private:
    friend class parser;
    array(uint32_t line, std::pmr::memory_resource* memory)
        : node(node_type::array, line), items_(memory) {}
    std::pmr::vector<node*> items_;
    bool of_tables_ = false;  // made by [[headers]], which may add to it
};

class table : public node {
    struct entry {
        toml::key key;
        node* value;
    };

  public:
    table() : node(node_type::table, 0) {}

    const node* get(std::string_view name) const {
        if (!(key_bits_ & key_bit(name))) return nullptr;
        for (const entry& e : entries_)
            if (same_name(e.key.str(), name)) return e.value;
        return nullptr;
    }
    size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }

    // Iterates the keys in the order of the file, as (key, node) pairs.
    class iterator {
      public:
        explicit iterator(const entry* at) : at_(at) {}
        std::pair<const toml::key&, const node&> operator*() const {
            return {at_->key, *at_->value};
        }
        iterator& operator++() {
            ++at_;
            return *this;
        }
        bool operator!=(const iterator& other) const { return at_ != other.at_; }

      private:
        const entry* at_;
    };
    iterator begin() const { return iterator(entries_.data()); }
    iterator end() const { return iterator(entries_.data() + entries_.size()); }

    // The keys of a table mostly differ in length or first letter: those are compared
    // before the bytes are.
    static bool same_name(std::string_view a, std::string_view b) {
        return a.size() == b.size() && (a.empty() || (a[0] == b[0] && a == b));
    }

    // Most lookups are of keys a table does not have (the optional keys of a profile): a
    // table keeps one bit per key it holds, chosen by the key's length and its first and
    // middle bytes, and a key whose bit is clear is absent without a compare.
    static uint64_t key_bit(std::string_view name) {
        if (name.empty()) return 1;
        const unsigned first = static_cast<unsigned char>(name[0]);
        const unsigned middle = static_cast<unsigned char>(name[name.size() / 2]);
        return uint64_t{1} << ((first + middle * 3 + name.size() * 9) & 63);
    }

  private:
    friend class parser;
    // The root's own list is on the heap, every other table's in the arena of its parse.
    table(uint32_t line, std::pmr::memory_resource* memory)
        : node(node_type::table, line), entries_(memory) {}
    // The root keeps every node of its parse alive; declared before the entries, so that it
    // goes after them.
    std::shared_ptr<const void> arena_;
    std::pmr::vector<entry> entries_;
    uint64_t key_bits_ = 0;  // see key_bit()
    // How the table came to be, which says what may add to it later: TOML defines each
    // table once, by its [header], by the dotted keys that made it, or as an inline table.
    enum class origin : uint8_t {
        header_path,  // a leading part of a header ([a] of [a.b]): a header may define it
        dotted_key,   // a leading part of a dotted key: more dotted keys may add to it
        header,       // defined by its header, or the root: only its own lines add to it
        inline_table  // an inline table and the tables in it: nothing adds to it
    };
    origin origin_ = origin::header;
};

class parse_error : public std::runtime_error {
  public:
    parse_error(const std::string& description, uint32_t line, std::string key = {})
        : std::runtime_error(description), line_(line), key_(std::move(key)) {}
    std::string_view description() const { return what(); }
    source_region source() const { return {{line_}}; }
    // The dotted path of the key or table the reader was at, as the profile's other
    // refusals name it ("output[1].takes"); empty at the top of the document.
    const std::string& key() const { return key_; }

  private:
    uint32_t line_;
    std::string key_;
};

// The reads of a profile ask a node its kind for every value: inline.
inline const table* node::as_table() const {
    return is_table() ? static_cast<const table*>(this) : nullptr;
}
inline const array* node::as_array() const {
    return is_array() ? static_cast<const array*>(this) : nullptr;
}
inline const value<std::string_view>* node::as_string() const {
    return is_string() ? static_cast<const value<std::string_view>*>(this) : nullptr;
}
inline const value<int64_t>* node::as_integer() const {
    return is_integer() ? static_cast<const value<int64_t>*>(this) : nullptr;
}
inline const value<double>* node::as_floating_point() const {
    return is_floating_point() ? static_cast<const value<double>*>(this) : nullptr;
}
inline const value<bool>* node::as_boolean() const {
    return is_boolean() ? static_cast<const value<bool>*>(this) : nullptr;
}

// Parses a whole document; the tree refers to `text` (see above). `source_path` is accepted
// for the same calls as before; the reader's messages carry the line only, and the callers
// name the file.
table parse(std::string_view text, std::string_view source_path = {});

// An array of tables of the root ([[name]]) whose tables are handed over one at a time
// while the document is parsed, each once nothing can add to it any more: when the next
// table of the array begins, or at the end of the document (a table whose text has a fault
// is not handed over; the parse throws). The nodes of a table are freed after the call,
// and the array keeps an empty table on the same line in its place. So a profile of many
// mixers never holds the tree of all of them at once.
struct streamed_array {
    std::string_view name;
    std::function<void(size_t index, const table& item)> take;
};
table parse(std::string_view text, std::span<const streamed_array> streamed);

}  // namespace mmprofile::toml
