// One pass over the text, building the tree in an arena. Dotted keys and nesting are
// bounded (profile_bounds.h), so no text can make the recursion of arrays and inline
// tables deep.
#include "platform/profile/profile_toml.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <deque>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>

#include "platform/profile/profile_bounds.h"
#include "platform/profile/profile_toml_scan.h"

namespace mmprofile::toml {

// Every node of one parse, and the texts of keys and strings that are not spans of the
// document (those with escapes, and multi-line strings).
struct arena {
    // The nodes and the lists of the tables and arrays; freed all at once with the arena.
    // None of them needs its destructor run: their lists are in this buffer too, which frees
    // nothing piecemeal, and their strings are views.
    std::pmr::monotonic_buffer_resource lists;
    std::deque<std::string> texts;

    // The tree takes three to five bytes for each byte of a profile's text. The first block
    // is five times the text, so that one block mostly serves a small profile, but stays
    // under the C allocator's 128 KiB threshold for a mapping of its own: a first block of
    // 942,080 bytes (a profile of 64 devices of each kind) made the whole wave run 67 ms
    // against 52 ms capped, with the parse itself no slower. The blocks after it grow by
    // half each time.
    static constexpr size_t kFirstBlockLeast = 4 << 10;
    static constexpr size_t kFirstBlockMost = 120 << 10;
    explicit arena(size_t text_bytes)
        : lists(std::clamp<size_t>(text_bytes * 5, kFirstBlockLeast, kFirstBlockMost)) {}
};

namespace {

using scan::is_class;
using scan::kBareKey;
using scan::kComment;
using scan::kPlainBasic;
using scan::kPlainLiteral;
using scan::skip_class;

bool is_bare_key_char(char c) {
    return is_class(c, kBareKey);
}

void append_utf8(std::string& out, uint32_t code) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | code >> 6));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | code >> 12));
        out.push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | code >> 18));
        out.push_back(static_cast<char>(0x80 | (code >> 12 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

}  // namespace

class parser {
  public:
    static table document(std::string_view text, std::span<const streamed_array> streamed) {
        auto nodes = std::make_shared<arena>(text.size());
        table root(1, std::pmr::get_default_resource());
        if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // a byte order mark
        parser reading(text, *nodes, root, streamed);
        reading.run();
        for (stream& s : reading.streams_) reading.hand_over(s);
        root.arena_ = std::move(nodes);
        return root;
    }

  private:
    parser(std::string_view text, arena& nodes, table& root,
           std::span<const streamed_array> streamed)
        : text_(text), nodes_(nodes), memory_(&nodes.lists), root_(root), current_(&root) {
        for (const streamed_array& of : streamed) streams_.emplace_back(&of);
    }

    void run() {
        for (;;) {
            skip_blank_lines();
            if (at_ >= text_.size()) return;
            if (text_[at_] == '[') {
                header();
                end_of_line();
            } else {
                key_value(*current_);
                end_of_line();
                nest_.pop_back();  // the line's key, named by the messages up to its end
            }
        }
    }

    [[noreturn]] void fail(const std::string& what) const {
        throw parse_error(what, line_, key_path());
    }

    char peek(size_t ahead = 0) const {
        return at_ + ahead < text_.size() ? text_[at_ + ahead] : '\0';
    }
    bool at_end() const { return at_ >= text_.size(); }

    void skip_spaces() {
        const char* p = text_.data() + at_;
        const char* end = text_.data() + text_.size();
        while (p != end && (*p == ' ' || *p == '\t')) ++p;
        at_ = static_cast<size_t>(p - text_.data());
    }
    // Moves at_ past the run of bytes of class `kind` that starts there.
    void skip_run(uint8_t kind) {
        at_ = static_cast<size_t>(
            skip_class(text_.data() + at_, text_.data() + text_.size(), kind) - text_.data());
    }
    // A comment runs to the line break, "\n" or "\r\n"; it takes what a string takes, and
    // quotes and backslashes besides.
    void skip_comment() {
        if (peek() != '#') return;
        ++at_;
        for (;;) {
            skip_run(kComment);
            if (at_end() || text_[at_] == '\n' || (text_[at_] == '\r' && peek(1) == '\n')) return;
            at_ += character("comment");
        }
    }
    // A line break: "\n" or "\r\n". Returns whether one was taken.
    bool newline() {
        if (peek() == '\n') {
            ++at_;
            ++line_;
            return true;
        }
        if (peek() == '\r' && peek(1) == '\n') {
            at_ += 2;
            ++line_;
            return true;
        }
        return false;
    }
    void skip_blank_lines() {
        for (;;) {
            skip_spaces();
            skip_comment();
            if (!newline()) return;
        }
    }
    // Spaces, comments and line breaks, as arrays allow between their values.
    void skip_in_array() { skip_blank_lines(); }
    void end_of_line() {
        skip_spaces();
        skip_comment();
        if (!at_end() && !newline()) fail("expected the end of the line, found " + shown());
    }
    // What stands at at_, for messages: 'c', the end of the file or a control character.
    std::string shown() const {
        if (at_end()) return "the end of the file";
        const char c = text_[at_];
        if (c == '\n' || (c == '\r' && peek(1) == '\n')) return "the end of the line";
        if (c == '\r') return "a carriage return without a line feed";
        if (static_cast<unsigned char>(c) < 0x20) return "a control character";
        return std::string{'\'', c, '\''};
    }

    // ---- keys

    // A simple key: bare, "basic" or 'literal'.
    key simple_key() {
        key made;
        made.line_ = line_;
        const char c = peek();
        if (c == '"' || c == '\'') {
            if (peek(1) == c && peek(2) == c) fail("a key cannot be a multi-line string");
            made.set_name(c == '"' ? basic_string() : literal_string());
            return made;
        }
        const size_t start = at_;
        skip_run(kBareKey);
        if (at_ == start) fail("expected a key, found " + shown());
        made.set_name(text_.substr(start, at_ - start));
        return made;
    }
    // A dotted key: its leading parts into `leading` (cleared first), the last one returned.
    // The last part, most often the only one, stays out of the list: a key read back whole
    // from a list right after being written there in parts stalled on the load.
    key dotted_key(std::vector<key>* leading) {
        leading->clear();
        for (;;) {
            skip_spaces();
            key part = simple_key();
            skip_spaces();
            if (peek() != '.') return part;
            if (leading->size() + 1 == static_cast<size_t>(kMaxKeyParts))
                fail("a key of more than " + std::to_string(kMaxKeyParts) + " dotted parts");
            leading->push_back(part);
            ++at_;
        }
    }

    static node* find(table& in, std::string_view name) {
        return const_cast<node*>(std::as_const(in).get(name));
    }
    static void add(table& to, const key& name, node* value) {
        to.entries_.push_back({name, value});
        to.key_bits_ |= table::key_bit(name.str());
    }

    // Lists start with room for a few entries: in the monotonic buffer each growth leaves
    // the old list unused, so growing one by one from nothing takes more room than this.
    // A profile's tables mostly hold four to seven keys, its arrays one to four values.
    static constexpr size_t kFirstEntries = 8;
    static constexpr size_t kFirstItems = 4;

    // A node in the arena's buffer, never destroyed (see arena).
    template <class T, class... Args>
    T* make(Args&&... args) {
        static_assert(std::is_trivially_destructible_v<T> || std::is_same_v<T, table> ||
                      std::is_same_v<T, array>);
        return new (memory_->allocate(sizeof(T), alignof(T))) T(std::forward<Args>(args)...);
    }

    table* new_table(uint32_t line) {
        table* made = make<table>(line, memory_);
        made->entries_.reserve(kFirstEntries);
        return made;
    }
    array* new_array(uint32_t line) {
        array* made = make<array>(line, memory_);
        made->items_.reserve(kFirstItems);
        return made;
    }

    // The table a header's or a dotted key's leading part names, made when missing. A
    // header goes through any table but an inline one, and into the last table of an array
    // of tables; a dotted key only through tables that dotted keys or header paths made.
    table* descend(table& from, const key& part, bool for_header) {
        node* found = find(from, part.str());
        if (!found) {
            table* made = new_table(part.line_);
            made->origin_ = for_header ? table::origin::header_path : table::origin::dotted_key;
            add(from, part, made);
            return made;
        }
        if (found->is_table()) {
            table* t = static_cast<table*>(found);
            if (t->origin_ == table::origin::inline_table)
                fail("cannot add to the inline table '" + std::string(part.str()) + "'");
            if (!for_header && t->origin_ == table::origin::header)
                fail("the table '" + std::string(part.str()) + "' is defined by its header" +
                     on_line(*t) + "; a dotted key cannot add to it");
            return t;
        }
        if (for_header && found->is_array()) {
            array* list = static_cast<array*>(found);
            if (!list->of_tables_ || list->items_.empty())
                fail("cannot add to the array '" + std::string(part.str()) + "'");
            // Into the open table of a streamed array: what is made there goes with it.
            if (&from == &root_)
                if (stream* s = stream_named(part.str())) memory_ = &s->memory;
            return static_cast<table*>(list->items_.back());
        }
        fail("'" + std::string(part.str()) + "' is already a value, not a table");
    }
    static std::string on_line(const node& n) {
        return " on line " + std::to_string(n.source().begin.line);
    }

    // ---- tables

    void header() {
        const uint32_t line = line_;
        const bool of_tables = peek(1) == '[';
        at_ += of_tables ? 2 : 1;
        header_.clear();  // the messages until the key is read name none
        const key last = dotted_key(&parts_);
        header_.assign(parts_.begin(), parts_.end());
        header_.push_back(last);
        header_defined_ = false;
        if (of_tables ? (peek() != ']' || peek(1) != ']') : peek() != ']')
            fail(of_tables ? "expected ']]' to close the table header"
                           : "expected ']' to close the table header");
        at_ += of_tables ? 2 : 1;

        memory_ = &nodes_.lists;
        table* parent = &root_;
        for (const key& part : parts_) parent = descend(*parent, part, true);
        node* found = find(*parent, last.str());
        if (of_tables) {
            array* list;
            if (!found) {
                list = new_array(line);
                list->of_tables_ = true;
                add(*parent, last, list);
            } else if (found->is_array() && static_cast<array*>(found)->of_tables_) {
                list = static_cast<array*>(found);
            } else {
                fail("'" + std::string(last.str()) +
                     "' is already defined, not an array of tables");
            }
            if (parent == &root_)
                if (stream* s = stream_named(last.str())) {
                    s->list = list;
                    hand_over(*s);  // the table before this one is complete
                    memory_ = &s->memory;
                    s->open = true;
                }
            table* item = new_table(line);
            list->items_.push_back(item);
            current_ = item;
            header_defined_ = true;
            return;
        }
        if (!found) {
            table* made = new_table(line);
            add(*parent, last, made);
            current_ = made;
            header_defined_ = true;
            return;
        }
        if (!found->is_table())
            fail("'" + std::string(last.str()) + "' is already a value, not a table");
        table* existing = static_cast<table*>(found);
        const std::string name(last.str());
        switch (existing->origin_) {
            case table::origin::header_path:
                // Only tables in it so far: its header may come after theirs.
                if (!holds_tables_only(*existing))
                    fail("the table '" + name + "' already has keys set by dotted keys");
                break;
            case table::origin::dotted_key:
                fail("the table '" + name + "' is already defined by dotted keys" +
                     on_line(*existing));
            case table::origin::inline_table:
                fail("the table '" + name + "' is already defined as an inline table" +
                     on_line(*existing));
            case table::origin::header:
                fail("the table '" + name + "' is defined twice (first" + on_line(*existing) + ")");
        }
        existing->origin_ = table::origin::header;
        current_ = existing;
        header_defined_ = true;
    }
    // ---- streamed arrays (streamed_array)

    struct stream {
        // A profile's mixer table takes about 12 KiB of nodes.
        explicit stream(const streamed_array* streamed) : of(streamed), memory(16 << 10) {}
        const streamed_array* of;
        array* list = nullptr;  // the root's array, from its first header on
        // The nodes of its open table, freed when the table is handed over.
        std::pmr::monotonic_buffer_resource memory;
        bool open = false;  // whether the array's last table is still to be handed over
    };
    stream* stream_named(std::string_view name) {
        for (stream& s : streams_)
            if (s.of->name == name) return &s;
        return nullptr;
    }
    // Hands the open table over and puts an empty one in its place.
    void hand_over(stream& s) {
        if (!s.open) return;
        s.open = false;
        node*& item = s.list->items_.back();
        s.of->take(s.list->items_.size() - 1, *static_cast<const table*>(item));
        const uint32_t line = item->source().begin.line;
        item =
            new (nodes_.lists.allocate(sizeof(table), alignof(table))) table(line, &nodes_.lists);
        s.memory.release();
    }

    // Whether every entry is a table or a non-empty array of tables alone.
    static bool holds_tables_only(const table& t) {
        for (const auto& e : t.entries_) {
            if (e.value->is_table()) continue;
            if (!e.value->is_array()) return false;
            const array& list = *static_cast<const array*>(e.value);
            if (list.items_.empty()) return false;
            for (const node* item : list.items_)
                if (!item->is_table()) return false;
        }
        return true;
    }

    // ---- key = value

    // A key = value line, or one pair of an inline table. The leading parts of the key are
    // read into one reused list, done with before the value (which may hold keys) is read.
    void key_value(table& into, int depth = 0) {
        skip_spaces();
        const size_t from = at_;
        const key last = dotted_key(&parts_);
        size_t to = at_;
        while (to > from && (text_[to - 1] == ' ' || text_[to - 1] == '\t')) --to;
        nest_.push_back({text_.substr(from, to - from), nullptr});
        if (peek() != '=') fail("expected '=' after the key, found " + shown());
        ++at_;
        skip_spaces();
        table* target = &into;
        for (const key& part : parts_) target = descend(*target, part, false);
        if (find(*target, last.str()))
            fail("the key '" + std::string(last.str()) + "' is defined twice");
        node* made = parse_value(depth);
        add(*target, last, made);
        if (depth > 0) nest_.pop_back();  // a line's own key: see run()
    }

    // ---- where the reader is, for messages

    // The dotted path of the current table, with the element of each array of tables
    // ("output[1].answer[0]"), then of the keys and array elements being read; a header
    // being read names its own path.
    std::string key_path() const {
        std::string path;
        auto join = [&path](std::string_view name) {
            if (!path.empty()) path.push_back('.');
            path.append(name);
        };
        auto index = [&path](size_t i) { path.append("[").append(std::to_string(i)).append("]"); };
        const table* at = &root_;
        for (size_t i = 0; i < header_.size(); ++i) {
            const std::string_view name = header_[i].str();
            join(name);
            const node* found = at ? at->get(name) : nullptr;
            at = nullptr;
            if (!found) continue;
            if (found->is_table()) {
                at = found->as_table();
            } else if (const array* list = found->as_array();
                       list && list->of_tables_ && !list->items_.empty()) {
                // The header being read is not yet an element of its array.
                const bool last = i + 1 == header_.size();
                if (last && !header_defined_) continue;
                index(list->items_.size() - 1);
                at = list->items_.back()->as_table();
            }
        }
        for (const step& s : nest_) {
            if (s.list)
                index(s.list->items_.size());
            else
                join(s.key);
        }
        return path;
    }

    // ---- values

    node* parse_value(int depth) {
        const uint32_t line = line_;
        const char c = peek();
        if (c == '"' || c == '\'') {
            std::string_view text;
            if (peek(1) == c && peek(2) == c)
                text = multiline(c);
            else if (c == '"')
                text = basic_string();
            else
                text = literal_string();
            return make<value<std::string_view>>(node_type::string, line, text);
        }
        if (c == '[') return parse_array(depth + 1);
        if (c == '{') return parse_inline_table(depth + 1);
        if (text_.substr(at_, 4) == "true" && !is_bare_key_char(peek(4))) {
            at_ += 4;
            return make<value<bool>>(node_type::boolean, line, true);
        }
        if (text_.substr(at_, 5) == "false" && !is_bare_key_char(peek(5))) {
            at_ += 5;
            return make<value<bool>>(node_type::boolean, line, false);
        }
        return parse_number(line);
    }

    node* parse_array(int depth) {
        if (depth > kMaxNesting)
            fail("values or tables nested more than " + std::to_string(kMaxNesting) + " deep");
        array* list = new_array(line_);
        ++at_;
        for (;;) {
            skip_in_array();
            if (peek() == ']') break;
            if (at_end()) fail("expected ']' to close the array");
            nest_.push_back({{}, list});
            node* item = parse_value(depth);
            nest_.pop_back();
            list->items_.push_back(item);
            skip_in_array();
            if (peek() == ',') {
                ++at_;
                continue;
            }
            if (peek() != ']') fail("expected ',' or ']' in the array, found " + shown());
            break;
        }
        ++at_;
        return list;
    }

    node* parse_inline_table(int depth) {
        if (depth > kMaxNesting)
            fail("values or tables nested more than " + std::to_string(kMaxNesting) + " deep");
        table* made = new_table(line_);
        ++at_;
        skip_spaces();
        if (peek() == '}') {
            ++at_;
            made->origin_ = table::origin::inline_table;
            return made;
        }
        for (;;) {
            skip_spaces();
            key_value(*made, depth);
            skip_spaces();
            if (peek() == ',') {
                ++at_;
                continue;
            }
            if (peek() != '}') fail("expected ',' or '}' in the inline table, found " + shown());
            ++at_;
            break;
        }
        seal(*made);
        return made;
    }
    // An inline table and the tables its dotted keys made take nothing more.
    static void seal(table& t) {
        t.origin_ = table::origin::inline_table;
        for (auto& e : t.entries_)
            if (e.value->is_table()) seal(*static_cast<table*>(e.value));
    }

    // ---- strings (at_ on the opening quote; after the closing one on return)

    // A text built by the reader, kept with the nodes for as long as the tree.
    std::string_view keep(std::string&& text) { return nodes_.texts.emplace_back(std::move(text)); }

    // The span of the text when the string has no escape, else the text built, kept.
    std::string_view basic_string() {
        ++at_;
        const size_t start = at_;
        std::string built;
        bool escaped = false;
        for (;;) {
            const size_t run = at_;
            skip_run(kPlainBasic);
            if (escaped) built.append(text_.substr(run, at_ - run));
            if (at_end() || peek() == '\n') fail("the string is not closed on its line");
            const char c = text_[at_];
            if (c == '"') break;
            if (c == '\\') {
                if (!escaped) built.assign(text_.substr(start, at_ - start));
                escaped = true;
                escape(&built);
                continue;
            }
            const size_t length = character();
            if (escaped) built.append(text_.substr(at_, length));
            at_ += length;
        }
        const std::string_view span = text_.substr(start, at_ - start);
        ++at_;
        return escaped ? keep(std::move(built)) : span;
    }
    // Always a span of the text: a literal string has no escapes.
    std::string_view literal_string() {
        ++at_;
        const size_t start = at_;
        while (peek() != '\'') {
            skip_run(kPlainLiteral);
            if (peek() == '\'') break;
            if (at_end() || peek() == '\n') fail("the string is not closed on its line");
            at_ += character();
        }
        const std::string_view span = text_.substr(start, at_ - start);
        ++at_;
        return span;
    }
    // After three quotes of `quote`, up to two more belong to the string.
    bool closing(char quote, std::string* out) {
        if (peek() != quote || peek(1) != quote || peek(2) != quote) return false;
        size_t extra = 0;
        while (extra < 2 && peek(3 + extra) == quote) ++extra;
        out->append(extra, quote);
        at_ += 3 + extra;
        return true;
    }
    // Built, as a line break in the text may be "\r\n" and is "\n" in the string. A basic
    // string (""") takes escapes, a literal one (''') none.
    std::string_view multiline(char quote) {
        std::string text;
        at_ += 3;
        newline();  // a break right after the quotes is not part of the string
        for (;;) {
            if (at_end()) fail("the multi-line string is not closed");
            if (closing(quote, &text)) return keep(std::move(text));
            if (quote == '"' && peek() == '\\') {
                // A backslash at the end of a line drops the break and the blanks after it.
                size_t look = at_ + 1;
                while (look < text_.size() && (text_[look] == ' ' || text_[look] == '\t')) ++look;
                if (look < text_.size() && (text_[look] == '\n' || text_[look] == '\r')) {
                    at_ = look;
                    for (;;) {
                        if (peek() == ' ' || peek() == '\t')
                            ++at_;
                        else if (!newline())
                            break;
                    }
                    continue;
                }
                escape(&text);
                continue;
            }
            if (newline()) {
                text.push_back('\n');
                continue;
            }
            const size_t length = character();
            text.append(text_.substr(at_, length));
            at_ += length;
        }
    }
    // The length of the character at at_ in a string or a comment (`where`): one byte, or a
    // whole UTF-8 sequence. Control characters other than a tab, and broken UTF-8 or code
    // points UTF-8 cannot carry, are refused; a carriage return is one too, unless a line
    // feed follows it where a line may end.
    size_t character(const char* where = "string") const {
        const unsigned char lead = static_cast<unsigned char>(text_[at_]);
        if (lead < 0x80) {
            if (lead == '\r' && peek(1) != '\n')
                fail(std::string("a carriage return without a line feed in a ") + where);
            if ((lead < 0x20 && lead != '\t') || lead == 0x7F)
                fail(std::string("a control character in a ") + where);
            return 1;
        }
        const size_t more = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
        auto broken = [&] { fail(std::string("the ") + where + " is not valid UTF-8"); };
        if (lead < 0xC2 || lead > 0xF4) broken();
        uint32_t code = lead & (0x3F >> more);
        for (size_t i = 1; i <= more; ++i) {
            const unsigned char next = static_cast<unsigned char>(peek(i));
            if ((next & 0xC0) != 0x80) broken();
            code = code << 6 | (next & 0x3F);
        }
        const uint32_t least[] = {0, 0x80, 0x800, 0x10000};
        if (code < least[more] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) broken();
        return 1 + more;
    }
    void escape(std::string* out) {
        const char c = peek(1);
        at_ += 2;
        // The escapes that stand for one character.
        static constexpr std::pair<char, char> kSimple[] = {{'b', '\b'}, {'t', '\t'}, {'n', '\n'},
                                                            {'f', '\f'}, {'r', '\r'}, {'"', '"'},
                                                            {'\\', '\\'}};
        for (const auto& [name, stands_for] : kSimple)
            if (c == name) {
                out->push_back(stands_for);
                return;
            }
        switch (c) {
            case 'u':
            case 'U': {
                const size_t digits = c == 'u' ? 4 : 8;
                uint32_t code = 0;
                for (size_t i = 0; i < digits; ++i) {
                    const char d = peek(i);
                    int v = d >= '0' && d <= '9'   ? d - '0'
                            : d >= 'a' && d <= 'f' ? d - 'a' + 10
                            : d >= 'A' && d <= 'F' ? d - 'A' + 10
                                                   : -1;
                    if (v < 0)
                        fail("expected " + std::to_string(digits) + " hex digits after \\" + c);
                    code = code << 4 | static_cast<uint32_t>(v);
                }
                at_ += digits;
                if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
                    fail("\\" + std::string(1, c) + " names no Unicode character");
                append_utf8(*out, code);
                return;
            }
            default:
                at_ -= 1;
                fail("unknown escape \\" + std::string(1, peek()));
        }
    }

    // ---- numbers

    node* parse_number(uint32_t line) {
        // The common case first: plain decimal digits, no sign, no leading zero.
        if (peek() >= '1' && peek() <= '9') {
            uint64_t v = 0;
            size_t end = at_;
            while (end < text_.size() && text_[end] >= '0' && text_[end] <= '9' && end - at_ < 18)
                v = v * 10 + static_cast<uint64_t>(text_[end++] - '0');
            const char next = end < text_.size() ? text_[end] : '\0';
            if (!is_bare_key_char(next) && next != '.' && next != '+' && next != ':') {
                at_ = end;
                return make_integer(line, static_cast<int64_t>(v));
            }
        }
        return parse_number_word(line);
    }
    // Any other number (a sign, a base, underscores, a fraction or an exponent, inf, nan),
    // apart so that the common case above keeps a small frame.
    node* parse_number_word(uint32_t line) {
        const size_t start = at_;
        while (!at_end()) {
            const char c = text_[at_];
            if (is_bare_key_char(c) || c == '+' || c == '.' || c == ':')
                ++at_;
            else
                break;
        }
        std::string_view word = text_.substr(start, at_ - start);
        if (word.empty()) {
            at_ = start;
            fail("expected a value, found " + shown());
        }
        std::string digits;
        std::string_view body = word;
        bool negative = false;
        if (body[0] == '+' || body[0] == '-') {
            negative = body[0] == '-';
            body.remove_prefix(1);
        }
        if (body == "inf" || body == "nan") {
            const double v = body == "inf" ? std::numeric_limits<double>::infinity()
                                           : std::numeric_limits<double>::quiet_NaN();
            return make_float(line, negative ? -v : v);
        }
        auto bad = [&]() -> node* {
            fail("'" + std::string(word) + "' is no value a profile takes");
        };
        int base = 10;
        if (body.size() > 2 && body[0] == '0' &&
            (body[1] == 'x' || body[1] == 'o' || body[1] == 'b')) {
            if (word[0] == '+' || word[0] == '-') return bad();
            base = body[1] == 'x' ? 16 : body[1] == 'o' ? 8 : 2;
            body.remove_prefix(2);
        }
        // Underscores only between digits.
        bool is_float = false;
        for (size_t i = 0; i < body.size(); ++i) {
            const char c = body[i];
            if (c == '_') {
                auto digit = [&](char d) {
                    return base == 16 ? std::isxdigit(static_cast<unsigned char>(d)) != 0
                                      : d >= '0' && d <= '9';
                };
                if (i == 0 || i + 1 == body.size() || !digit(body[i - 1]) || !digit(body[i + 1]))
                    return bad();
                continue;
            }
            if (base == 10 && (c == '.' || c == 'e' || c == 'E')) is_float = true;
            digits.push_back(c);
        }
        if (digits.empty()) return bad();
        if (base == 10 && !is_float) {
            if (digits.size() > 1 && digits[0] == '0') return bad();  // no leading zeros
            if (negative) digits.insert(digits.begin(), '-');
            int64_t v = 0;
            auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
            if (error == std::errc::result_out_of_range)
                fail("'" + std::string(word) + "' is out of the range of a 64-bit integer");
            if (error != std::errc() || end != digits.data() + digits.size()) return bad();
            return make_integer(line, v);
        }
        if (base != 10) {
            uint64_t v = 0;
            auto [end, error] =
                std::from_chars(digits.data(), digits.data() + digits.size(), v, base);
            if (error == std::errc::result_out_of_range ||
                v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
                fail("'" + std::string(word) + "' is out of the range of a 64-bit integer");
            if (error != std::errc() || end != digits.data() + digits.size()) return bad();
            return make_integer(line, static_cast<int64_t>(v));
        }
        // A float: digits, then a fraction and/or an exponent, each with digits.
        size_t i = 0;
        auto run = [&] {
            size_t from = i;
            while (i < digits.size() && digits[i] >= '0' && digits[i] <= '9') ++i;
            return i - from;
        };
        size_t whole = run();
        if (whole == 0 || (whole > 1 && digits[0] == '0')) return bad();
        if (i < digits.size() && digits[i] == '.') {
            ++i;
            if (run() == 0) return bad();
        }
        if (i < digits.size() && (digits[i] == 'e' || digits[i] == 'E')) {
            ++i;
            if (i < digits.size() && (digits[i] == '+' || digits[i] == '-')) ++i;
            if (run() == 0) return bad();
        }
        if (i != digits.size()) return bad();
        double v = 0;
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
        if (error == std::errc::result_out_of_range)  // too large, or too small and not 0
            fail("'" + std::string(word) + "' is out of the range of a 64-bit float");
        if (error != std::errc() || end != digits.data() + digits.size()) return bad();
        return make_float(line, negative ? -v : v);
    }
    node* make_integer(uint32_t line, int64_t v) {
        return make<value<int64_t>>(node_type::integer, line, v);
    }
    node* make_float(uint32_t line, double v) {
        return make<value<double>>(node_type::floating_point, line, v);
    }

    std::string_view text_;
    arena& nodes_;
    // Where new nodes go: the arena, or the memory of the streamed table the current header
    // is in.
    std::pmr::memory_resource* memory_;
    // Deque: a stream's memory resource stays where it is.
    std::deque<stream> streams_;
    table& root_;
    table* current_;
    size_t at_ = 0;
    uint32_t line_ = 1;
    std::vector<key> parts_;  // the leading parts of the key being read
    // Where the reader is, for messages (key_path()): the current header's parts, whether
    // its table is made yet, and the keys and arrays being read below it.
    struct step {
        std::string_view key;  // a key as written, or
        const array* list;     // an array, at the element it is reading (its next)
    };
    std::vector<key> header_;
    bool header_defined_ = true;
    std::vector<step> nest_;
};

table parse(std::string_view text, std::string_view) {
    return parser::document(text, {});
}

table parse(std::string_view text, std::span<const streamed_array> streamed) {
    return parser::document(text, streamed);
}

}  // namespace mmprofile::toml
