// The profiles' TOML reader: what each kind of value reads as, how tables and arrays of
// tables nest, and that broken TOML is refused with the line it breaks on.
#include "platform/profile/profile_toml.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>
#include <vector>

#include "platform/profile/profile_toml_scan.h"

namespace {

namespace toml = mmprofile::toml;

TEST(ProfileToml, ValuesReadAsTomlSaysTheyDo) {
    const toml::table root = toml::parse(
        "# a comment\n"
        "basic = \"tab\\t\\\"q\\\" \\u00e9\\U0001F600 \\\\\"\n"
        "literal = 'C:\\raw'\n"
        "multi = \"\"\"\n"
        "one \\\n"
        "    two\"\"\"\"\n"
        "lines = '''\n"
        "a \\t\\\r\n"
        "b'''\n"
        "numbers = [0x1_F, 0o17, 0b101, -4_294_967_296, +7, 0]\n"
        "floats = [1e3, -2.5E-1, 3.0, inf, -inf]\n"
        "flags = [true, false]\n"
        "\"quoted key\" = 1\n"
        "\"esc\\u0061ped\" = 3\n"
        "a.b . c = 2  # dotted\n"
        "inline = { x = 1, y.z = [ { w = 2 } ] }\n");
    EXPECT_EQ(root.get("basic")->as_string()->get(), "tab\t\"q\" \xC3\xA9\xF0\x9F\x98\x80 \\");
    EXPECT_EQ(root.get("literal")->as_string()->get(), "C:\\raw");
    EXPECT_EQ(root.get("multi")->as_string()->get(), "one two\"");
    EXPECT_EQ(root.get("lines")->as_string()->get(), "a \\t\\\nb");  // no escapes
    const toml::array& numbers = *root.get("numbers")->as_array();
    const int64_t expected[] = {31, 15, 5, -4294967296, 7, 0};
    ASSERT_EQ(numbers.size(), 6u);
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(numbers[i].as_integer()->get(), expected[i]);
    const toml::array& floats = *root.get("floats")->as_array();
    EXPECT_EQ(floats[0].as_floating_point()->get(), 1000.0);
    EXPECT_EQ(floats[1].as_floating_point()->get(), -0.25);
    EXPECT_EQ(floats[2].as_floating_point()->get(), 3.0);
    EXPECT_TRUE(std::isinf(floats[3].as_floating_point()->get()));
    EXPECT_LT(floats[4].as_floating_point()->get(), 0.0);
    EXPECT_TRUE(root.get("flags")->as_array()->get(0)->as_boolean()->get());
    EXPECT_FALSE(root.get("flags")->as_array()->get(1)->as_boolean()->get());
    EXPECT_EQ(root.get("quoted key")->as_integer()->get(), 1);
    EXPECT_EQ(root.get("escaped")->as_integer()->get(), 3);
    EXPECT_EQ(root.get("a")->as_table()->get("b")->as_table()->get("c")->as_integer()->get(), 2);
    const toml::table& in = *root.get("inline")->as_table();
    EXPECT_EQ(in.get("y")
                  ->as_table()
                  ->get("z")
                  ->as_array()
                  ->get(0)
                  ->as_table()
                  ->get("w")
                  ->as_integer()
                  ->get(),
              2);
    EXPECT_EQ(root.get("inline")->source().begin.line, 16u);
    EXPECT_EQ(root.get("numbers")->as_array()->get(0)->as_string(), nullptr);
}

// [[a.b]] adds to the b of the last [[a]]; keys iterate in the file's order with their lines.
TEST(ProfileToml, ArraysOfTablesNestUnderTheirLastElement) {
    const toml::table root = toml::parse(
        "[[mixer]]\nname = \"m0\"\n[[mixer.line]]\nname = \"l0\"\n[[mixer.line]]\nname = "
        "\"l1\"\n[[mixer]]\nname = \"m1\"\n[[mixer.line]]\nname = \"l2\"\n[mapper.output]\nbusy "
        "= true\n[mapper]\nz = 1\n");
    const toml::array& mixers = *root.get("mixer")->as_array();
    ASSERT_EQ(mixers.size(), 2u);
    EXPECT_EQ(mixers[0].as_table()->get("line")->as_array()->size(), 2u);
    const toml::array& second = *mixers[1].as_table()->get("line")->as_array();
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].as_table()->get("name")->as_string()->get(), "l2");
    EXPECT_EQ(second[0].source().begin.line, 9u);
    std::string keys;
    for (auto&& [key, node] : *root.get("mapper")->as_table())
        keys += std::string(key.str()) + "@" + std::to_string(key.source().begin.line) + " ";
    EXPECT_EQ(keys, "output@11 z@14 ");
}

// What TOML allows beside the refusals below: a header through a table dotted keys made, a
// table's header after its sub-table's, dotted keys through a table only a header path
// made, and comments of any text that end in "\r\n".
TEST(ProfileToml, TablesAndCommentsTomlAllowsAreRead) {
    const char* texts[] = {
        "[fruit]\napple.color = 1\n[fruit.apple.texture]\nsmooth = true\n",
        "[a.b]\nx = 1\n[a]\ny = 2\n",
        "[a.b.c]\n[a]\nb.d = 1\n",
        "[[a.b]]\n[a]\nc.d = 1\n",
        "x = 1 # \xC3\xA9 \xF0\x9F\x98\x80 \"'\\ \t\r\ny = 2 #\r\n",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        EXPECT_NO_THROW(toml::parse(text));
    }
}

TEST(ProfileToml, BrokenTomlIsRefusedWithItsLine) {
    struct Case {
        const char* text;
        uint32_t line;
        const char* message;  // a part of it
        const char* key = "";
    } cases[] = {
        {"a = 1\na = 2\n", 2, "defined twice", "a"},
        {"[t]\n[t]\n", 2, "defined twice", "t"},
        {"a = 1\n[a]\n", 2, "already", "a"},
        {"a = { b = 1 }\n[a.c]\n", 2, "inline table", "a.c"},
        {"a = [1]\n[[a]]\n", 2, "array of tables", "a"},
        {"[[output]\nname = 1\n", 1, "']]'", "output"},
        {"x = 1\n\ny = { a = 1, }\n", 3, "expected a key", "y"},
        {"x = [1,\n2\n", 3, "the end of the file", "x"},
        {"x = \"open\ny = 1\n", 1, "not closed", "x"},
        {"x = \"\"\"\nnever closed\n", 3, "not closed", "x"},
        {"x = 012\n", 1, "'012'", "x"},
        {"x = 1__0\n", 1, "'1__0'", "x"},
        {"x = 1979-05-27\n", 1, "'1979-05-27'", "x"},
        {"x = 9223372036854775808\n", 1, "64-bit", "x"},
        {"x = \"\\q\"\n", 1, "unknown escape \\q", "x"},
        {"x = \"\\uD800\"\n", 1, "Unicode", "x"},
        {"x = \"\xC3\"\n", 1, "UTF-8", "x"},
        {"x = \"a\x01\"\n", 1, "control character", "x"},
        {"x = 1 y = 2\n", 1, "end of the line", "x"},
        {"= 1\n", 1, "expected a key"},
        {"x\n", 1, "'='", "x"},
        {"x = \n", 1, "expected a value", "x"},
        {"x = 1e400\n", 1, "64-bit float", "x"},
        // A table is defined once: by its header, by dotted keys or inline, never two of these.
        {"[[output]]\ntakes.rates = [8000]\n[output.takes]\n", 3, "by dotted keys on line 2",
         "output[0].takes"},
        {"[a]\nb.c = 1\n[a.b.d]\n[a.b]\n", 4, "by dotted keys", "a.b"},
        {"[a.b]\nx = 1\n[a]\nb.y = 2\n", 4, "defined by its header on line 1", "a.b.y"},
        {"[a.b.c]\n[a]\nb.d = 1\n[a.b]\n", 4, "already has keys set by dotted keys", "a.b"},
        {"a = { b = 1 }\na.c = 2\n", 2, "inline table", "a.c"},
        // A comment ends at a line break only and is text like any other.
        {"name = \"B\" # x\rmid = 70000\n", 1, "carriage return without a line feed", "name"},
        {"# \xC3(\n", 1, "comment is not valid UTF-8"},
        {"# \xED\xA0\x80 a surrogate\n", 1, "comment is not valid UTF-8"},
        {"# \xC0\x80 overlong\n", 1, "comment is not valid UTF-8"},
        {"[[output]]\n# \xF4\x90\x80\x80 past U+10FFFF\n", 2, "comment is not valid UTF-8",
         "output[0]"},
        {"x = [1, # \x7F\n]", 1, "control character in a comment", "x"},
    };
    // Handing the tables of an array over as they are read refuses alike.
    const toml::streamed_array streamed[] = {{"output", [](size_t, const toml::table&) {}},
                                             {"a", [](size_t, const toml::table&) {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        for (bool streaming : {false, true}) {
            SCOPED_TRACE(streaming ? "streamed" : "whole");
            try {
                streaming ? toml::parse(c.text, streamed) : toml::parse(c.text);
                ADD_FAILURE() << "accepted";
            } catch (const toml::parse_error& error) {
                EXPECT_EQ(error.source().begin.line, c.line);
                EXPECT_EQ(error.key(), c.key);
                EXPECT_NE(error.description().find(c.message), std::string::npos)
                    << error.description();
            }
        }
    }
}

// A streamed array's table is handed over once nothing can add to it: the next table of
// the array begins, or the document ends, even after other tables came between. The array
// keeps an empty table on each one's line; other arrays are left in the tree.
TEST(ProfileToml, StreamedTablesAreHandedOverWhole) {
    struct Seen {
        size_t index;
        int64_t id, inner, late;
        size_t parts;
    };
    std::vector<Seen> seen;
    auto number = [](const toml::table* t, const char* key) {
        const toml::node* n = t ? t->get(key) : nullptr;
        return n && n->is_integer() ? n->as_integer()->get() : -1;
    };
    const toml::streamed_array streamed[] = {
        {"m", [&](size_t index, const toml::table& item) {
             const toml::node* parts = item.get("part");
             seen.push_back(
                 {index, number(&item, "id"),
                  number(item.get("inner") ? item.get("inner")->as_table() : nullptr, "x"),
                  number(item.get("late") ? item.get("late")->as_table() : nullptr, "y"),
                  parts && parts->is_array() ? parts->as_array()->size() : 0});
         }}};
    const toml::table root = toml::parse(
        "top = 1\n"
        "[[m]]\nid = 10\ninner = { x = \"\\u0041\" }\n"  // line 2
        "[[m.part]]\n[[m.part]]\nz = 1\n"
        "[[other]]\nid = 5\n"
        "[m.late]\ny = 7\n"
        "[[m]]\n"  // line 12
        "id = 11\ninner.x = 3\n",
        streamed);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].index, 0u);
    EXPECT_EQ(seen[0].id, 10);
    EXPECT_EQ(seen[0].inner, -1);  // a string
    EXPECT_EQ(seen[0].late, 7);
    EXPECT_EQ(seen[0].parts, 2u);
    EXPECT_EQ(seen[1].index, 1u);
    EXPECT_EQ(seen[1].id, 11);
    EXPECT_EQ(seen[1].inner, 3);
    EXPECT_EQ(seen[1].late, -1);
    const toml::array& m = *root.get("m")->as_array();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_TRUE(m[0].as_table()->empty());
    EXPECT_EQ(m[0].source().begin.line, 2u);
    EXPECT_EQ(m[1].source().begin.line, 12u);
    EXPECT_EQ(root.get("other")->as_array()->get(0)->as_table()->get("id")->as_integer()->get(), 5);
    EXPECT_EQ(root.get("top")->as_integer()->get(), 1);

    // A table whose text is at fault is not handed over; those before it were.
    seen.clear();
    EXPECT_THROW(toml::parse("[[m]]\nid = 1\n[[m]]\nid = 2\nid = 3\n", streamed),
                 toml::parse_error);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].id, 1);
}

// The scan of keys and strings, sixteen bytes at a time where it can, ends a run where the
// byte table says: every byte value at every place of runs shorter and longer than sixteen.
TEST(ProfileToml, RunsOfKeyAndStringBytesEndWhereTheByteTableSays) {
    namespace scan = toml::scan;
    char text[40];
    for (uint8_t kind : {scan::kBareKey, scan::kPlainBasic, scan::kPlainLiteral, scan::kComment}) {
        for (int byte = 0; byte < 256; ++byte) {
            const bool in = scan::is_class(static_cast<char>(byte), kind);
            for (size_t at = 0; at < sizeof text; ++at) {
                std::fill(std::begin(text), std::end(text), 'a');  // of every class
                text[at] = static_cast<char>(byte);
                for (size_t end = 0; end <= sizeof text; ++end) {
                    const size_t expected = at < end && !in ? at : end;
                    const size_t found =
                        static_cast<size_t>(scan::skip_class(text, text + end, kind) - text);
                    if (found != expected)
                        return ADD_FAILURE() << "class " << int(kind) << ", byte " << byte << " at "
                                             << at << ", run of " << end << ": ended at " << found
                                             << ", not " << expected;
                }
            }
        }
    }
}

}  // namespace
