// The profiles' TOML reader held to toml++, a well-kept reader of the same language: over
// every profile of the project and a few thousand mutated ones, both must accept or both
// refuse, and what both accept must read the same. Dates and times, which no profile key
// takes, are the one thing the reader refuses on purpose: a document toml++ reads with a
// date in it must be refused.
//
// The mutants come from one seeded generator: a failure names the seed and the mutant's
// number, and MMTEST_TOML_SEED=N runs that seed again.
#include <gtest/gtest.h>

// toml++'s own assertions stop the process on some broken texts ("[1, }]") that it refuses
// with an error in a release build: off, as there.
#define TOML_ASSERT(expr) static_assert(true)
#include <toml++/toml.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/profile/profile_toml.h"

namespace {

namespace ours = mmprofile::toml;
namespace fs = std::filesystem;

struct Document {
    std::string name;
    std::string text;
};

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The shipped profiles and every scenario's profile.
std::vector<Document> project_profiles() {
    std::vector<Document> found;
    const fs::path source = MMTEST_SOURCE_DIR;
    for (const auto& entry : fs::directory_iterator(source / "profiles"))
        if (entry.path().extension() == ".toml")
            found.push_back({entry.path().filename().string(), read_file(entry.path())});
    for (const auto& entry : fs::directory_iterator(source / "tests/scenarios")) {
        const fs::path profile = entry.path() / "profile.toml";
        if (fs::exists(profile))
            found.push_back(
                {entry.path().filename().string() + "/profile.toml", read_file(profile)});
    }
    std::sort(found.begin(), found.end(),
              [](const Document& a, const Document& b) { return a.name < b.name; });
    return found;
}

// ---- comparing the two trees

// A difference between the trees, as the path where they part and what each holds there;
// nothing when they read the same.
using Difference = std::optional<std::string>;

bool has_date(const toml::node& node) {
    if (node.is_date() || node.is_time() || node.is_date_time()) return true;
    if (const toml::table* t = node.as_table()) {
        for (auto&& [key, child] : *t)
            if (has_date(child)) return true;
    } else if (const toml::array* a = node.as_array()) {
        for (const toml::node& child : *a)
            if (has_date(child)) return true;
    }
    return false;
}

Difference compare(const ours::node& mine, const toml::node& theirs, const std::string& path);

Difference compare_tables(const ours::table& mine, const toml::table& theirs,
                          const std::string& path) {
    if (mine.size() != theirs.size())
        return path + ": " + std::to_string(mine.size()) + " keys here, " +
               std::to_string(theirs.size()) + " in toml++";
    for (auto&& [key, child] : mine) {
        const std::string at = path + "." + std::string(key.str());
        const toml::node* other = theirs.get(key.str());
        if (!other) return at + ": only here";
        if (Difference d = compare(child, *other, at)) return d;
    }
    return std::nullopt;
}

Difference compare(const ours::node& mine, const toml::node& theirs, const std::string& path) {
    auto differ = [&](const std::string& here, const std::string& there) {
        return path + ": " + here + " here, " + there + " in toml++";
    };
    switch (mine.type()) {
        case ours::node_type::table:
            if (!theirs.is_table()) return differ("a table", "no table");
            return compare_tables(*mine.as_table(), *theirs.as_table(), path);
        case ours::node_type::array: {
            const toml::array* other = theirs.as_array();
            if (!other) return differ("an array", "no array");
            const ours::array& list = *mine.as_array();
            if (list.size() != other->size())
                return differ(std::to_string(list.size()) + " values",
                              std::to_string(other->size()));
            for (size_t i = 0; i < list.size(); ++i)
                if (Difference d =
                        compare(list[i], *other->get(i), path + "[" + std::to_string(i) + "]"))
                    return d;
            return std::nullopt;
        }
        case ours::node_type::string: {
            const std::string here(mine.as_string()->get());
            if (!theirs.is_string()) return differ("\"" + here + "\"", "no string");
            const std::string& there = theirs.as_string()->get();
            if (here != there) return differ("\"" + here + "\"", "\"" + there + "\"");
            return std::nullopt;
        }
        case ours::node_type::integer: {
            const int64_t here = mine.as_integer()->get();
            if (!theirs.is_integer()) return differ(std::to_string(here), "no integer");
            if (here != theirs.as_integer()->get())
                return differ(std::to_string(here), std::to_string(theirs.as_integer()->get()));
            return std::nullopt;
        }
        case ours::node_type::floating_point: {
            const double here = mine.as_floating_point()->get();
            if (!theirs.is_floating_point()) return differ(std::to_string(here), "no float");
            const double there = theirs.as_floating_point()->get();
            const bool same = std::isnan(here)
                                  ? std::isnan(there)
                                  : here == there && std::signbit(here) == std::signbit(there);
            if (!same) return differ(std::to_string(here), std::to_string(there));
            return std::nullopt;
        }
        case ours::node_type::boolean: {
            const bool here = mine.as_boolean()->get();
            if (!theirs.is_boolean()) return differ(here ? "true" : "false", "no boolean");
            if (here != theirs.as_boolean()->get()) return differ(here ? "true" : "false", "not");
            return std::nullopt;
        }
    }
    return path + ": a node of no known type";
}

// What the two readers made of `text`, or nothing when they agree.
Difference disagreement(const std::string& text) {
    std::optional<ours::table> mine;
    std::string my_refusal;
    try {
        mine = ours::parse(text);
    } catch (const ours::parse_error& refused) {
        my_refusal = "line " + std::to_string(refused.source().begin.line) + ": " +
                     std::string(refused.description());
    }
    std::optional<toml::table> theirs;
    std::string their_refusal;
    try {
        theirs = toml::parse(text);
    } catch (const toml::parse_error& refused) {
        their_refusal = "line " + std::to_string(refused.source().begin.line) + ": " +
                        std::string(refused.description());
    }
    if (!mine && !theirs) return std::nullopt;
    if (!mine) {
        if (has_date(*theirs)) return std::nullopt;
        return "refused here (" + my_refusal + "), accepted by toml++";
    }
    if (!theirs) return "accepted here, refused by toml++ (" + their_refusal + ")";
    return compare_tables(*mine, *theirs, "");
}

// The text as a C string literal, so that a failing mutant can be pasted into a test.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n\"\n\"";
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X\"\"", c);
            out += hex;
        }
    }
    return out + "\"";
}

// ---- mutants

// Pieces of TOML's syntax and of what it refuses, which a mutation puts into a profile.
// toml++ 3.3.0 asks whether a character outside a string is non-ASCII white space in a
// function that reaches __builtin_unreachable() for U+00A1 to U+0499 (and near U+3000 and
// U+FEFF): undefined behaviour, which the sanitizer build stops at. So the pieces keep to
// other code points (U+2013, U+2028, U+1F600; a lone lead byte of those), and profiles with
// such letters are read whole by both readers but not mutated.
const std::string_view kPieces[] = {
    "[",
    "]",
    "[[",
    "]]",
    ".",
    "=",
    "\"",
    "'",
    "'''",
    "\"\"\"",
    "#",
    "\r",
    "\n",
    "\r\n",
    "{",
    "}",
    ",",
    " ",
    "\t",
    "\\",
    "0",
    "1",
    "_",
    "e",
    "+",
    "-",
    "x",
    ":",
    std::string_view("\0", 1),
    "\x7F",
    "\x01",
    "\x0B",
    "\x0C",
    "\xE2",
    "\xE2\x80\x93",
    "\xF0\x9F\x98\x80",
    "\xED\xA0\x80",
    "\xF4\x90\x80\x80",
    "\xC0\x80",
    "\xE2\x80\xA8",
    "\\u00e9",
    "\\uD800",
    "\\n",
    "inf",
    "nan",
    "true",
    "1e5",
    "0x1F",
    "1979-05-27",
    "07:32:00",
    "a.b",
};

// A line of a profile as the mutations see it: a header (its path and whether it makes an
// array of tables), a key = value line (its key and value), or another.
struct Line {
    std::string text;
    std::string header;  // the path of a header line, else empty
    bool of_tables = false;
    std::string key, value;  // of a key = value line, else empty

    static std::string trimmed(std::string_view s) {
        const size_t from = s.find_first_not_of(" \t\r\n");
        if (from == std::string::npos) return {};
        const size_t to = s.find_last_not_of(" \t\r\n");
        return std::string(s.substr(from, to + 1 - from));
    }
    explicit Line(std::string line) : text(std::move(line)) {
        const std::string bare = trimmed(text);
        if (bare.starts_with("[")) {
            of_tables = bare.starts_with("[[");
            const size_t close = bare.find(']');
            if (close != std::string::npos)
                header = trimmed(bare.substr(of_tables ? 2 : 1, close - (of_tables ? 2 : 1)));
        } else if (const size_t equals = bare.find('=');
                   !bare.starts_with("#") && equals != std::string::npos) {
            key = trimmed(bare.substr(0, equals));
            value = trimmed(bare.substr(equals + 1));
        }
    }
};

class Mutator {
  public:
    explicit Mutator(uint32_t seed) : random_(seed) {}

    std::string mutate(const std::string& text) {
        std::string out = text;
        const int rounds = 1 + static_cast<int>(below(3));
        for (int i = 0; i < rounds; ++i) out = one(out);
        return out;
    }

  private:
    size_t below(size_t n) {
        return n == 0 ? 0 : std::uniform_int_distribution<size_t>(0, n - 1)(random_);
    }
    std::string_view piece() { return kPieces[below(std::size(kPieces))]; }

    static std::vector<Line> lines_of(const std::string& text) {
        std::vector<Line> lines;
        size_t from = 0;
        while (from < text.size()) {
            size_t end = text.find('\n', from);
            end = end == std::string::npos ? text.size() : end + 1;
            lines.emplace_back(text.substr(from, end - from));
            from = end;
        }
        return lines;
    }
    static std::string join(const std::vector<Line>& lines) {
        std::string out;
        for (const Line& line : lines) out += line.text;
        return out;
    }
    static std::string with_break(std::string line) {
        return line.ends_with('\n') ? line : line + "\n";
    }
    // The header over line `at` (empty at the top), and where its section ends.
    static std::string header_over(const std::vector<Line>& lines, size_t at) {
        for (size_t i = at + 1; i-- > 0;)
            if (!lines[i].header.empty()) return lines[i].header;
        return {};
    }
    static size_t section_end(const std::vector<Line>& lines, size_t at) {
        size_t end = at + 1;
        while (end < lines.size() && lines[end].header.empty()) ++end;
        return end;
    }
    static std::string under(const std::string& header, const std::string& key) {
        return header.empty() ? key : header + "." + key;
    }
    // The pairs of an inline table's text "{ a = 1, b = [2, 3] }", split at its own commas.
    static std::vector<std::string> pairs_of(const std::string& value) {
        std::vector<std::string> pairs;
        if (!value.starts_with("{") || !value.ends_with("}")) return pairs;
        const std::string inside = value.substr(1, value.size() - 2);
        int depth = 0;
        size_t start = 0;
        for (size_t i = 0; i <= inside.size(); ++i) {
            const char c = i < inside.size() ? inside[i] : ',';
            if (c == '[' || c == '{') ++depth;
            if (c == ']' || c == '}') --depth;
            if (c == ',' && depth == 0) {
                if (std::string pair = Line::trimmed(inside.substr(start, i - start));
                    !pair.empty())
                    pairs.push_back(pair);
                start = i + 1;
            }
        }
        return pairs;
    }

    // Lines from the document's own headers and keys: the line again, headers and dotted
    // keys that define its tables once more.
    std::string pool_line(const std::vector<Line>& lines) {
        const size_t at = below(lines.size());
        const Line& line = lines[at];
        if (line.key.empty()) return line.text;
        const std::string header = header_over(lines, at);
        switch (below(5)) {
            case 0:
                return "[" + under(header, line.key) + "]\n";
            case 1:
                return "[[" + under(header, line.key) + "]]\n";
            case 2:
                return "[" + header + "]\n";
            case 3:
                return line.key + ".x = " + line.value + "\n";
            default:
                return line.text;
        }
    }

    // An inline table `k = { ... }` written in another of TOML's forms: as dotted keys in
    // its place, or as a [header] table after its section; and with either, a second
    // definition of it that TOML refuses.
    void rewrite_inline_table(std::vector<Line>& lines) {
        std::vector<size_t> found;
        for (size_t i = 0; i < lines.size(); ++i)
            if (!pairs_of(lines[i].value).empty()) found.push_back(i);
        if (found.empty()) return;
        const size_t at = found[below(found.size())];
        const std::string key = lines[at].key;
        const std::vector<std::string> pairs = pairs_of(lines[at].value);
        const std::string path = under(header_over(lines, at), key);
        const size_t end = section_end(lines, at);
        std::vector<Line> table;  // the [header] form, placed at `end`
        std::string dotted;
        table.emplace_back("[" + path + "]\n");
        for (const std::string& pair : pairs) {
            table.emplace_back(pair + "\n");
            dotted += key + "." + pair + "\n";
        }
        switch (below(4)) {
            case 0:  // dotted keys
                lines[at] = Line(dotted);
                return;
            case 1:  // a [header] table
                lines.insert(lines.begin() + static_cast<ptrdiff_t>(end), table.begin(),
                             table.end());
                lines.erase(lines.begin() + static_cast<ptrdiff_t>(at));
                return;
            case 2:  // dotted keys, then a header for the same table
                lines.insert(lines.begin() + static_cast<ptrdiff_t>(end), table.front());
                lines[at] = Line(dotted);
                return;
            default:  // a header, then its section's dotted keys add to it
                lines.insert(lines.begin() + static_cast<ptrdiff_t>(end), table.begin(),
                             table.end());
                lines.erase(lines.begin() + static_cast<ptrdiff_t>(at));
                lines.insert(lines.begin() + static_cast<ptrdiff_t>(at), Line(key + ".late = 1\n"));
                return;
        }
    }

    // After the section of a header [a.b] (or [[a.b]]), its parent's header [a], which is
    // fine where no header defined a before, and a dotted key b.x in it, which never is.
    void parent_after_child(std::vector<Line>& lines) {
        std::vector<size_t> found;
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].header.find('.') != std::string::npos) found.push_back(i);
        if (found.empty()) return;
        const size_t at = found[below(found.size())];
        const std::string& path = lines[at].header;
        const size_t dot = path.rfind('.');
        std::vector<Line> added{Line("[" + path.substr(0, dot) + "]\n")};
        if (below(2)) added.emplace_back(path.substr(dot + 1) + ".x = 1\n");
        const size_t end = section_end(lines, at);
        lines.insert(lines.begin() + static_cast<ptrdiff_t>(end), added.begin(), added.end());
    }

    std::string one(const std::string& text) {
        std::string out = text;
        switch (below(10)) {
            case 0:  // a byte less
                if (!out.empty()) out.erase(below(out.size()), 1);
                return out;
            case 1:  // a piece more
                out.insert(below(out.size() + 1), piece());
                return out;
            case 2:  // a byte in place of another
                if (!out.empty()) out.replace(below(out.size()), 1, piece());
                return out;
            case 3:  // a piece at the end of a line (after a value, or in a comment)
            {
                size_t at = out.find('\n', below(out.size() + 1));
                if (at == std::string::npos) at = out.size();
                out.insert(at, piece());
                return out;
            }
            default: {
                std::vector<Line> lines = lines_of(out);
                if (lines.empty()) return out;
                switch (below(6)) {
                    case 0:
                        rewrite_inline_table(lines);
                        break;
                    case 1:
                        parent_after_child(lines);
                        break;
                    case 2:
                    case 3:
                        lines.insert(
                            lines.begin() + static_cast<ptrdiff_t>(below(lines.size() + 1)),
                            Line(with_break(pool_line(lines))));
                        break;
                    case 4:
                        lines.erase(lines.begin() + static_cast<ptrdiff_t>(below(lines.size())));
                        break;
                    default:
                        std::swap(lines[below(lines.size())], lines[below(lines.size())]);
                }
                return join(lines);
            }
        }
    }

    std::mt19937 random_;
};

uint32_t seed() {
    const char* given = std::getenv("MMTEST_TOML_SEED");
    return given ? static_cast<uint32_t>(std::strtoul(given, nullptr, 10)) : 20270101u;
}

TEST(ProfileTomlDifferential, TheProjectsProfilesReadAsToml) {
    const std::vector<Document> profiles = project_profiles();
    ASSERT_GT(profiles.size(), 10u);
    for (const Document& profile : profiles)
        if (Difference d = disagreement(profile.text)) ADD_FAILURE() << profile.name << ": " << *d;
}

// Whether toml++ can take every mutant of `text` without undefined behaviour (see kPieces).
bool mutable_for_toml_plus_plus(const std::string& text) {
    for (const char c : text) {
        const unsigned char lead = static_cast<unsigned char>(c);
        if (lead >= 0xC2 && lead <= 0xD2) return false;  // U+0080 to U+04BF
        if (lead == 0xE3 || lead == 0xEF) return false;  // U+3000 to U+3FFF, U+F000 on
    }
    return true;
}

TEST(ProfileTomlDifferential, MutatedProfilesGetTheSameDecisionAndValues) {
    std::vector<Document> profiles = project_profiles();
    std::erase_if(profiles, [](const Document& d) { return !mutable_for_toml_plus_plus(d.text); });
    ASSERT_GT(profiles.size(), 10u);
    constexpr int kMutants = 4000;
    Mutator mutator(seed());
    int accepted = 0, shown = 0;
    for (int i = 0; i < kMutants; ++i) {
        const Document& model = profiles[static_cast<size_t>(i) % profiles.size()];
        const std::string text = mutator.mutate(model.text);
        const Difference d = disagreement(text);
        if (!d) {
            try {
                ours::parse(text);
                ++accepted;
            } catch (const ours::parse_error&) {
            }
            continue;
        }
        ADD_FAILURE() << "seed " << seed() << ", mutant " << i << " of " << model.name << ": " << *d
                      << "\n"
                      << quoted(text);
        if (++shown == 10) return;
    }
    // Both kinds of decision are exercised, not only refusals.
    EXPECT_GT(accepted, kMutants / 10);
    EXPECT_LT(accepted, kMutants * 9 / 10);
}

}  // namespace
