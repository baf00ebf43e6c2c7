/*
 * Pins down the converters of lib::args by giving them literal inputs and comparing the result or
 * the type of the exception. The `_or_none` converters share one rule, that a null value and the
 * word none in any case give nullopt, and differ in what else they accept. The threshold splitter
 * is checked against a table, and the help lookup by parts of its text and by its exceptions. No
 * state passes from one test to the next.
 */
#include "lib/args.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "lib/error.hpp"

using lib::Value;
namespace args = lib::args;

TEST(Csv, SplitsAtEveryCommaAndTrims) {
    using V = std::vector<std::string>;
    EXPECT_EQ(args::csv("path-to-stdout-file,path-to-stderr-file,expected-retc"),
              (V{"path-to-stdout-file", "path-to-stderr-file", "expected-retc"}));
    EXPECT_EQ(args::csv(" a ,\tb\n, c"), (V{"a", "b", "c"}));
    // Empty items are kept, also at the end: three commas give four items here, and the empty text
    // below gives one.
    EXPECT_EQ(args::csv("a,,b,"), (V{"a", "", "b", ""}));
    EXPECT_EQ(args::csv("single"), (V{"single"}));
    EXPECT_EQ(args::csv(""), (V{""}));
    EXPECT_EQ(args::csv(","), (V{"", ""}));
    // no quoting: a comma inside quotes still splits
    EXPECT_EQ(args::csv("\"a,b\",c"), (V{"\"a", "b\"", "c"}));
    // Trimming covers Unicode white space too: the no-break space U+00A0 and the ideographic space
    // U+3000 are dropped.
    EXPECT_EQ(args::csv("\u00a0x\u3000,y"), (V{"x", "y"}));
}

TEST(NoneRule, ExactWordAnyCase) {
    for (const Value& v : {Value("none"), Value("NONE"), Value("None"), Value("nOnE"), Value()}) {
        SCOPED_TRACE(lib::repr(v));
        EXPECT_EQ(args::float_or_none(v), std::nullopt);
        EXPECT_EQ(args::int_or_none(v), std::nullopt);
        EXPECT_EQ(args::str_or_none(v), std::nullopt);
        EXPECT_EQ(args::range_or_none(v), std::nullopt);
    }
    // nothing is trimmed before the word is compared
    EXPECT_THROW(args::float_or_none(" none"), lib::ValueError);
    EXPECT_THROW(args::int_or_none("none "), lib::ValueError);
    // Text that misses the word is still a valid string, so it comes back unchanged where the
    // numeric readers throw.
    EXPECT_EQ(args::str_or_none(" none"), " none");
    EXPECT_EQ(args::str_or_none("nonee"), "nonee");
}

TEST(FloatOrNone, ReadsDecimalNumbers) {
    struct Case {
        const char* in;
        double want;
    };
    // White space around a number is dropped, digits may be missing on one side of the point, and
    // infinity is read as a word.
    const Case good[] = {{"9.5", 9.5},       {" 9.5 ", 9.5},     {"1e3", 1000.0}, {"-.5", -0.5},
                         {"+5.", 5.0},       {"inf", HUGE_VAL},  {"-Infinity", -HUGE_VAL},
                         {"\u00a01\u00a0", 1.0}, {"95", 95.0}};
    for (auto& c : good) EXPECT_EQ(args::float_or_none(c.in), c.want) << c.in;
    EXPECT_TRUE(std::isnan(*args::float_or_none("NaN")));
    // The last case starts with the control character U+001C, which is not trimmed as white space.
    // Its literal is cut in two because \x1c5 would be read as one hex escape.
    for (const char* bad : {"1.5.2", "", " ", "abc", "1e", "e5", ".", "0x1p3", "9,5", "\x1c" "5"})
        EXPECT_THROW(args::float_or_none(bad), lib::ValueError) << bad;
    EXPECT_EQ(args::float_or_none(3), 3.0);
    EXPECT_EQ(args::float_or_none(true), 1.0);
    EXPECT_THROW(args::float_or_none(lib::List{}), lib::TypeError);
}

TEST(IntOrNone, ReadsWholeNumbers) {
    struct Case {
        Value in;
        std::int64_t want;
    };
    // A floating-point number is cut toward zero, so 9.9 gives 9 and -9.9 gives -9, but the text
    // "9.5" throws. The lowest 64-bit value is still read, while one more than the highest is
    // refused below.
    const Case good[] = {{"95", 95}, {"+30", 30}, {"-5", -5}, {" 7 ", 7}, {"\u00a01\u00a0", 1},
                         {9.9, 9},   {-9.9, -9},  {true, 1},  {42, 42},  {"-9223372036854775808", INT64_MIN}};
    for (auto& c : good) EXPECT_EQ(args::int_or_none(c.in), c.want) << lib::repr(c.in);
    for (const char* bad : {"9.5", "1e3", "", "abc", "- 5", "9223372036854775808", "5\x1f"})
        EXPECT_THROW(args::int_or_none(bad), lib::ValueError) << bad;
    EXPECT_THROW(args::int_or_none(std::nan("")), lib::ValueError);
    EXPECT_THROW(args::int_or_none(HUGE_VAL), lib::ValueError);
    EXPECT_THROW(args::int_or_none(1e19), lib::ValueError);  // needs more than 64 bits
    EXPECT_THROW(args::int_or_none(lib::Map{}), lib::TypeError);
}

TEST(StrOrNone, TextFormUntrimmed) {
    EXPECT_EQ(args::str_or_none("  padded  "), "  padded  ");
    EXPECT_EQ(args::str_or_none(5), "5");
    EXPECT_EQ(args::str_or_none(2.5), "2.5");
    // The form of a range is not checked at this stage: any text but the none word is handed on as
    // it stands.
    EXPECT_EQ(args::range_or_none("not:a:range"), "not:a:range");
    EXPECT_EQ(args::range_or_none("@10:20"), "@10:20");
    EXPECT_EQ(args::range_or_none(19), "19");
}

// When no number leads the text, the whole text comes back as the number with the default unit and
// method: "FREE" gives FREE, % and USED. Whatever follows the matched part is dropped, so "95Mxyz"
// gives 95, M and USED, and "1.2.3" gives 1.2.
TEST(NumberUnitMethod, SplitsThresholds) {
    struct Case {
        const char* in;
        args::NumberUnitMethod want;
    };
    // expectations as Python's re gives them for the same pattern
    const Case cases[] = {
        {"95", {"95", "%", "USED"}},
        {"9.5M", {"9.5", "M", "USED"}},
        {"95%USED", {"95", "%", "USED"}},
        {"5FREE", {"5", "%", "FREE"}},
        {"5%FREE", {"5", "%", "FREE"}},
        {"9.5GFREE", {"9.5", "G", "FREE"}},
        {"1400GUSED", {"1400", "G", "USED"}},
        {"9.5gfree", {"9.5", "G", "FREE"}},
        {"5kused", {"5", "K", "USED"}},
        {"FREE", {"FREE", "%", "USED"}},
        {" 95", {" 95", "%", "USED"}},
        {"95Mxyz", {"95", "M", "USED"}},
        {".K", {".", "K", "USED"}},
        {".", {".", "%", "USED"}},
        {"", {"", "%", "USED"}},
        {"1.2.3", {"1.2", "%", "USED"}},
        {"95 %", {"95", "%", "USED"}},
        {"5%%FREE", {"5", "%", "USED"}},
        {"12.t free", {"12.", "T", "USED"}},
        {"5u\u017fed", {"5", "%", "USED"}},  // long s folds to S
        {"5\u212a", {"5", "\u212a", "USED"}},  // Kelvin sign is a K
        {"\u0669\u0665%", {"\u0669\u0665", "%", "USED"}},  // any decimal digits
        {"\xff" "5", {"\xff" "5", "%", "USED"}},
    };
    for (auto& c : cases) {
        auto got = args::number_unit_method(c.in);
        EXPECT_EQ(got, c.want) << c.in << " -> " << got.number << "," << got.unit << "," << got.method;
    }
    // The two extra arguments are defaults and are upper-cased as well. A unit in the text wins
    // over them: "80T" keeps its T and takes only FREE.
    EXPECT_EQ(args::number_unit_method("80", "g", "free"), (args::NumberUnitMethod{"80", "G", "FREE"}));
    EXPECT_EQ(args::number_unit_method("80T", "g", "free"), (args::NumberUnitMethod{"80", "T", "FREE"}));
    EXPECT_EQ(args::number_unit_method("abc", "g", "free"), (args::NumberUnitMethod{"abc", "G", "FREE"}));
}

TEST(Help, OnlyMatchHasText) {
    std::string text = args::help("--match");
    for (const char* part : {"(?i)example", "^(?!.*example).*$", "(?: ... )*", "each line"})
        EXPECT_NE(text.find(part), std::string::npos) << part;
    // The leading dashes belong to the name, so "match" is unknown too. EXPECT_THROW also accepts
    // a class derived from the one named.
    EXPECT_THROW(args::help("--warning"), lib::KeyError);
    EXPECT_THROW(args::help("match"), lib::LookupError);
}
