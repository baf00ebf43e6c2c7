#include "lib/txt.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <random>
#include <set>

using lib::Bytes;
using lib::Value;
namespace txt = lib::txt;

namespace {

nlohmann::json load(const std::string& name) {
    std::ifstream f(std::string(ZV_SOURCE_DIR) + "/tests/unit/data/txt/" + name);
    EXPECT_TRUE(f.good()) << name;
    return nlohmann::json::parse(f);
}

std::string unhex(const std::string& h) {
    std::string out;
    for (size_t i = 0; i + 1 < h.size(); i += 2) out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    return out;
}

std::string hex(std::string_view s) {
    static const char* d = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) out += d[c >> 4], out += d[c & 15];
    return out;
}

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

// Runs `fn` and gives its result as hex, or the kind of the error it raised.
template <class F>
std::string outcome(F fn) {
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
    ASSERT_GT(table.size(), 100u);
    for (const auto& c : table) {
        const std::string op = c["op"], enc = c["encoding"], input = unhex(c["input"]);
        std::string mode;
        const txt::Errors errors = errors_of(c["errors"], mode);
        const std::string want = c.contains("raises") ? "raises:" + c["raises"].get<std::string>()
                                                      : "hex:" + c["hex"].get<std::string>();
        std::string got;
        if (op == "decode") got = outcome([&] { return hex(txt::decode(input, enc, *errors)); });
        else if (op == "encode") got = outcome([&] { return hex(txt::encode(input, enc, *errors).data); });
        else if (op == "to_bytes") got = outcome([&] { return hex(txt::to_bytes(input, enc, errors).data); });
        else got = outcome([&] { return hex(txt::to_text(Bytes{input}, enc, errors)); });
        EXPECT_EQ(got, want) << op << " " << enc << " " << c["errors"] << " input " << c["input"];
    }
}

TEST(TxtCodec, RandomBytesRoundTrip) {
    std::mt19937 rng(7);
    for (int n = 0; n < 20000; ++n) {
        std::string b(rng() % 16, '\0');
        // mostly high bytes, so that partial and overlong sequences are common
        for (char& c : b) c = static_cast<char>(rng() % 4 ? 0x80 + rng() % 0x80 : rng() % 0x100);
        const std::string t = txt::to_text(Bytes{b});
        ASSERT_EQ(txt::to_bytes(t).data, b) << hex(b);
        ASSERT_EQ(txt::to_text(txt::to_bytes(t)), t);
    }
}

TEST(TxtCodec, CarriedBytesAndDefaults) {
    const std::string cafe = "caf\xE9";
    EXPECT_EQ(txt::to_text(Bytes{cafe}), cafe);
    EXPECT_EQ(txt::to_bytes(cafe).data, cafe);
    // a carried byte goes out as its byte in any encoding, without the retry
    EXPECT_EQ(txt::to_bytes(cafe, "ascii").data, cafe);
    EXPECT_EQ(txt::to_bytes("5 \u20ac", "ascii").data, "5 ?");
    EXPECT_THROW(txt::to_bytes("5 \u20ac", "ascii", "surrogate_or_replace"), txt::UnicodeEncodeError);
    EXPECT_THROW(txt::to_bytes("5 \u20ac", "ascii", "surrogate_or_strict"), txt::UnicodeEncodeError);
    EXPECT_EQ(txt::to_text(Bytes{"\xE9"}, "utf-8", "replace"), "\uFFFD");
    EXPECT_THROW(txt::to_text(Bytes{"\xE9"}, "utf-8", "strict"), txt::UnicodeDecodeError);
    EXPECT_EQ(txt::to_text(Bytes{"\xEF\xBB\xBFx"}), "\uFEFFx");
    EXPECT_EQ(txt::to_native(Bytes{cafe}), cafe);
    EXPECT_EQ(txt::to_text(Bytes{"caf\xC3\xA9"}, "UTF8"), "caf\u00e9");
    EXPECT_EQ(txt::to_text(Bytes{"caf\xE9"}, "Latin-1"), "caf\u00e9");
}

TEST(TxtCodec, TextAndBytesPassUnchanged) {
    // nothing else is looked at, not even the encoding or nonstring
    EXPECT_EQ(txt::to_text(Value("caf\xE9"), "no-such-codec", "bogus", "bogus"), Value("caf\xE9"));
    EXPECT_EQ(txt::to_text(std::string("x\xFF"), "no-such-codec"), "x\xFF");
    EXPECT_EQ(txt::to_bytes(Value(Bytes{"\xFF\xFE"}), "ascii", "strict", "bogus"), Value(Bytes{"\xFF\xFE"}));
    EXPECT_EQ(txt::to_bytes(Bytes{"\xFF"}, "no-such-codec").data, "\xFF");
    EXPECT_THROW(txt::to_text(Bytes{""}, "no-such-codec"), lib::LookupError);
    EXPECT_THROW(txt::to_bytes("", "no-such-codec"), lib::LookupError);
    // iconv suffixes and the empty name are no encoding names
    EXPECT_THROW(txt::to_text(Bytes{"x"}, "UTF-16//IGNORE"), lib::LookupError);
    EXPECT_THROW(txt::to_text(Bytes{"x"}, ""), lib::LookupError);
}

TEST(TxtCodec, ModeNamesAreLookedUpOnlyWhenNeeded) {
    EXPECT_EQ(txt::to_text(Bytes{"abc"}, "utf-8", "bogus"), "abc");
    EXPECT_THROW(txt::to_text(Bytes{"ab\xFF"}, "utf-8", "bogus"), lib::LookupError);
    EXPECT_THROW(txt::to_bytes("\u20ac", "ascii", "bogus"), lib::LookupError);
}

TEST(TxtCodec, Nonstring) {
    EXPECT_EQ(txt::to_text(Value(42)), Value("42"));
    EXPECT_EQ(txt::to_bytes(Value(42)), Value(Bytes{"42"}));
    EXPECT_EQ(txt::to_text(Value(2.5)), Value("2.5"));
    EXPECT_EQ(txt::to_text(Value(42), "utf-8", std::nullopt, "empty"), Value(""));
    EXPECT_EQ(txt::to_bytes(Value(42), "utf-8", std::nullopt, "empty"), Value(Bytes{}));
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
    EXPECT_EQ(msg([] { txt::to_text(Bytes{"\xE2\x82z"}, "utf-8", "strict"); }),
              "'utf-8' codec can't decode bytes in position 0-1: invalid continuation byte");
    EXPECT_EQ(msg([] { txt::to_bytes("5 \u20ac", "ascii", "strict"); }),
              "'ascii' codec can't encode character '\\u20ac' in position 2: ordinal not in range(128)");
    EXPECT_EQ(msg([] { txt::to_text(Bytes{"x"}, "utf-9"); }), "unknown encoding: utf-9");
}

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

// ---- Regular expressions --------------------------------------------------------------------

// Patterns of the Python dialect with the matches python3's re finds.
TEST(TxtRegex, MatchesPythonReTable) {
    const auto table = load("regex.json");
    for (const auto& c : table) {
        const std::string pat = c["pattern"], fl = c["flags"], op = c["op"];
        unsigned flags = 0;
        for (char f : fl)
            flags |= f == 'i' ? txt::IGNORECASE : f == 'm' ? txt::MULTILINE : f == 's' ? txt::DOTALL : txt::VERBOSE;
        SCOPED_TRACE(pat + " /" + fl + " " + op);
        if (op == "error") {
            EXPECT_THROW(txt::compile(pat, flags), txt::RegexError);
            continue;
        }
        const txt::Regex re = txt::compile(pat, flags);
        const std::string subj = c["subject"];
        const auto& want = c["expect"];
        if (op == "match" || op == "search") {
            const auto m = op == "match" ? txt::match(re, subj) : txt::search(re, subj);
            ASSERT_EQ(m.has_value(), !want.is_null()) << subj;
            if (!m) continue;
            EXPECT_EQ(m->start(), want["span"][0].get<size_t>());
            EXPECT_EQ(m->end(), want["span"][1].get<size_t>());
            ASSERT_EQ(m->groups(), want["groups"].size());
            for (size_t g = 0; g < m->groups(); ++g) {
                const auto& w = want["groups"][g];
                EXPECT_EQ(m->group(g + 1), w.is_null() ? std::nullopt : std::optional<std::string>(w));
            }
            for (const auto& [name, w] : want["named"].items())
                EXPECT_EQ(m->group(std::string_view(name)),
                          w.is_null() ? std::nullopt : std::optional<std::string>(w));
        } else if (op == "findall") {
            std::vector<std::vector<size_t>> spans;
            for (const auto& m : txt::find_all(re, subj)) spans.push_back({m.start(), m.end()});
            EXPECT_EQ(spans, want.get<std::vector<std::vector<size_t>>>()) << subj;
        } else {
            EXPECT_EQ(txt::sub(re, c["repl"].get<std::string>(), subj), want.get<std::string>());
        }
    }
}

TEST(TxtRegex, CarriedBytesNeverBreakMatching) {
    const std::string subj = "svc\xFF" "time\xC3 x\xE9";
    EXPECT_TRUE(txt::search(txt::compile("time"), subj));
    EXPECT_TRUE(txt::search(txt::compile("TIME", txt::IGNORECASE), subj));
    const auto m = txt::match(txt::compile("(\\w+)"), subj);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->str(1), "svc");
    EXPECT_EQ(txt::sub(txt::compile("x"), "y", subj), "svc\xFF" "time\xC3 y\xE9");
    EXPECT_EQ(txt::find_all(txt::compile(""), "a\xFF").size(), 3u);
    // a pattern that is not valid UTF-8 is a pattern error, not a crash
    EXPECT_THROW(txt::compile("a\xFF"), txt::RegexError);
}

// The dialect rewrite walks the pattern by hand; odd patterns must end in a match or a
// pattern error, never out of bounds.
TEST(TxtRegex, OddPatternsEndInMatchOrPatternError) {
    const std::vector<std::string> atoms = {"\\", "\\u", "\\U", "\\Z", "\\s", "\\S", "[", "]", "^", "{", ",",
                                            "}", "1", "(", ")", "?P<", ">", "#", "\n", "a", "\xC3", "\xA9", "*", "|"};
    std::mt19937 rng(11);
    int compiled = 0;
    for (int n = 0; n < 5000; ++n) {
        std::string pat;
        for (unsigned k = rng() % 8; k > 0; --k) pat += atoms[rng() % atoms.size()];
        try {
            const txt::Regex re = txt::compile(pat, rng() % 2 ? txt::VERBOSE : txt::NOFLAG);
            ++compiled;
            txt::find_all(re, "a1{,}\n\xC3\xA9 \xA9Z");
        } catch (const txt::RegexError&) {
        }
    }
    EXPECT_GT(compiled, 100);
}

TEST(TxtRegex, CompileRegex) {
    const auto one = txt::compile_regex("a+");
    ASSERT_TRUE(one);
    EXPECT_TRUE(txt::match(*one, "aab"));

    const txt::Regex pre = txt::compile("b");
    const auto pairs = txt::compile_regex({std::string("x"), std::string("(x"), pre}, "my key");
    ASSERT_EQ(pairs.size(), 3u);
    EXPECT_TRUE(pairs[0]);
    ASSERT_FALSE(pairs[1]);
    EXPECT_TRUE(pairs[1].error().starts_with("`(x` (my key) contains one or more errors: ")) << pairs[1].error();
    EXPECT_GT(pairs[1].error().size(), std::string("`(x` (my key) contains one or more errors: ").size());
    ASSERT_TRUE(pairs[2]);
    EXPECT_EQ(pairs[2]->code(), pre.code());

    const auto unkeyed = txt::compile_regex("[a");
    ASSERT_FALSE(unkeyed);
    EXPECT_TRUE(unkeyed.error().starts_with("`[a` contains one or more errors: ")) << unkeyed.error();
    EXPECT_TRUE(txt::compile_regex(std::vector<txt::RegexItem>{}).empty());
}

TEST(TxtRegex, MatchRegex) {
    const auto none = txt::match_regex("b", "abc");
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    const auto some = txt::match_regex("(?P<w>a)b", "abc");
    ASSERT_TRUE(some && *some);
    EXPECT_EQ((*some)->str(), "ab");
    EXPECT_EQ((*some)->group("w"), "a");
    EXPECT_THROW((*some)->group("nope"), lib::IndexError);
    EXPECT_THROW((*some)->group(2), lib::IndexError);
    const auto empty = txt::match_regex("x*", "abc");
    ASSERT_TRUE(empty && *empty);
    EXPECT_EQ((*empty)->str(), "");
    const auto bad = txt::match_regex("a)", "a", "k");
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().starts_with("`a)` (k) contains one or more errors: ")) << bad.error();
    const auto compiled = txt::match_regex(txt::compile("A", txt::IGNORECASE), "abc");
    ASSERT_TRUE(compiled && *compiled);
}

TEST(TxtRegex, ErrorPositionIsInCodePointsOfTheOriginalPattern) {
    try {
        txt::compile("\u00e9\\Z(");
        FAIL();
    } catch (const txt::RegexError& e) {
        EXPECT_EQ(e.pos(), 4u);
        EXPECT_EQ(e.pattern(), "\u00e9\\Z(");
        EXPECT_TRUE(std::string(e.what()).ends_with(" at position 4")) << e.what();
    }
}

TEST(TxtRegex, BadReplacementTemplate) {
    const auto re = txt::compile("(a)");
    EXPECT_THROW(txt::sub(re, "\\2", "a"), txt::RegexError);
    EXPECT_THROW(txt::sub(re, "\\g<x>", "a"), txt::RegexError);
    EXPECT_THROW(txt::sub(re, "\\q", "a"), txt::RegexError);
    EXPECT_EQ(txt::sub(re, "[\\g<1>\\\\\\0]", "a"), std::string("[a\\\0]", 5));
    EXPECT_EQ(txt::sub(re, "x", "bbb"), "bbb");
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
