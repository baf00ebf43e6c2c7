/*
 * Checks the conversions between text and bytes in three ways: against a table of expected results
 * loaded from JSON, with random bytes that must survive a round trip, and with hand-written cases
 * for defaults, lookups and messages. Results that may hold arbitrary bytes pass through a helper
 * that turns them into hex digits, or into the name of the error raised, so one string comparison
 * covers success and failure alike. Each test stands alone and shares no state with the others.
 */
#include "lib/codec.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>

#include "txt_data.hpp"

using lib::Bytes;
using lib::Value;
namespace txt = lib::txt;

namespace {

// Takes two digits at a time, so "e980" gives the bytes 0xE9 and 0x80. The bound `i + 1` drops a
// single digit left at the end, and a pair that does not start with a hex digit makes std::stoi
// throw.
std::string unhex(const std::string& h) {
    std::string out;
    for (size_t i = 0; i + 1 < h.size(); i += 2) out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    return out;
}

// The loop variable is an unsigned char because a signed one would turn bytes from 0x80 up into
// negative indexes. The byte 0xE9 gives d[14] and d[9], that is "e9".
std::string hex(std::string_view s) {
    static const char* d = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) out += d[c >> 4], out += d[c & 15];
    return out;
}

// Runs `fn` and gives its result as hex, or the kind of the error it raised.
template <class F>
std::string outcome(F fn) {
    // Only these three kinds of error become a string; any other exception leaves the function and
    // fails the test that called it.
    try {
        return "hex:" + fn();
    } catch (const txt::UnicodeDecodeError&) {
        return "raises:UnicodeDecodeError";
    } catch (const txt::UnicodeEncodeError&) {
        return "raises:UnicodeEncodeError";
    } catch (const lib::LookupError&) {
        return "raises:LookupError";
    }
}

// The name is stored in the caller's `keep`, not in a local, so the returned mode can refer to it
// for as long as the caller's string lives. A JSON null means that no mode is given, and `keep` is
// then left alone.
txt::Errors errors_of(const nlohmann::json& j, std::string& keep) {
    if (j.is_null()) return std::nullopt;
    keep = j.get<std::string>();
    return keep;
}

}  // namespace

// ---- Text and bytes -------------------------------------------------------------------------

// Expectations from python3's codecs, with the composed modes and the retry on top.
TEST(TxtCodec, MatchesPythonCodecsTable) {
    const auto table = load("codecs.json");
    // Without this check an empty or cut-off table would let the loop below pass while testing
    // little or nothing.
    ASSERT_GT(table.size(), 100u);
    for (const auto& c : table) {
        const std::string op = c["op"], enc = c["encoding"], input = unhex(c["input"]);
        std::string mode;
        const txt::Errors errors = errors_of(c["errors"], mode);
        // A row holds either "raises" or "hex". Both are brought into the form that outcome()
        // returns, for example "raises:LookupError".
        const std::string want =
            c.contains("raises") ? "raises:" + c["raises"].get<std::string>() : "hex:" + c["hex"].get<std::string>();
        std::string got;
        // Decode and encode get the mode itself, so their rows need an "errors" that is not null;
        // the other two operations take the optional as it is. An operation with any other name
        // ends up in the to_text branch.
        if (op == "decode")
            got = outcome([&] { return hex(txt::decode(input, enc, *errors)); });
        else if (op == "encode")
            got = outcome([&] { return hex(txt::encode(input, enc, *errors).data); });
        else if (op == "to_bytes")
            got = outcome([&] { return hex(txt::to_bytes(input, enc, errors).data); });
        else
            got = outcome([&] { return hex(txt::to_text(Bytes{input}, enc, errors)); });
        EXPECT_EQ(got, want) << op << " " << enc << " " << c["errors"] << " input " << c["input"];
    }
}

TEST(TxtCodec, RandomBytesRoundTrip) {
    // The fixed seed gives the same 20000 inputs on every run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (int n = 0; n < 20000; ++n) {
        // Lengths run from 0 to 15, so the empty input is covered too.
        std::string b(rng() % 16, '\0');
        // mostly high bytes, so that partial and overlong sequences are common
        for (char& c : b) c = static_cast<char>(rng() % 4 ? 0x80 + rng() % 0x80 : rng() % 0x100);
        const std::string t = txt::to_text(Bytes{b});
        ASSERT_EQ(txt::to_bytes(t).data, b) << hex(b);
        ASSERT_EQ(txt::to_text(txt::to_bytes(t)), t);
    }
}

TEST(TxtCodec, CarriedBytesAndDefaults) {
    // In UTF-8 0xE9 opens a three-byte sequence, and here nothing follows it. The byte is
    // therefore undecodable and has to be carried through the text as it is.
    const std::string cafe = "caf\xE9";
    EXPECT_EQ(txt::to_text(Bytes{cafe}), cafe);
    EXPECT_EQ(txt::to_bytes(cafe).data, cafe);
    // a carried byte goes out as its byte in any encoding, without the retry
    EXPECT_EQ(txt::to_bytes(cafe, "ascii").data, cafe);
    // The euro sign is a real character, not a carried byte, and ASCII cannot hold it. The default
    // mode falls back to "?", while the two modes named below raise.
    EXPECT_EQ(txt::to_bytes("5 \u20ac", "ascii").data, "5 ?");
    EXPECT_THROW(txt::to_bytes("5 \u20ac", "ascii", "surrogate_or_replace"), txt::UnicodeEncodeError);
    EXPECT_THROW(txt::to_bytes("5 \u20ac", "ascii", "surrogate_or_strict"), txt::UnicodeEncodeError);
    EXPECT_EQ(txt::to_text(Bytes{"\xE9"}, "utf-8", "replace"), "\uFFFD");
    EXPECT_THROW(txt::to_text(Bytes{"\xE9"}, "utf-8", "strict"), txt::UnicodeDecodeError);
    // A byte order mark is kept as the character U+FEFF and not dropped.
    EXPECT_EQ(txt::to_text(Bytes{"\xEF\xBB\xBFx"}), "\uFEFFx");
    EXPECT_EQ(txt::to_native(Bytes{cafe}), cafe);
    EXPECT_EQ(txt::to_text(Bytes{"caf\xC3\xA9"}, "UTF8"), "caf\u00e9");
    // The byte that UTF-8 could only carry is a full character in Latin-1, so here it comes out as
    // the two-byte UTF-8 form of U+00E9.
    EXPECT_EQ(txt::to_text(Bytes{"caf\xE9"}, "Latin-1"), "caf\u00e9");
}

TEST(TxtCodec, TextAndBytesPassUnchanged) {
    // nothing else is looked at, not even the encoding or nonstring
    EXPECT_EQ(txt::to_text(Value("caf\xE9"), "no-such-codec", "bogus", "bogus"), Value("caf\xE9"));
    EXPECT_EQ(txt::to_text(std::string("x\xFF"), "no-such-codec"), "x\xFF");
    EXPECT_EQ(txt::to_bytes(Value(Bytes{"\xFF\xFE"}), "ascii", "strict", "bogus"), Value(Bytes{"\xFF\xFE"}));
    EXPECT_EQ(txt::to_bytes(Bytes{"\xFF"}, "no-such-codec").data, "\xFF");
    // Even with nothing to convert the encoding name is looked up, as long as the input is of the
    // kind that needs converting.
    EXPECT_THROW(txt::to_text(Bytes{""}, "no-such-codec"), lib::LookupError);
    EXPECT_THROW(txt::to_bytes("", "no-such-codec"), lib::LookupError);
    // iconv suffixes and the empty name are no encoding names
    EXPECT_THROW(txt::to_text(Bytes{"x"}, "UTF-16//IGNORE"), lib::LookupError);
    EXPECT_THROW(txt::to_text(Bytes{"x"}, ""), lib::LookupError);
}

TEST(TxtCodec, ModeNamesAreLookedUpOnlyWhenNeeded) {
    EXPECT_EQ(txt::to_text(Bytes{"abc"}, "utf-8", "bogus"), "abc");
    // The same unknown mode went unnoticed for "abc"; the first byte that cannot be decoded forces
    // the lookup.
    EXPECT_THROW(txt::to_text(Bytes{"ab\xFF"}, "utf-8", "bogus"), lib::LookupError);
    EXPECT_THROW(txt::to_bytes("\u20ac", "ascii", "bogus"), lib::LookupError);
}

TEST(TxtCodec, Nonstring) {
    EXPECT_EQ(txt::to_text(Value(42)), Value("42"));
    EXPECT_EQ(txt::to_bytes(Value(42)), Value(Bytes{"42"}));
    EXPECT_EQ(txt::to_text(Value(2.5)), Value("2.5"));
    EXPECT_EQ(txt::to_text(Value(42), "utf-8", std::nullopt, "empty"), Value(""));
    EXPECT_EQ(txt::to_bytes(Value(42), "utf-8", std::nullopt, "empty"), Value(Bytes{}));
    // The kind is checked as well as the value, since the default would have returned the text
    // "42".
    const Value p = txt::to_text(Value(42), "utf-8", std::nullopt, "passthru");
    EXPECT_TRUE(p.is_int());
    EXPECT_EQ(p.as_int(), 42);
    EXPECT_TRUE(txt::to_bytes(Value(42), "utf-8", std::nullopt, "passthru").is_int());
    // the text form is encoded without the retry
    EXPECT_THROW(txt::to_bytes(Value(lib::List{Value("\u20ac")}), "ascii"), txt::UnicodeEncodeError);

    struct Case {
        const char* nonstring;
        const char* text_msg;
        const char* bytes_msg;
    };
    for (const Case& c : {Case{"strict", "obj must be a string type", "obj must be a string type"},
                          Case{"bogus", "Invalid value bogus for to_text's nonstring parameter",
                               "Invalid value bogus for to_bytes' nonstring parameter"}}) {
        try {
            txt::to_text(Value(42), "utf-8", std::nullopt, c.nonstring);
            // Reached only if the call returns; without it a missing error would pass unnoticed.
            ADD_FAILURE() << c.nonstring;
        } catch (const lib::Error& e) {
            EXPECT_STREQ(e.what(), c.text_msg);
        }
        try {
            txt::to_bytes(Value(42), "utf-8", std::nullopt, c.nonstring);
            ADD_FAILURE() << c.nonstring;
        } catch (const lib::Error& e) {
            EXPECT_STREQ(e.what(), c.bytes_msg);
        }
    }
}

TEST(TxtCodec, ErrorMessages) {
    // Returns "no error" when nothing is thrown, so that a call which wrongly succeeds fails the
    // comparison.
    auto msg = [](auto fn) {
        try {
            fn();
        } catch (const lib::Error& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    EXPECT_EQ(msg([] { txt::to_text(Bytes{"caf\xE9"}, "utf-8", "strict"); }),
              "'utf-8' codec can't decode byte 0xe9 in position 3: unexpected end of data");
    // 0xE2 0x82 is the start of a three-byte sequence and "z" cannot continue it, so the two bytes
    // are reported together as positions 0-1.
    EXPECT_EQ(msg([] { txt::to_text(Bytes{"\xE2\x82z"}, "utf-8", "strict"); }),
              "'utf-8' codec can't decode bytes in position 0-1: invalid continuation byte");
    EXPECT_EQ(msg([] { txt::to_bytes("5 \u20ac", "ascii", "strict"); }),
              "'ascii' codec can't encode character '\\u20ac' in position 2: ordinal not in range(128)");
    EXPECT_EQ(msg([] { txt::to_text(Bytes{"x"}, "utf-9"); }), "unknown encoding: utf-9");
}

// UCS-4 under any of its names refuses what UTF-32 refuses: code points above U+10FFFF, which
// would come out as five- and six-byte sequences, and surrogates. Expectations from python3's
// utf-32-be and utf-32-le, which UTF-32BE and UTF-32LE must meet as well.
TEST(TxtCodec, Ucs4DecodesAsUtf32) {
    // The last three fields hold the expected UTF-8 output in hex for each mode, or "raises".
    struct Case {
        const char* be;  // input, big-endian (little-endian: each unit reversed)
        const char* strict;
        const char* replace;
        const char* escape;
    };
    const char* R = "raises";
    // In the first row 00ffffff lies above U+10FFFF. Replacing turns the whole unit into one
    // U+FFFD (efbfbd) between 41 and 42; carrying raises, because the unit contains a 00 byte and
    // only bytes from 0x80 up can be carried. The last row ends in three bytes that make no full
    // unit.
    const Case cases[] = {
        {"0000004100ffffff00000042", R, "41efbfbd42", R},
        {"0010ffff00110000", R, "f48fbfbfefbfbd", R},
        {"7fffffff", R, "efbfbd", R},
        // only high bytes: carried in the carrying mode
        {"ffffffff", R, "efbfbd", "ffffffff"},
        {"0000d800", R, "efbfbd", R},
        {"0000feff00000041", "efbbbf41", "efbbbf41", "efbbbf41"},
        {"00000041000000", R, "41efbfbd", R},
    };
    // Reverses full units only; an incomplete tail keeps its order, which makes no difference for
    // the 000000 used above.
    auto little = [](std::string b) {
        for (size_t i = 0; i + 4 <= b.size(); i += 4) std::reverse(b.begin() + i, b.begin() + i + 4);
        return b;
    };
    // The conversion to std::string makes this a comparison of characters; two `const char*` would
    // be compared by address.
    auto want = [](const char* w) {
        return std::string(w) == "raises" ? "raises:UnicodeDecodeError" : "hex:" + std::string(w);
    };
    // The flag tells whether the name means little-endian units. Names that give no byte order are
    // expected to read big-endian.
    const std::pair<const char*, bool> names[] = {{"UCS-4", false},    {"ucs-4", false},     {"UCS4", false},
                                                  {"UCS-4BE", false},  {"ISO-10646", false}, {"csUCS4", false},
                                                  {"UTF-32BE", false}, {"UCS-4LE", true},    {"UTF-32LE", true}};
    for (const Case& c : cases) {
        for (const auto& [name, le] : names) {
            const std::string in = le ? little(unhex(c.be)) : unhex(c.be);
            const std::string enc = name;
            auto dec = [&](const char* mode) { return outcome([&] { return hex(txt::decode(in, enc, mode)); }); };
            EXPECT_EQ(dec("strict"), want(c.strict)) << name << " " << c.be;
            EXPECT_EQ(dec("replace"), want(c.replace)) << name << " " << c.be;
            EXPECT_EQ(dec("surrogateescape"), want(c.escape)) << name << " " << c.be;
            // the default of to_text, as for a body whose charset is UCS-4
            EXPECT_EQ(outcome([&] { return hex(txt::to_text(Bytes{in}, enc)); }), want(c.escape)) << name;
        }
    }
    try {
        txt::to_text(Bytes{unhex("0000004100ffffff")}, "UCS-4", "strict");
        ADD_FAILURE();
    } catch (const txt::UnicodeDecodeError& e) {
        // The message repeats the encoding name as the caller wrote it, and the position covers
        // all four bytes of the bad unit.
        EXPECT_STREQ(e.what(), "'UCS-4' codec can't decode bytes in position 4-7: illegal multibyte sequence");
    }
}
