#include "lib/txt.hpp"

#include <gtest/gtest.h>

#include "txt_data.hpp"
#include <nlohmann/json.hpp>

#include <fstream>
#include <set>

#include "lib/regex.hpp"

using lib::Value;
namespace txt = lib::txt;

namespace {

std::string utf8(char32_t cp) {
    std::string out;
    if (cp < 0x80) out += static_cast<char>(cp);
    else if (cp < 0x800) out += static_cast<char>(0xC0 | (cp >> 6)), out += static_cast<char>(0x80 | (cp & 0x3F));
    else if (cp < 0x10000)
        out += static_cast<char>(0xE0 | (cp >> 12)), out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
            out += static_cast<char>(0x80 | (cp & 0x3F));
    else
        out += static_cast<char>(0xF0 | (cp >> 18)), out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), out += static_cast<char>(0x80 | (cp & 0x3F));
    return out;
}

}  // namespace

// ---- White space and line breaks ------------------------------------------------------------

// The sets of python3's str.isspace and str.splitlines over every code point.
TEST(TxtChars, SpaceAndLineBreakSetsOverAllCodePoints) {
    const auto tables = load("chars.json");
    auto in = [](const nlohmann::json& ranges, char32_t cp) {
        for (const auto& r : ranges)
            if (cp >= r[0].get<char32_t>() && cp <= r[1].get<char32_t>()) return true;
        return false;
    };
    std::set<char32_t> spaces;
    std::string all;
    std::vector<char32_t> at;  // code point at each byte offset of `all`
    for (char32_t cp = 0; cp < 0x110000; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        const bool space = in(tables["space"], cp), brk = in(tables["linebreak"], cp);
        ASSERT_EQ(lib::is_space_cp(cp), space) << std::hex << static_cast<unsigned>(cp);
        ASSERT_EQ(txt::is_linebreak_cp(cp), brk) << std::hex << static_cast<unsigned>(cp);
        if (space) spaces.insert(cp);
        const std::string ch = utf8(cp);
        at.insert(at.end(), ch.size(), cp);
        all += ch;
        if (space || brk) {
            const auto words = txt::split_words("a" + ch + "b");
            EXPECT_EQ(words.size(), space ? 2u : 1u) << std::hex << static_cast<unsigned>(cp);
            const auto lines = txt::splitlines("a" + ch + "b");
            EXPECT_EQ(lines.size(), brk ? 2u : 1u) << std::hex << static_cast<unsigned>(cp);
        }
    }
    // \s in patterns takes the same set
    std::set<char32_t> found;
    for (const auto& m : txt::find_all(txt::compile("\\s"), all)) found.insert(at[m.start()]);
    EXPECT_EQ(found, spaces);
}

TEST(TxtChars, SplitLinesAndWords) {
    using V = std::vector<std::string>;
    EXPECT_EQ(txt::splitlines(""), V{});
    EXPECT_EQ(txt::splitlines("\n"), V{""});
    EXPECT_EQ(txt::splitlines("a\r\nb\rc\n\nd\n"), (V{"a", "b", "c", "", "d"}));
    EXPECT_EQ(txt::splitlines("a\u2028b\u0085c"), (V{"a", "b", "c"}));
    // a carried byte that looks like the tail of U+0085 is no line break
    EXPECT_EQ(txt::splitlines("a\x85" "b"), V{"a\x85" "b"});
    EXPECT_EQ(txt::split_words("  a\u00a0b\x1f" "c \xA0 d "), (V{"a", "b", "c", "\xA0", "d"}));
    EXPECT_EQ(txt::split_words(" \t\n"), V{});
}

// ---- Text helpers ---------------------------------------------------------------------------

TEST(TxtHelpers, ExtractStr) {
    struct Case {
        const char *s, *from, *to;
        bool include, tolerant;
        const char* want;
    };
    const Case cases[] = {
        {"a<b>c</b>d", "<b>", "</b>", false, true, "c"},
        {"a<b>c</b>d", "<b>", "</b>", true, true, "<b>c</b>"},
        {"a<b>cd", "<b>", "</b>", false, true, "cd"},
        {"a<b>cd", "<b>", "</b>", true, true, "<b>cd"},
        {"a<b>cd", "<b>", "</b>", false, false, ""},
        {"a<b>cd", "<b>", "</b>", true, false, ""},
        {"abc", "x", "c", true, true, ""},
        {"abc", "x", "c", false, false, ""},
        // identical markers: the end is searched after the start marker
        {"x'a'b'", "'", "'", false, true, "a"},
        {"x'a'b'", "'", "'", true, true, "'a'"},
        {"window.pspApiPath = 'https://h/api/x';\n", "window.pspApiPath = 'https://", "';", false, false,
         "h/api/x"},
        // a carried byte is not the tail of a multi-byte character
        {"\u00a9 1 \xA9 2;", "\xA9", ";", false, true, " 2"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(txt::extract_str(c.s, c.from, c.to, c.include, c.tolerant), c.want)
            << c.s << " " << c.from << " " << c.to << " " << c.include << c.tolerant;
}

TEST(TxtHelpers, FilterMltext) {
    using V = std::vector<std::string>;
    EXPECT_EQ(txt::filter_mltext("a\nb\r\nc", V{}), "a\nb\nc\n");
    EXPECT_EQ(txt::filter_mltext("keep\ndrop me\nalso Drop\n", V{"drop", "x"}), "keep\nalso Drop\n");
    EXPECT_EQ(txt::filter_mltext("a\nb", V{"z", ""}), "");
    EXPECT_EQ(txt::filter_mltext("", V{"a"}), "");
    EXPECT_EQ(txt::filter_mltext("a.b\nab\nc*", V{".", "*"}), "ab\n");
    // a text stands for the list of its characters
    EXPECT_EQ(txt::filter_mltext("abc\nxyz\nq\u00e9", std::string_view("b\u00e9")), "xyz\n");
    EXPECT_EQ(txt::filter_mltext("abc\nxyz", std::string_view("")), "abc\nxyz\n");
}

TEST(TxtHelpers, Mltext2array) {
    using R = std::vector<std::vector<std::string>>;
    EXPECT_EQ(txt::mltext2array(""), R{{}});
    EXPECT_EQ(txt::mltext2array("", true), R{});
    EXPECT_EQ(txt::mltext2array(" \n a b\r\n\n  c\t d e \r\n"), (R{{"a", "b"}, {}, {"c", "d", "e"}}));
    const char* ps = "NAME PID CPU\nzeta 3 1.0\nalpha 10 2.0\nbeta 2 0.5\n";
    EXPECT_EQ(txt::mltext2array(ps, true, 0), (R{{"alpha", "10", "2.0"}, {"beta", "2", "0.5"}, {"zeta", "3", "1.0"}}));
    // texts, not numbers; stable for equal keys
    EXPECT_EQ(txt::mltext2array(ps, true, 1), (R{{"alpha", "10", "2.0"}, {"beta", "2", "0.5"}, {"zeta", "3", "1.0"}}));
    EXPECT_EQ(txt::mltext2array("a x\nb y z\nc x", false, -2), (R{{"a", "x"}, {"c", "x"}, {"b", "y", "z"}}));
    EXPECT_EQ(txt::mltext2array(ps, true, -1)[0][0], "zeta");
    // code-point order: a carried byte (U+DCxx) sorts after U+00E9 but before U+E000
    EXPECT_EQ(txt::mltext2array("\xEE\x80\x80\n\x80\n\u00e9", false, 0), (R{{"\u00e9"}, {"\x80"}, {"\xEE\x80\x80"}}));
    EXPECT_THROW(txt::mltext2array("a b\nc", false, 1), lib::IndexError);
    EXPECT_THROW(txt::mltext2array("a\n\nb", false, 0), lib::IndexError);
    EXPECT_THROW(txt::mltext2array("a b", false, -3), lib::IndexError);
}

TEST(TxtHelpers, Pluralize) {
    struct Case {
        Value value;
        const char* noun;
        const char* suffix;
        const char* want;
    };
    const Case cases[] = {
        {1, "service", "s", "service"},   {0, "service", "s", "services"}, {2, "message", "s", "messages"},
        {-1, "message", "s", "messages"}, {1.5, "service", "s", "service"}, {0.9, "service", "s", "services"},
        {1, "", "is,are", "is"},          {3, "", "is,are", "are"},         {"1", "file", "s", "file"},
        {" 2 ", "file", "s", "files"},     {true, "file", "s", "file"},      {1e300, "x", "s", "xs"},
        {1, "cit", "y,ies", "city"},       {5, "cit", "y,ies", "cities"},   {2, "box", "", "box"},
    };
    for (const Case& c : cases) EXPECT_EQ(txt::pluralize(c.noun, c.value, c.suffix), c.want) << lib::str(c.value);
    EXPECT_THROW(txt::pluralize("x", 1, "a,b,c"), lib::ValueError);
    EXPECT_THROW(txt::pluralize("x", "1.5", "s"), lib::ValueError);
    EXPECT_THROW(txt::pluralize("x", "one", "s"), lib::ValueError);
    EXPECT_THROW(txt::pluralize("x", lib::none, "s"), lib::TypeError);
    EXPECT_THROW(txt::pluralize("x", std::nan(""), "s"), lib::ValueError);
}

TEST(TxtHelpers, Uniq) {
    EXPECT_EQ(txt::uniq(""), "");
    EXPECT_EQ(txt::uniq(" \t\n "), "");
    EXPECT_EQ(txt::uniq("  b a  b\tA a, a\nc "), "b a A a, c");
}
