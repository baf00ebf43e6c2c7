#include "lib/value.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "lib/error.hpp"

using lib::List;
using lib::Map;
using lib::Value;

TEST(Value, FloatTextFormMatchesPythonRepr) {
    std::ifstream in(std::string(ZV_SOURCE_DIR) + "/tests/unit/data/float_repr.tsv");
    ASSERT_TRUE(in) << "missing float_repr.tsv";
    std::string line;
    int rows = 0;
    while (std::getline(in, line)) {
        auto tab = line.find('\t');
        std::string hex = line.substr(0, tab), want = line.substr(tab + 1);
        double d = std::strtod(hex.c_str(), nullptr);
        EXPECT_EQ(lib::float_str(d), want) << hex;
        EXPECT_EQ(lib::parse_float(lib::float_str(d)), d) << hex;
        ++rows;
    }
    EXPECT_GT(rows, 600);
}

TEST(Value, TextForms) {
    struct Case {
        Value v;
        const char* want;
    } cases[] = {
        {Value(), "None"},
        {true, "True"},
        {false, "False"},
        {25, "25"},
        {-7, "-7"},
        {25.0, "25.0"},
        {100000.0, "100000.0"},
        {1e16, "1e+16"},
        {HUGE_VAL, "inf"},
        {-HUGE_VAL, "-inf"},
        {std::nan(""), "nan"},
        {"text", "text"},
        {List{"automatic"}, "['automatic']"},
        {List{"a", 1, 2.5, Value(), true}, "['a', 1, 2.5, None, True]"},
        {List{"it's"}, "[\"it's\"]"},
        {List{"a\\b\n"}, "['a\\\\b\\n']"},
        {Map{}, "{}"},
        {Map{{"k", "v"}, {"n", 1}}, "{'k': 'v', 'n': 1}"},
        {Map{{"l", List{Map{{"x", 0.5}}}}}, "{'l': [{'x': 0.5}]}"},
        {lib::Bytes{"a'\x01"}, "b'a\\'\\x01'"},
        {lib::DateTime{2025, 3, 8, 9, 5, 7, 0, {}}, "2025-03-08 09:05:07"},
        {lib::DateTime{2025, 3, 8, 9, 5, 7, 120, 3600}, "2025-03-08 09:05:07.000120+01:00"},
        {lib::DateTime{2025, 3, 8, 9, 5, 7, 0, -5400}, "2025-03-08 09:05:07-01:30"},
    };
    for (auto& c : cases) EXPECT_EQ(lib::str(c.v), c.want);
    // a carried byte shows as its escape inside a list; a valid multi-byte letter stays
    EXPECT_EQ(lib::str(List{std::string("\xff") + "\xc3\xa4"}), "['\\udcff\xc3\xa4']");
}

TEST(Value, EqualityFollowsDynamicRules) {
    EXPECT_EQ(Value(1), Value(1.0));
    EXPECT_EQ(Value(1), Value(true));
    EXPECT_EQ(Value(0.0), Value(false));
    EXPECT_NE(Value("1"), Value(1));
    EXPECT_NE(Value(""), Value());
    EXPECT_NE(Value(0), Value());
    EXPECT_EQ(Value(), Value());
    EXPECT_EQ(Value(List{1, "a"}), Value(List{1.0, "a"}));
    EXPECT_NE(Value(List{1, "a"}), Value(List{"a", 1}));
    EXPECT_EQ(Value(Map{{"a", 1}, {"b", 2}}), Value(Map{{"b", 2}, {"a", 1.0}}));
    EXPECT_NE(Value(Map{{"a", 1}}), Value(Map{{"a", 1}, {"b", 2}}));
    EXPECT_NE(Value(lib::Bytes{"a"}), Value("a"));
    EXPECT_NE(Value(std::nan("")), Value(std::nan("")));
    // whole against decimal is exact, not through double
    EXPECT_NE(Value(9007199254740993LL), Value(9007199254740992.0));
    EXPECT_NE(Value(List{9007199254740993LL}), Value(List{9007199254740992.0}));
}

// Expectations from python3's comparison of int and float.
TEST(Value, ExactNumberComparison) {
    struct Case {
        Value a, b;
        int want;
    } cases[] = {
        {9007199254740993LL, 9007199254740992.0, 1},     {9007199254740992LL, 9007199254740992.0, 0},
        {INT64_MAX, 9223372036854775808.0, -1},          {INT64_MIN, -9223372036854775808.0, 0},
        {INT64_MIN + 1, -9223372036854775808.0, 1},      {1, 1.5, -1},
        {2, 1.5, 1},                                     {-1, -1.5, 1},
        {0, -0.0, 0},                                    {true, 1.0, 0},
        {5, HUGE_VAL, -1},                               {5, -HUGE_VAL, 1},
        {3, 2, 1},                                       {2.5, 2.5, 0},
        {false, -1, 1},                                  {9007199254740992.0, 9007199254740993LL, -1},
    };
    for (auto& c : cases) {
        const auto got = lib::compare_numbers(c.a, c.b);
        EXPECT_EQ(got < 0 ? -1 : got > 0 ? 1 : 0, c.want) << lib::repr(c.a) << " vs " << lib::repr(c.b);
        EXPECT_EQ(lib::order(c.a, c.b), c.want) << lib::repr(c.a) << " vs " << lib::repr(c.b);
    }
    EXPECT_EQ(lib::compare_numbers(1, std::nan("")), std::partial_ordering::unordered);
    EXPECT_EQ(lib::order(std::nan(""), 1e300), 1);  // NaN sorts last
    EXPECT_EQ(lib::order(INT64_MAX, std::nan("")), -1);
    EXPECT_THROW(lib::compare_numbers(1, "1"), lib::TypeError);
}

// Expectations from python3's int() of a float; what needs more than 64 bits is refused.
TEST(Value, CheckedWholeOfDecimal) {
    struct Case {
        double d;
        std::optional<std::int64_t> want;
    } cases[] = {
        {-2.9, -2}, {2.9, 2}, {-0.5, 0}, {0.0, 0},
        {9.2233720368547748e18, 9223372036854774784LL}, {-9.2233720368547758e18, INT64_MIN},
        {9.2233720368547758e18, {}}, {1e19, {}}, {-1e19, {}}, {HUGE_VAL, {}}, {-HUGE_VAL, {}}, {std::nan(""), {}},
    };
    for (auto& c : cases) {
        EXPECT_EQ(lib::whole_of(c.d), c.want) << c.d;
        if (c.want) {
            EXPECT_EQ(lib::to_whole(c.d), *c.want);
        } else {
            EXPECT_THROW(lib::to_whole(c.d), lib::ValueError) << c.d;
        }
    }
}

TEST(Value, WholeNumberReader) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> want;
    } cases[] = {
        {"5", 5},          {" 3 ", 3},     {"+1", 1},      {"-0", 0},        {"\t2\n", 2},
        {"-42", -42},      {"2.0", {}},    {"", {}},       {" ", {}},        {"+", {}},
        {"1e3", {}},       {"0x10", {}},   {"5 5", {}},    {"five", {}},     {"--1", {}},
        {"9223372036854775807", INT64_MAX}, {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", {}},
        // white space as python3's int() skips it: Unicode spaces, but not \x1c..\x1f
        {"\xc2\xa0" "5", 5}, {"5\xe3\x80\x80", 5}, {"\xe2\x80\xa8" "5\xc2\x85", 5},
        {"\xe2\x81\x9f-7\xe2\x80\x89", -7}, {"\x1c" "5", {}}, {"5\x1f", {}},
        {"\xe2\x80\x8b" "5", {}}, {"\xa0" "5", {}},  // zero-width space; a carried byte
    };
    for (auto& c : cases) {
        EXPECT_EQ(lib::try_parse_int(c.text), c.want) << '"' << c.text << '"';
        if (!c.want) {
            EXPECT_THROW(lib::parse_int(c.text), lib::ValueError) << c.text;
        }
    }
    try {
        lib::parse_int("x");
        FAIL();
    } catch (const lib::ValueError& e) {
        EXPECT_STREQ(e.what(), "invalid literal for int() with base 10: 'x'");
    }
}

TEST(Value, DecimalNumberReader) {
    struct Case {
        const char* text;
        std::optional<double> want;
    } cases[] = {
        {"5", 5.0},    {"5.5", 5.5},  {"5.", 5.0},    {".5", 0.5},     {" -2.5e3 ", -2500.0},
        {"1E-2", 0.01}, {"+.5e+1", 5.0}, {"inf", HUGE_VAL}, {"-Infinity", -HUGE_VAL}, {"INF", HUGE_VAL},
        {"1e999", HUGE_VAL}, {"1e-999", 0.0},
        {".", {}},     {"", {}},      {"e5", {}},     {"5e", {}},      {"5.5.5", {}},
        {"1,5", {}},   {"85%", {}},   {"infinit", {}}, {"0x1p3", {}},   {"nan5", {}},
        {"1_000", {}}, {"- 5", {}},
        {"\xc2\xa0" "5", 5.0}, {"5\xe3\x80\x80", 5.0}, {"\xe1\x9a\x80.5e1\xe2\x80\xaf", 5.0},
        {"\xc2\xa0inf", HUGE_VAL}, {"\x1c" "5", {}}, {"\xe1\xa0\x8e" "5", {}},  // U+180E is no space
    };
    for (auto& c : cases) {
        EXPECT_EQ(lib::try_parse_float(c.text), c.want) << '"' << c.text << '"';
        if (!c.want) {
            EXPECT_THROW(lib::parse_float(c.text), lib::ValueError) << c.text;
        }
    }
    EXPECT_TRUE(std::isnan(lib::parse_float(" NaN ")));
    EXPECT_TRUE(std::isnan(lib::parse_float("-nan")));
    try {
        lib::parse_float("abc");
        FAIL();
    } catch (const lib::ValueError& e) {
        EXPECT_STREQ(e.what(), "could not convert string to float: 'abc'");
    }
}

TEST(Value, StripIsUnicodeAware) {
    EXPECT_EQ(lib::strip(" \t\nabc\r\n "), "abc");
    EXPECT_EQ(lib::strip("\xc2\xa0x\xe3\x80\x80"), "x");        // no-break space, ideographic space
    EXPECT_EQ(lib::strip("\xe2\x80\xa8x\xc2\x85"), "x");        // line separator, next line
    EXPECT_EQ(lib::strip("\xc3\xa4 "), "\xc3\xa4");             // a letter ending in a continuation byte stays
    EXPECT_EQ(lib::strip("\x80 x \xa0"), "\x80 x \xa0");        // carried bytes are no white space
    EXPECT_EQ(lib::strip("   "), "");
}

TEST(Value, MapAccess) {
    Value m = Map{{"a", 1}};
    m.set("b", "x");
    m.set("a", 2);
    EXPECT_EQ(lib::str(m), "{'a': 2, 'b': 'x'}");
    EXPECT_EQ(m.at("b"), Value("x"));
    EXPECT_THROW(m.at("c"), lib::KeyError);
    EXPECT_EQ(m.find("c"), nullptr);
    EXPECT_THROW(Value(1).as_text(), lib::TypeError);
}
