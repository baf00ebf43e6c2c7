#include <gtest/gtest.h>

#include <cmath>

#include "lib/base.hpp"

using lib::List;
using lib::Map;
using lib::Value;
namespace base = lib::base;

namespace {

List cycles() {
    return {Map{{"cycle", "2.3"}, {"eol", true}}, Map{{"cycle", "2.4"}, {"eol", true}},
            Map{{"cycle", "2.5"}, {"eol", false}}, Map{{"cycle", "2.6"}, {"eol", false}}};
}

// Kind and value at once: Value's == would take 1 for 1.0 and True.
void expect_same(const Value& got, const Value& want) {
    EXPECT_EQ(got.kind_name(), std::string(want.kind_name())) << lib::repr(got) << " vs " << lib::repr(want);
    if (want.is_float() && std::isnan(want.as_float())) EXPECT_TRUE(got.is_float() && std::isnan(got.as_float()));
    else EXPECT_EQ(lib::repr(got), lib::repr(want));
}

}  // namespace

TEST(LookupLod, FindsFirstEqualRecord) {
    auto [i, rec] = base::lookup_lod(cycles(), "cycle", "2.5");
    EXPECT_EQ(i, 2);
    EXPECT_EQ(rec, cycles()[2]);
    EXPECT_EQ(base::lookup_lod(cycles(), "cycle", "2.7").first, -1);
    EXPECT_TRUE(base::lookup_lod(cycles(), "cycle", "2.7").second.is_none());
    // numbers equal across kinds; a text never equals a number
    List nums{Map{{"k", "1"}}, Map{{"k", 1.0}}, Map{{"k", 1}}};
    EXPECT_EQ(base::lookup_lod(nums, "k", 1).first, 1);
    EXPECT_EQ(base::lookup_lod(nums, "k", true).first, 1);
    EXPECT_EQ(base::lookup_lod(nums, "k", "1").first, 0);
}

TEST(LookupLod, AnyFailureGivesMinusOne) {
    List first_lacks_key{Map{{"other", "2.5"}}, Map{{"cycle", "2.5"}}};
    List first_not_a_map{Value("2.5"), Map{{"cycle", "2.5"}}};
    for (const Value& haystack : {Value(first_lacks_key), Value(first_not_a_map), Value(List{}), Value(),
                                  Value(5), Value("cycle"), Value(Map{{"cycle", "2.5"}})}) {
        auto [i, rec] = base::lookup_lod(haystack, "cycle", "2.5");
        EXPECT_EQ(i, -1) << lib::repr(haystack);
        EXPECT_TRUE(rec.is_none());
    }
}

TEST(Smartcast, DecimalElseText) {
    expect_same(base::smartcast("1.0"), 1.0);
    expect_same(base::smartcast("1"), 1.0);
    expect_same(base::smartcast(" 2.5e1 "), 25.0);
    expect_same(base::smartcast(7), 7.0);
    expect_same(base::smartcast(true), 1.0);
    expect_same(base::smartcast("abc"), "abc");
    expect_same(base::smartcast(""), "");
    EXPECT_THROW(base::smartcast(lib::none), lib::TypeError);
    EXPECT_THROW(base::smartcast(List{}), lib::TypeError);
    EXPECT_THROW(base::smartcast(Map{}), lib::TypeError);
}

TEST(Sort, MapEntriesByValueStable) {
    Map m{{"a", 2}, {"b", 3}, {"c", 1}};
    EXPECT_EQ(lib::str(base::sort(m)), "[['b', 3], ['a', 2], ['c', 1]]");
    EXPECT_EQ(lib::str(base::sort(m, false)), "[['c', 1], ['a', 2], ['b', 3]]");
    // equal values keep map order in both directions; numbers of all kinds compare by value
    Map ties{{"x", 1}, {"y", 2.0}, {"z", 1.0}, {"w", true}, {"v", 2}};
    EXPECT_EQ(lib::str(base::sort(ties)), "[['y', 2.0], ['v', 2], ['x', 1], ['z', 1.0], ['w', True]]");
    EXPECT_EQ(lib::str(base::sort(ties, false)), "[['x', 1], ['z', 1.0], ['w', True], ['y', 2.0], ['v', 2]]");
    EXPECT_EQ(lib::str(base::sort(Map{{"a", "b"}, {"b", "B"}, {"c", "ä"}}, false)),
              "[['b', 'B'], ['a', 'b'], ['c', 'ä']]");
}

TEST(Sort, ByLowerCasedKeyText) {
    Map m{{"B", 1}, {"a", 2}, {"c", 3}};
    EXPECT_EQ(lib::str(base::sort(m, false, true)), "[['a', 2], ['B', 1], ['c', 3]]");
    EXPECT_EQ(lib::str(base::sort(m, true, true)), "[['c', 3], ['B', 1], ['a', 2]]");
    // keys are texts: "10" before "9"; keys that lower-case alike keep their order
    Map digits{{"9", 0}, {"10", 0}, {"X", 1}, {"x", 2}};
    EXPECT_EQ(lib::str(base::sort(digits, false, true)), "[['10', 0], ['9', 0], ['X', 1], ['x', 2]]");
    // values of no common order do not matter when sorting by key
    EXPECT_EQ(lib::str(base::sort(Map{{"b", lib::none}, {"a", "t"}}, false, true)), "[['a', 't'], ['b', None]]");
    // keys lower-case by Unicode, as python3 sorts them: f, \u00e9, \u00ca (lowered \u00ea)
    Map accents{{"\xc3\x8a", 1}, {"\xc3\xa9", 2}, {"f", 3}};
    EXPECT_EQ(lib::str(base::sort(accents, false, true)), "[['f', 3], ['\xc3\xa9', 2], ['\xc3\x8a', 1]]");
}

TEST(Sort, OtherValuesComeBackAndMixedKindsRaise) {
    Value list(List{3, 1, 2});
    EXPECT_EQ(lib::str(base::sort(list)), "[3, 1, 2]");
    EXPECT_EQ(lib::str(base::sort("cba")), "cba");
    EXPECT_EQ(lib::str(base::sort(Map{})), "[]");
    EXPECT_EQ(lib::str(base::sort(Map{{"only", lib::none}})), "[['only', None]]");
    EXPECT_THROW(base::sort(Map{{"a", 1}, {"b", "1"}}), lib::TypeError);
    EXPECT_THROW(base::sort(Map{{"a", lib::none}, {"b", lib::none}}), lib::TypeError);
    EXPECT_THROW(base::sort(Map{{"a", Map{}}, {"b", Map{}}}), lib::TypeError);
}

TEST(Str2bool, Words) {
    for (const Value& v : {Value(""), Value("false"), Value("FALSE"), Value("fAlSe"), Value(), Value(0), Value(0.0),
                           Value(false), Value(List{}), Value(Map{})})
        EXPECT_FALSE(base::str2bool(v)) << lib::repr(v);
    for (const Value& v : {Value("true"), Value("0"), Value("no"), Value(" false"), Value(" ")})
        EXPECT_TRUE(base::str2bool(v)) << lib::repr(v);
    EXPECT_THROW(base::str2bool(1), lib::TypeError);
    EXPECT_THROW(base::str2bool(List{"false"}), lib::TypeError);
}

TEST(Sums, DictKeyByKeyInFirstSeenOrder) {
    Map a{{"rx", 100}, {"tx", 10}};
    Map b{{"rx", 50}, {"err", 5}, {"name", "eth0"}};
    expect_same(base::sum_dict(a, b), Map{{"rx", 150}, {"tx", 10}, {"err", 5}});
    EXPECT_EQ(lib::str(base::sum_dict(a, b)), "{'rx': 150, 'tx': 10, 'err': 5}");
    EXPECT_EQ(lib::str(base::sum_dict(Map{{"a", "1"}}, Map{{"a", "2"}, {"b", "3.5"}})), "{}");
    // a decimal makes the sum decimal; a lone boolean stays as it is; booleans add as 1
    EXPECT_EQ(lib::str(base::sum_dict(Map{{"n", 1}, {"f", true}, {"t", true}}, Map{{"n", 2.5}, {"t", true}})),
              "{'n': 3.5, 'f': True, 't': 2}");
    EXPECT_THROW(base::sum_dict(a, List{}), lib::TypeError);
    EXPECT_THROW(base::sum_dict(lib::none, a), lib::TypeError);
}

TEST(Sums, ListOfMaps) {
    List l{Map{{"rx", 100}, {"tx", 10}}, Map{{"rx", 50}, {"tx", 20}}, Map{{"err", 5}, {"name", "eth0"}}};
    EXPECT_EQ(lib::str(base::sum_lod(l)), "{'rx': 150, 'tx': 30, 'err': 5}");
    EXPECT_EQ(lib::str(base::sum_lod(List{Map{{"rx", 1}}, Map{{"rx", 2.5}}})), "{'rx': 3.5}");
    EXPECT_EQ(lib::str(base::sum_lod(List{})), "{}");
    EXPECT_THROW(base::sum_lod(List{Map{}, Value(1)}), lib::TypeError);
    EXPECT_THROW(base::sum_lod(Map{}), lib::TypeError);
    // whole numbers do not wrap around
    EXPECT_THROW(base::sum_lod(List{Map{{"n", INT64_MAX}}, Map{{"n", 1}}}), lib::ValueError);
}

TEST(GuessType, Consumers) {
    struct Case {
        Value in;
        Value native;
        const char* sqlite;
    };
    const Case cases[] = {
        {"1", 1, "integer"},
        {" +1 ", 1, "integer"},
        {"\u00a0-7\u00a0", -7, "integer"},
        {"1.0", 1.0, "real"},
        {"1e3", 1000.0, "real"},
        {".5", 0.5, "real"},
        {"5.", 5.0, "real"},
        {"-Infinity", -HUGE_VAL, "real"},
        {"nan", std::nan(""), "real"},
        {"abc", "abc", "text"},
        {"", "", "text"},
        {" ", " ", "text"},
        {"0x10", "0x10", "text"},
        {"1 2", "1 2", "text"},
        {42, 42, "integer"},
        {-2.9, -2, "integer"},
        {true, 1, "integer"},
        {false, 0, "integer"},
        {HUGE_VAL, HUGE_VAL, "real"},
        {lib::none, lib::none, "string"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(lib::repr(c.in));
        expect_same(base::guess_type(c.in), c.native);
        expect_same(base::guess_type(c.in, base::GUESS_NATIVE), c.native);
        expect_same(base::guess_type(c.in, "sqlite"), c.sqlite);
        expect_same(base::guess_type(c.in, "postgres"), lib::none);
        expect_same(base::guess_type(c.in, ""), lib::none);
    }
    EXPECT_THROW(base::guess_type(List{}), lib::TypeError);
    EXPECT_THROW(base::guess_type(Map{}, "sqlite"), lib::TypeError);
    expect_same(base::guess_type(List{}, "other"), lib::none);
}

TEST(IsEmptyList, BlankTextsOnly) {
    EXPECT_TRUE(base::is_empty_list(List{}));
    EXPECT_TRUE(base::is_empty_list(List{"", ""}));
    EXPECT_TRUE(base::is_empty_list(List{" ", "\t", " \t\n", "\u00a0\u3000"}));
    EXPECT_FALSE(base::is_empty_list(List{" ", "x", ""}));
    // stops at the first failing item before it meets a non-text one
    EXPECT_FALSE(base::is_empty_list(List{"", "x", 5}));
    EXPECT_THROW(base::is_empty_list(List{"", 5, "x"}), lib::TypeError);
    EXPECT_THROW(base::is_empty_list(List{lib::none}), lib::TypeError);
    EXPECT_THROW(base::is_empty_list(lib::none), lib::TypeError);
    EXPECT_THROW(base::is_empty_list(""), lib::TypeError);
}

TEST(IsNumeric, NumbersAndBooleansOnly) {
    for (const Value& v : {Value(2.5), Value(1), Value(true), Value(false), Value(std::nan(""))})
        EXPECT_TRUE(base::is_numeric(v)) << lib::repr(v);
    for (const Value& v : {Value("2.5"), Value(), Value(List{1}), Value(Map{})})
        EXPECT_FALSE(base::is_numeric(v)) << lib::repr(v);
}
