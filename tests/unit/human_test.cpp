/*
 * Checks the lib::human conversions in both directions: numbers to sizes, rates and durations as
 * text, and such text, with its ranges, back to plain numbers. Numbers enter as lib::Value,
 * because whether a value is an int, double, bool or string changes the result. Short cases sit in
 * inline tables that a loop walks, while bulk cases come from JSON-lines files that read_rows
 * loads at run time. Each loop iteration sets a SCOPED_TRACE first, so a failed check names the
 * input that caused it.
 */
#include "lib/human.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "lib/error.hpp"

using namespace lib::human;
using lib::Value;

namespace {

// Holds one JSON document per line. A file that cannot be opened records a failure and yields no
// rows, so the caller's loop then has nothing to check. EXPECT_TRUE is used because the ASSERT
// macros return without a value and work only in void functions.
std::vector<nlohmann::json> read_rows(const std::string& name) {
    std::ifstream in(std::string(ZV_SOURCE_DIR) + "/tests/unit/data/human/" + name);
    EXPECT_TRUE(in) << name;
    std::vector<nlohmann::json> rows;
    // Blank lines are skipped because json::parse throws on empty input.
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) rows.push_back(nlohmann::json::parse(line));
    return rows;
}

// The tables store numbers as strings, which keeps their exact spelling and leaves the conversion
// to the library's own parser.
double to_double(const std::string& repr) { return lib::parse_float(repr); }

// Name of the error kind a call raised, or "" when it returned.
std::string raised(const std::function<void()>& call) {
    // Only lib::Error is turned into a name. Any other exception passes through and googletest
    // reports it as a failure of the running test.
    try {
        call();
    } catch (const lib::Error& e) {
        return e.kind();
    }
    // An expected error that does not occur shows up as a mismatch against "", so the loop goes on
    // to the next row.
    return "";
}

// Value lets one table mix ints, doubles and numeric strings. The number2human and the
// seconds2human tables share this type.
struct NumCase {
    Value n;
    std::string want;
};

}  // namespace

// ---- the template, against python3's % on a generated table ---------------------------------

TEST(HumanTemplate, MatchesPythonPercentFormatting) {
    auto rows = read_rows("format.jsonl");
    // Without a minimum size, an empty or cut-off table would pass because the loop would check
    // little or nothing.
    ASSERT_GT(rows.size(), 1000u);
    for (const auto& row : rows) {
        std::string tmpl = row["template"], kind = row["kind"], n = row["n"];
        // The kind has to be kept: the same amount prints as "1023" from an int and as "1023.0"
        // from a double under %(value)s.
        Value input = kind == "int" ? Value(lib::parse_int(n)) : Value(to_double(n));
        SCOPED_TRACE(tmpl + " with " + kind + " " + n);
        if (row.contains("error")) {
            // Only the kind of error is compared, not its message.
            EXPECT_EQ(raised([&] { bytes2human(input, tmpl); }), row["error"].get<std::string>());
        } else {
            EXPECT_EQ(bytes2human(input, tmpl), row["out"].get<std::string>());
        }
    }
}

TEST(HumanTemplate, WholeNumbersStayWholeBelowTheBaseUnit) {
    const std::string plain = "%(value)s %(symbol)s";
    EXPECT_EQ(bytes2human(1023, plain), "1023 B");
    EXPECT_EQ(bytes2human(1023.0, plain), "1023.0 B");
    // A negative amount stays in the base unit whatever its magnitude, for sizes and rates alike.
    // number2human differs: it turns -123456 into "-123.5K".
    EXPECT_EQ(bytes2human(-5000, plain), "-5000 B");
    EXPECT_EQ(bytes2human(2048, plain), "2.0 KiB");  // scaled values are always decimal
    EXPECT_EQ(bps2human(999, plain), "999 bps");
    EXPECT_EQ(bps2human(999.5, plain), "999.5 bps");
    EXPECT_EQ(bits2human(8, plain), "1.0 B");  // bits become bytes by division
    // A bool keeps its own spelling under %s, although it counts as 1 when formatted as a number.
    EXPECT_EQ(bytes2human(true, plain), "True B");
}

// ---- formatting: units, rounding, kinds --------------------------------------------------

TEST(HumanFormat, SizesRatesAndNumbers) {
    const std::int64_t i64max = std::numeric_limits<std::int64_t>::max();
    struct Case {
        // All three functions have this signature, so one table can drive them. A function pointer
        // carries no default arguments, which is why the call below passes DEFAULT_FORMAT itself.
        std::string (*fn)(const Value&, std::string_view);
        Value n;
        std::string want;
    };
    // The unit is picked from the unrounded amount: 1048575 is below 1 MiB, so it stays in KiB and
    // 1023.999 rounds to "1024.0KiB". Above the last unit the number just grows, as 2^90 / 2^80
    // gives "1024.0YiB". NaN compares false with every threshold and so keeps the base unit. The
    // largest int64 becomes 2^63 as a double, which is exactly 8 EiB, or 1 EiB when read as bits.
    const std::vector<Case> cases = {
        {bytes2human, 0, "0.0B"},
        {bytes2human, 1023, "1023.0B"},
        {bytes2human, 1024, "1.0KiB"},
        {bytes2human, 1280, "1.2KiB"},  // 1.25, a tie, goes to the even digit
        {bytes2human, 1792, "1.8KiB"},
        {bytes2human, 1536, "1.5KiB"},
        {bytes2human, 1048575, "1024.0KiB"},
        {bytes2human, 1048576, "1.0MiB"},
        {bytes2human, 3298534883, "3.1GiB"},
        {bytes2human, 0.5, "0.5B"},
        {bytes2human, -2048, "-2048.0B"},
        {bytes2human, i64max, "8.0EiB"},
        {bytes2human, std::ldexp(1.0, 90), "1024.0YiB"},
        {bytes2human, std::ldexp(1.0, 70), "1.0ZiB"},
        {bytes2human, HUGE_VAL, "infYiB"},
        {bytes2human, std::nan(""), "nanB"},
        {bits2human, 4, "0.5B"},
        {bits2human, 8, "1.0B"},
        {bits2human, 8191, "1023.9B"},
        {bits2human, 8192, "1.0KiB"},
        {bits2human, -16, "-2.0B"},
        {bits2human, 0, "0.0B"},
        {bits2human, i64max, "1.0EiB"},  // the bits are divided as a double first
        {bps2human, 999, "999.0bps"},
        {bps2human, 1000, "1.0Kbps"},
        {bps2human, 72000000, "72.0Mbps"},
        {bps2human, 999999, "1000.0Kbps"},
        {bps2human, 1e27, "1000.0Ybps"},
        {bps2human, 1e21, "1.0Zbps"},
        // The double nearest to 10^24 lies below it, so it is not yet a Ybps.
        {bps2human, 1e24, "1000.0Zbps"},
        {bps2human, 1.0000000000000001e24, "1.0Ybps"},
        {bps2human, -5000, "-5000.0bps"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(lib::str(c.n));
        EXPECT_EQ(c.fn(c.n, DEFAULT_FORMAT), c.want);
    }
}

TEST(HumanFormat, NonNumbersAndBadTemplatesRaise) {
    // Numeric text is not converted here, whereas number2human and seconds2human do accept it.
    EXPECT_THROW(bytes2human("1024"), lib::TypeError);
    EXPECT_THROW(bytes2human(lib::none), lib::TypeError);
    EXPECT_THROW(bits2human("8"), lib::TypeError);
    EXPECT_THROW(bps2human(lib::List{}), lib::TypeError);
    // The template knows only the names value and symbol, and symbol is text, so %d cannot format
    // it.
    EXPECT_THROW(bytes2human(1, "%(unit)s"), lib::KeyError);
    EXPECT_THROW(bytes2human(1, "%(symbol)d"), lib::TypeError);
    EXPECT_THROW(bytes2human(1, "%(value).1f %s"), lib::ValueError);
    EXPECT_THROW(bytes2human(1, "%(value)99999999999f"), lib::ValueError);
}

TEST(HumanNumber, SuffixChosenBeforeRounding) {
    // 999.96 is below 1000, so it gets no suffix and then rounds to "1000.0". 1e30 / 1e24 gives
    // "1000000.0Y" because no suffix follows Y. The sign survives rounding to zero, as in "-0.0".
    const std::vector<NumCase> cases = {
        {0, "0.0"},
        {999, "999.0"},
        {999.96, "1000.0"},
        {1000, "1.0K"},
        {123456.8, "123.5K"},
        {123456789, "123.5M"},
        {9223372036854775808.0, "9.2E"},
        {1e30, "1000000.0Y"},
        {-123456, "-123.5K"},
        {-0.001, "-0.0"},
        {"1234", "1.2K"},
        {" 1e3\t", "1.0K"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(lib::str(c.n));
        EXPECT_EQ(number2human(c.n), Value(c.want));
    }
    EXPECT_EQ(number2human(true), Value("1.0"));
}

TEST(HumanNumber, NonNumbersComeBackUnchanged) {
    for (const Value& v : {Value("abc"), Value(""), Value("1,5"), Value(lib::none), Value(lib::List{1, 2})}) {
        SCOPED_TRACE(lib::repr(v));
        Value got = number2human(v);
        // The held alternative is compared as well as the value, so a result that compares equal
        // but has another type still fails.
        EXPECT_EQ(got.v.index(), v.v.index());
        EXPECT_EQ(got, v);
    }
    // Infinity and NaN do count as numbers, so they raise instead of coming back, even when given
    // as text.
    EXPECT_THROW(number2human(HUGE_VAL), lib::ValueError);
    EXPECT_THROW(number2human(std::nan("")), lib::ValueError);
    EXPECT_THROW(number2human("-inf"), lib::ValueError);
}

TEST(HumanNumber, MatchesGeneratedTable) {
    for (const auto& row : read_rows("number2human.jsonl")) {
        std::string n = row["n"];
        SCOPED_TRACE(n);
        // number2human returns a Value, since it may hand back its input, so the expected text is
        // wrapped before comparing.
        EXPECT_EQ(number2human(to_double(n)), Value(row["out"].get<std::string>()));
    }
}

// ---- durations -----------------------------------------------------------------------------

TEST(HumanSeconds, DefaultFlags) {
    // By default only the two largest non-zero parts are kept, and they need not be neighbours:
    // 31536001 is 365 days plus a second, hence "1Y 1s". A month is 30 days. Division rounds down,
    // so -5 becomes -1 year plus 31535995 seconds, which starts with 12 months. The double 0.001
    // lies slightly above 1/1000, so 0.5 holds it 499 whole times and the remainder reads as
    // 1000us.
    const std::vector<NumCase> cases = {
        {0, ""},
        {5e-13, ""},
        {1, "1s"},
        {59, "59s"},
        {60, "1m"},
        {61, "1m 1s"},
        {3661, "1h 1m"},
        {86399, "23h 59m"},
        {90061, "1D 1h"},
        {14400, "4h"},
        {1387775, "2W 2D"},
        {"1387775", "2W 2D"},
        {31536001, "1Y 1s"},
        {0.001, "1ms"},
        {1.5, "1s 499ms"},
        {0.5, "499ms 1000us"},
        {-5, "-1Y 12M"},
        {2592000, "1M"},
        {604800 * 5, "1M 5D"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(lib::str(c.n));
        EXPECT_EQ(seconds2human(c.n), c.want);
    }
}

TEST(HumanSeconds, AllPartsAndFullNames) {
    // The second argument set to false keeps every non-zero part; the third selects full unit
    // names. Only exactly 1 takes the singular, so -1 gives "-1years".
    EXPECT_EQ(seconds2human(3661, false), "1h 1m 1s");
    EXPECT_EQ(seconds2human(1387775, false), "2W 2D 1h 29m 35s");
    EXPECT_EQ(seconds2human(-5, false), "-1Y 12M 4D 23h 59m 55s");
    EXPECT_EQ(seconds2human(1, true, true), "1second");
    EXPECT_EQ(seconds2human(86400, true, true), "1day");
    EXPECT_EQ(seconds2human(2, true, true), "2seconds");
    EXPECT_EQ(seconds2human(1387775, true, true), "2weeks 2days");
    EXPECT_EQ(seconds2human(1387775, false, true), "2weeks 2days 1hour 29minutes 35seconds");
    EXPECT_EQ(seconds2human(-5, true, true), "-1years 12months");
    EXPECT_EQ(seconds2human(0.001, true, true), "1millisec");
    // Parts can pass the 64-bit range; they are written in full.
    EXPECT_EQ(seconds2human(1e30), "31709791983764588462080Y");
}

TEST(HumanSeconds, BadInputRaises) {
    // Text that is no number raises ValueError and other types raise TypeError, while number2human
    // returns both unchanged.
    EXPECT_THROW(seconds2human("abc"), lib::ValueError);
    EXPECT_THROW(seconds2human(""), lib::ValueError);
    EXPECT_THROW(seconds2human(lib::none), lib::TypeError);
    EXPECT_THROW(seconds2human(lib::List{}), lib::TypeError);
    EXPECT_THROW(seconds2human(HUGE_VAL), lib::ValueError);
    EXPECT_THROW(seconds2human("nan"), lib::ValueError);
}

TEST(HumanSeconds, MatchesGeneratedTable) {
    for (const auto& row : read_rows("seconds2human.jsonl")) {
        std::string n = row["n"];
        bool keep_short = row["keep_short"], full_name = row["full_name"];
        SCOPED_TRACE(n + (keep_short ? " short" : " long") + (full_name ? " full" : ""));
        EXPECT_EQ(seconds2human(to_double(n), keep_short, full_name), row["out"].get<std::string>());
    }
}

// ---- parsing -------------------------------------------------------------------------------

TEST(HumanParse, ExtractDurationWords) {
    using Words = std::vector<std::string>;
    // A word is a run of digits directly followed by one unit letter, found anywhere in the text.
    // So "12.5s" yields "5s", "10ms" yields "10m", and the lowercase d in "3d7s" is no unit.
    // Literals such as "\xff" "5s" are split because a hex escape would otherwise swallow the
    // following hex digits.
    const std::vector<std::pair<std::string, Words>> cases = {
        {"31Y 20M7s  88  abc12xyz   4s 5", {"31Y", "20M", "7s", "4s"}},
        {"12.5s", {"5s"}},
        {"1h30m", {"1h", "30m"}},
        {"3d7s", {"7s"}},
        {"10ms", {"10m"}},
        {"1 h", {}},
        {"", {}},
        {"s5", {}},
        {"\xd9\xa3s 2\xe2\x81\xb0h", {"\xd9\xa3s", "2\xe2\x81\xb0h"}},  // Arabic-Indic three, superscript zero
        {"\xff" "5s\x80" "7m", {"5s", "7m"}},                           // carried bytes end a run
    };
    for (const auto& [text, words] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(extract_hrnumbers(text), words);
    }
    // A given list replaces the default units. A unit is one character, though it may take several
    // bytes: the two-byte micro sign matches, but "ms" does not.
    EXPECT_EQ(extract_hrnumbers("17G 3M 4B", {"G", "M", "B"}), (Words{"17G", "3M", "4B"}));
    EXPECT_EQ(extract_hrnumbers("5\xc2\xb5 6ms", {"\xc2\xb5", "ms"}), (Words{"5\xc2\xb5"}));
}

TEST(HumanParse, Human2Bytes) {
    // Results are strings because they can exceed 64 bits, as 1 yib does with 2^80.
    struct Case {
        std::string text;
        std::string binary, decimal;
    };
    // Spellings with "i" use powers of 1024 in both modes; the others follow the flag. Fractions
    // are cut toward zero: 3.072 * 2^30 is 3298534883.328, and "-0.5b" gives "0". The unit may
    // precede the number, as in "k5". In "1e3" the e is taken out as the unit and leaves 13, so
    // the result is 13 * 2^60. Text without a unit or a readable number gives "0" instead of
    // raising.
    const std::vector<Case> cases = {
        {"3.072GiB", "3298534883", "3298534883"},
        {"3.072GB", "3298534883", "3072000000"},
        {"3.072G", "3298534883", "3072000000"},
        {"1.5 MB", "1572864", "1500000"},
        {"1K", "1024", "1000"},
        {"1k", "1024", "1000"},
        {"1KB", "1024", "1000"},
        {" 10 m ", "10485760", "10000000"},
        {"512B", "512", "512"},
        {"1.9b", "1", "1"},
        {"-1k", "-1024", "-1000"},
        {"-0.5b", "0", "0"},
        {"k5", "5120", "5000"},
        {"1e3", "14987979559889010688", "13000000000000000000"},  // "e" is the exa unit
        {"1 yib", "1208925819614629174706176", "1208925819614629174706176"},
        {"1e280 yib",
         "120892581961462921433747959363994688267319040530387026326388286437046633512859322607880622453049540936071749"
         "40865331374995145946217153241866061340482056326922179437337689928580125680945275813283736790160890921309918"
         "310460641936533734725221473252727479590988651670671602126283789970478615426637824851443712",
         "120892581961462921433747959363994688267319040530387026326388286437046633512859322607880622453049540936071749"
         "40865331374995145946217153241866061340482056326922179437337689928580125680945275813283736790160890921309918"
         "310460641936533734725221473252727479590988651670671602126283789970478615426637824851443712"},
        {"1e308 yib", "0", "0"},  // the product is infinite
        {"1\xe2\x84\xaa", "1024", "1000"},  // Kelvin sign lowers to "k"
        {"\xef\xbc\x95k", "5120", "5000"},  // fullwidth five
        {"1536", "0", "0"},
        {"512", "0", "0"},
        {"", "0", "0"},
        {"abc", "0", "0"},
        {"1,5k", "0", "0"},
        {"inf k", "0", "0"},
        {"nan k", "0", "0"},
        {"5 bytes", "0", "0"},
        {"\xff" "1k", "0", "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(human2bytes(c.text), c.binary);
        EXPECT_EQ(human2bytes(c.text, false), c.decimal);
    }
}

TEST(HumanParse, Human2Seconds) {
    // Units are case-sensitive and the number must be whole. In "1s1s" each s is dropped, which
    // leaves 11. The 20-digit year count must be multiplied exactly; a double would lose its last
    // digits.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"26Y", "819936000"},
        {"26M", "67392000"},
        {"26W", "15724800"},
        {"26D", "2246400"},
        {"26h", "93600"},
        {"26m", "1560"},
        {"26s", "26"},
        {" 5h", "18000"},
        {"-5m", "-300"},
        {"+5m", "300"},
        {"-0s", "0"},
        {"007s", "7"},
        {"1s1s", "11"},
        {"99999999999999999999Y", "3153599999999999999968464000"},
        {"\xd9\xa3s", "3"},
        {"\xe2\x81\xb0s", "0"},  // a superscript is a digit but no decimal digit
        {"a7.3X", "0"},
        {"1.5h", "0"},
        {"26d", "0"},
        {"26H", "0"},
        {"26", "0"},
        {"5", "0"},
        {"s", "0"},
        {"1_0s", "0"},
        {"5\xc3\xa9", "0"},
    };
    for (const auto& [text, want] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(human2seconds(text), want);
    }
    // Empty text is the one input here that raises; unreadable text gives "0".
    EXPECT_THROW(human2seconds(""), lib::IndexError);
}

TEST(HumanParse, HumanDuration2Seconds) {
    // Sums the words that extraction finds and ignores the rest: 3 * 31536000 + 2 * 2592000 + 7 is
    // 99792007. A sign or a fraction's whole part belongs to no word, so "-5m" counts as 300 and
    // "1.5h" as 5 hours.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"3Y 2M any-error 3d7s", "99792007"},
        {"1h30m", "5400"},
        {"1.5h", "18000"},
        {"10ms", "600"},
        {"-5m", "300"},
        {"90", "0"},
        {"", "0"},
        {"99999999999999999999Y 5m7s", "3153599999999999999968464307"},
    };
    for (const auto& [text, want] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(humanduration2seconds(text), want);
    }
}

TEST(HumanParse, Ranges) {
    // The "@" and "~" marks are kept and each bound is converted on its own. Empty pieces between
    // colons are dropped, so "1K::2K" has two bounds, but a single leading or trailing colon stays
    // because it marks an open end.
    const std::vector<std::pair<std::string, std::string>> bytes = {
        {"@4K:5 MiB", "@4096:5242880"},
        {"-10K:10K", "-10240:10240"},
        {"10G:", "10737418240:"},
        {":10G", ":10737418240"},
        {"~:10G", "~:10737418240"},
        {"@~:10G", "@~:10737418240"},
        {"@10M:20M", "@10485760:20971520"},
        {"10:20", "0:0"},  // a bound without a unit reads as 0
        {"1K::2K", "1024:2048"},
        {":10G:", ":10737418240"},
        {"1-1K", "1-1K"},
        {"1e3:", "14987979559889010688:"},
        {"", ""},
        {":", ":"},
        {"::", ":"},
    };
    for (const auto& [text, want] : bytes) {
        SCOPED_TRACE(text);
        EXPECT_EQ(humanrange2bytes(text), want);
    }
    // A bound may join several units, as 1Y1D is 31536000 + 86400. Its minus sign is kept here,
    // unlike in humanduration2seconds.
    const std::vector<std::pair<std::string, std::string>> seconds = {
        {"@10m:1Y1D", "@600:31622400"},
        {"~:1h30m", "~:5400"},
        {"1h:", "3600:"},
        {"-1h:", "-3600:"},
        {"60", "0"},
        {"@~:1D", "@~:86400"},
        {"", ""},
    };
    for (const auto& [text, want] : seconds) {
        SCOPED_TRACE(text);
        EXPECT_EQ(humanrange2seconds(text), want);
    }
}
