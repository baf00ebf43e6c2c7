/*
 * Puts patterns through compile, then match, search, find_all or sub, and compares spans, text or
 * the thrown error. Expectations come from a JSON table, from hand-built cases whose subjects hold
 * bytes that are not valid UTF-8, and from generated patterns. Match offsets are byte positions,
 * while the position in a RegexError counts code points. Failures have two shapes: txt::compile
 * and txt::sub throw, whereas compile_regex and match_regex return a result whose error() holds
 * the message. The tests share no state, so they can run in any order.
 */
#include "lib/regex.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <random>

#include "clocks.hpp"
#include "lib/unicode.hpp"
#include "txt_data.hpp"

namespace txt = lib::txt;

// ---- Regular expressions --------------------------------------------------------------------

// Patterns of the Python dialect with the matches python3's re finds.
TEST(TxtRegex, MatchesPythonReTable) {
    const auto table = load("regex.json");
    for (const auto& c : table) {
        const std::string pat = c["pattern"], fl = c["flags"], op = c["op"];
        unsigned flags = 0;
        // Letters combine by OR, so "im" gives IGNORECASE | MULTILINE. A letter other than i, m or
        // s counts as VERBOSE, so a new flag letter in the table needs a branch of its own here.
        for (char f : fl)
            flags |= f == 'i' ? txt::IGNORECASE : f == 'm' ? txt::MULTILINE : f == 's' ? txt::DOTALL : txt::VERBOSE;
        SCOPED_TRACE(pat + " /" + fl + " " + op);
        // Error rows end at the compile call; their subject and expectation are never read.
        if (op == "error") {
            EXPECT_THROW(txt::compile(pat, flags), txt::RegexError);
            continue;
        }
        const txt::Regex re = txt::compile(pat, flags);
        const std::string subj = c["subject"];
        const auto& want = c["expect"];
        if (op == "match" || op == "search") {
            const auto m = op == "match" ? txt::match(re, subj) : txt::search(re, subj);
            // A null expectation means no match. This has to be an ASSERT: going on with a match
            // but a null `want` would index into null below. It also ends the whole test, so later
            // rows do not run after such a failure.
            ASSERT_EQ(m.has_value(), !want.is_null()) << subj;
            if (!m) continue;
            EXPECT_EQ(m->start(), want["span"][0].get<size_t>());
            EXPECT_EQ(m->end(), want["span"][1].get<size_t>());
            // The counts must agree before the loop indexes the table by the match's group number.
            ASSERT_EQ(m->groups(), want["groups"].size());
            for (size_t g = 0; g < m->groups(); ++g) {
                const auto& w = want["groups"][g];
                // Group 0 is the whole match, so entry g of the table belongs to group g + 1. Null
                // stands for a group that took no part, which is not the same as one that matched
                // the empty string.
                EXPECT_EQ(m->group(g + 1), w.is_null() ? std::nullopt : std::optional<std::string>(w));
            }
            for (const auto& [name, w] : want["named"].items())
                EXPECT_EQ(m->group(std::string_view(name)), w.is_null() ? std::nullopt : std::optional<std::string>(w));
        } else if (op == "findall") {
            // The expectation is a list of [start, end] pairs, so empty matches are checked by
            // position too, and an empty list means no match at all.
            std::vector<std::vector<size_t>> spans;
            for (const auto& m : txt::find_all(re, subj)) spans.push_back({m.start(), m.end()});
            EXPECT_EQ(spans, want.get<std::vector<std::vector<size_t>>>()) << subj;
        } else {
            // Any op not named above lands here and must bring a "repl" entry.
            EXPECT_EQ(txt::sub(re, c["repl"].get<std::string>(), subj), want.get<std::string>());
        }
    }
}

TEST(TxtRegex, CarriedBytesNeverBreakMatching) {
    const std::string subj =
        "svc\xFF"
        "time\xC3 x\xE9";
    EXPECT_TRUE(txt::search(txt::compile("time"), subj));
    EXPECT_TRUE(txt::search(txt::compile("TIME", txt::IGNORECASE), subj));
    // The carried byte is no word character, so \w+ stops after "svc" and does not run on into
    // "time".
    const auto m = txt::match(txt::compile("(\\w+)"), subj);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->str(1), "svc");
    EXPECT_EQ(txt::sub(txt::compile("x"), "y", subj),
              "svc\xFF"
              "time\xC3 y\xE9");
    // The empty pattern matches before a, between a and the carried byte, and at the end: offsets
    // 0, 1 and 2.
    EXPECT_EQ(txt::find_all(txt::compile(""), "a\xFF").size(), 3u);
    // a pattern that is not valid UTF-8 is a pattern error, not a crash
    EXPECT_THROW(txt::compile("a\xFF"), txt::RegexError);
}

TEST(TxtRegex, CarriedByteIsOneCodePoint) {
    struct Case {
        const char* op;
        std::string pattern, subject;
        // nullopt means the operation must find nothing; `start` is then not looked at.
        std::optional<std::string> found;
        size_t start = 0;
    };
    // Literals are split where a hex escape is followed by c, because a hex escape swallows all
    // hex digits after it: "\xffc" would be one escape. Starts are in bytes: in "\xc3\xa9\xff\xfe"
    // "c" the é takes two bytes and the carried bytes one each, so c is found at 4.
    const Case cases[] = {
        // a match is anchored at the start, whatever bytes follow
        {"match", "", "\x99", "", 0},
        {"match", "T", "Y\x93T", std::nullopt},
        {"match", "\\w*$", "ab\xff", std::nullopt},
        {"search", "T", "Y\x93T", "T", 2},
        // the byte is matched by ".", by negated classes and counts once in repeats
        {"match", "a.c", "a\xff" "c", "a\xff" "c", 0},
        {"match", "[^x]{3}", "\xff\xfe\xc3", "\xff\xfe\xc3", 0},
        {"match", ".{2}$", "\xc3\xa9\xe9", "\xc3\xa9\xe9", 0},  // é then a carried byte
        {"search", "c", "\xc3\xa9\xff\xfe" "c", "c", 4},
        {"search", "(?s).\\Z", "x\n\x80", "\x80", 2},
        {"search", "\\w", "\xff\xfe_", "_", 2},
        {"search", "(?i)\xc3\xa9", "\xff\xc3\x89", "\xc3\x89", 1},
    };
    for (const auto& c : cases) {
        const auto re = txt::compile(c.pattern);
        const auto m = std::string_view(c.op) == "match" ? txt::match(re, c.subject) : txt::search(re, c.subject);
        // Checked before c.found is dereferenced below.
        ASSERT_EQ(m.has_value(), c.found.has_value()) << c.op << " " << c.pattern;
        if (!m) continue;
        EXPECT_EQ(m->str(), *c.found) << c.pattern;
        EXPECT_EQ(m->start(), c.start) << c.pattern;
        EXPECT_EQ(m->end(), c.start + c.found->size()) << c.pattern;
    }
    // Three characters give three replacements: a, the carried byte, and é with its two bytes kept
    // together.
    EXPECT_EQ(txt::sub(txt::compile("."), "<\\g<0>>", "a\xff\xc3\xa9"), "<a><\xff><\xc3\xa9>");
    EXPECT_EQ(txt::sub(txt::compile("(b)"), "[\\1]", "\xfe" "b\xfe"), "\xfe[b]\xfe");
    EXPECT_EQ(txt::find_all(txt::compile("\\xff|."), "\xff" "a").size(), 2u);
}

// \C would match one byte of a character; it is refused like any malformed pattern.
TEST(TxtRegex, BackslashCIsAPatternError) {
    // The escape is tried alone, after a literal, behind inline flags, repeated, and in an
    // alternative that would not be reached if x matched first; the refusal comes at compile time.
    for (const char* pat : {"\\C", "a\\C", "(?s)\\C+", "\\C{2}", "(?i)x|\\C"}) {
        EXPECT_THROW(txt::compile(pat), txt::RegexError) << pat;
        EXPECT_THROW(txt::compile(pat, txt::DOTALL | txt::VERBOSE), txt::RegexError) << pat;
    }
    // The key "k" appears in brackets after the pattern. Position 2 is the offset just past the
    // two characters of \C.
    const auto pair = txt::compile_regex("\\C", "k");
    ASSERT_FALSE(pair);
    EXPECT_EQ(pair.error(), "`\\C` (k) contains one or more errors: using \\C is disabled by the application at position 2");
    const auto m = txt::match_regex("\\C", "\xc3\xa9");
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error(), "`\\C` contains one or more errors: using \\C is disabled by the application at position 2");
    // an escaped backslash before C is a literal "\C"
    EXPECT_EQ(txt::search(txt::compile("\\\\C"), "a\\C")->start(), 1u);
}

// No pattern reaches inside a character: every match of a multi-byte character or a carried
// byte starts and ends on whole code points, whatever the operation.
TEST(TxtRegex, MatchesLieOnWholeCharacters) {
    // The mix covers patterns that consume a character, look behind, and match nothing at all,
    // since an empty match could also land between the bytes of a character.
    const char* patterns[] = {".", "(?s).", "(.)", "[^a]", "\\X", "\\W", "\\p{L}", "\\x{e9}", "\\xc3",
                              "(?i)\xc3\x89", ".$", "(?<=.).", "", "\\b", "(?:.|\\n)+?"};
    // Besides é and stray bytes there are an encoded surrogate (ED A0 80) and a sequence above
    // U+10FFFF (F4 90 80 80). Both have the shape of a multi-byte character but are not valid
    // UTF-8.
    const std::string subjects[] = {"\xc3\xa9", "\xc3", "\xff", "\xc3\xa9\xff", "\xff\xc3\xa9", "a\xe9\x80",
                                    "\xf0\x9f\x98\x80\xc3\xa9", "\xed\xa0\x80", "\xf4\x90\x80\x80"};
    for (const char* pat : patterns) {
        const auto re = txt::compile(pat);
        for (const auto& s : subjects) {
            SCOPED_TRACE(std::string(pat) + " on " + s);
            // Both ends of the half-open range must lie on a boundary, and str() must be exactly
            // that slice of the subject.
            auto whole = [&](const txt::Match& m) {
                EXPECT_LE(m.start(), m.end());
                EXPECT_LE(m.end(), s.size());
                EXPECT_TRUE(lib::is_boundary(s, m.start()) && lib::is_boundary(s, m.end()));
                EXPECT_EQ(m.str(), s.substr(m.start(), m.end() - m.start()));
            };
            if (auto m = txt::match(re, s)) whole(*m);
            if (auto m = txt::search(re, s)) whole(*m);
            for (const auto& m : txt::find_all(re, s)) whole(m);
            EXPECT_NO_THROW(txt::sub(re, "<\\g<0>>", s));
        }
    }
    // "é" is one character to ".", and a carried byte next to it is one more
    EXPECT_EQ(txt::match(txt::compile("."), "\xc3\xa9")->end(), 2u);
    // é, \xff and the lone \xc3 make three matches out of four bytes.
    EXPECT_EQ(txt::find_all(txt::compile("."), "\xc3\xa9\xff\xc3").size(), 3u);
    EXPECT_EQ(txt::sub(txt::compile("."), "[\\g<0>]", "\xc3\xa9\xff"), "[\xc3\xa9][\xff]");
    EXPECT_FALSE(txt::search(txt::compile("\\xc3"), "\xc3\xa9"));  // U+00C3, not the byte
}

TEST(TxtRegex, HugeGroupReferenceIsAPatternError) {
    // One group exists, so \g<2> is just out of range. 18446744073709551617 is 2^64 + 1: a 64-bit
    // number that wrapped round would become 1 and wrongly name a valid group.
    const auto re = txt::compile("(a)");
    for (const char* repl : {"\\g<33333333333333333333>", "\\g<18446744073709551617>", "\\g<2>"})
        EXPECT_THROW(txt::sub(re, repl, "a"), txt::RegexError) << repl;
    // Leading zeros are allowed: 0001 is group 1, and with group 0 after it the result is "aa".
    EXPECT_EQ(txt::sub(re, "\\g<0001>\\g<0>", "a"), "aa");
}

TEST(TxtRegex, RunawayBacktrackingEndsWithAnError) {
    std::string groups;
    for (int i = 0; i < 1000; ++i) groups += "(x)";
    const std::string subject = std::string(4000, 'a') + "b";
    // Turns the outcome into text, so that a call which ends normally shows up as "<no error>" in
    // the comparison.
    const auto failure = [](auto&& call) {
        try {
            call();
        } catch (const lib::Error& e) {
            return std::string(e.what());
        }
        return std::string("<no error>");
    };
    // Common start of the messages; each check adds the limit that was hit and the closing
    // bracket.
    const std::string too_much = "regular expression match failed: the pattern takes too much work on this text (";
    // The engine's limits count its steps and its memory, so these end after bounded work.
    EXPECT_EQ(failure([&] { txt::search(txt::compile("(?:" + groups + "|a)*$"), subject); }),
              too_much + "heap limit exceeded)");
    // A run of 40 a can be cut into pieces for the nested repeats in 2^39 ways, and the b at the
    // end makes all of them fail.
    EXPECT_EQ(failure([&] { txt::match(txt::compile("(a+)+$"), std::string(40, 'a') + "b"); }),
              too_much + "match limit exceeded)");
    // The c is there but d follows it, so c$ fails and the many ways to split the run into a and
    // aa are tried.
    EXPECT_EQ(failure([&] { txt::find_all(txt::compile("(?:a|aa)*c$"), std::string(60, 'a') + "cd"); }),
              too_much + "match limit exceeded)");
    // Each start position stays within the engine's limits, but all of them together would
    // take minutes: the call's time limit of 2 s ends it.
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(failure([&] { txt::search(txt::compile("(?:(x)(x)(x)|a)*$"), std::string(40'000, 'a') + "b"); }),
              too_much + "time limit exceeded)");
    EXPECT_LT(seconds_since(t0), timed_out_within(2));
    // Long subjects with ordinary patterns stay well inside the bounds.
    const std::string big = std::string(2'000'000, 'a') + "b";
    // The only b is the last byte, so a correct match ends at the subject's size.
    EXPECT_EQ(txt::search(txt::compile("a*b"), big)->end(), big.size());
    EXPECT_EQ(txt::search(txt::compile("(?:a|c)*b"), std::string(100'000, 'a') + "b")->start(), 0u);
    EXPECT_EQ(txt::search(txt::compile("<t>(.*?)</t>"), std::string(1'000'000, 'x') + "<t>y</t>")->str(1), "y");
}

// The dialect rewrite walks the pattern by hand; odd patterns must end in a match or a
// pattern error, never out of bounds.
TEST(TxtRegex, OddPatternsEndInMatchOrPatternError) {
    // Pieces that matter to a parser: escapes, class brackets, repeat braces, group openers, the
    // comment sign and newline of verbose mode. \xC3 and \xA9 form é when drawn in that order and
    // are invalid UTF-8 when apart.
    const std::vector<std::string> atoms = {"\\", "\\u", "\\U", "\\Z", "\\s",  "\\S",  "[", "]",
                                            "^",  "{",   ",",   "}",   "1",    "(",    ")", "?P<",
                                            ">",  "#",   "\n",  "a",   "\xC3", "\xA9", "*", "|"};
    // The fixed seed gives the same patterns on each run, so a failure can be repeated.
    std::mt19937 rng(11);
    int compiled = 0;
    for (int n = 0; n < 5000; ++n) {
        std::string pat;
        // Draws 0 to 7 atoms; the count is taken once, before the loop, so the empty pattern
        // occurs too.
        for (unsigned k = rng() % 8; k > 0; --k) pat += atoms[rng() % atoms.size()];
        try {
            const txt::Regex re = txt::compile(pat, rng() % 2 ? txt::VERBOSE : txt::NOFLAG);
            ++compiled;
            // Matching runs as well, because a wrongly rewritten pattern could compile and fail
            // only here. An exception that is not a RegexError leaves the loop and fails the test.
            txt::find_all(re, "a1{,}\n\xC3\xA9 \xA9Z");
        } catch (const txt::RegexError&) {
        }
    }
    // Without this floor the test would also pass if compile refused everything.
    EXPECT_GT(compiled, 100);
}

TEST(TxtRegex, CompileRegex) {
    const auto one = txt::compile_regex("a+");
    ASSERT_TRUE(one);
    EXPECT_TRUE(txt::match(*one, "aab"));

    const txt::Regex pre = txt::compile("b");
    // Strings and compiled expressions may be mixed. Results keep the order of the input, and the
    // bad "(x" does not spoil its neighbours.
    const auto pairs = txt::compile_regex({std::string("x"), std::string("(x"), pre}, "my key");
    ASSERT_EQ(pairs.size(), 3u);
    EXPECT_TRUE(pairs[0]);
    ASSERT_FALSE(pairs[1]);
    EXPECT_TRUE(pairs[1].error().starts_with("`(x` (my key) contains one or more errors: ")) << pairs[1].error();
    // Longer than the fixed prefix, so a reason does follow the colon.
    EXPECT_GT(pairs[1].error().size(), std::string("`(x` (my key) contains one or more errors: ").size());
    ASSERT_TRUE(pairs[2]);
    // The ready-made expression comes back with the same code().
    EXPECT_EQ(pairs[2]->code(), pre.code());

    const auto unkeyed = txt::compile_regex("[a");
    ASSERT_FALSE(unkeyed);
    EXPECT_TRUE(unkeyed.error().starts_with("`[a` contains one or more errors: ")) << unkeyed.error();
    EXPECT_TRUE(txt::compile_regex(std::vector<txt::RegexItem>{}).empty());
}

TEST(TxtRegex, MatchRegex) {
    // Two layers: the outer result says whether the pattern compiled, the inner optional whether
    // it matched. Matching is anchored at the start, so "b" is a good pattern that finds nothing
    // in "abc".
    const auto none = txt::match_regex("b", "abc");
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    const auto some = txt::match_regex("(?P<w>a)b", "abc");
    ASSERT_TRUE(some && *some);
    EXPECT_EQ((*some)->str(), "ab");
    EXPECT_EQ((*some)->group("w"), "a");
    // The pattern has one group, w, so an unknown name and the number 2 both throw instead of
    // giving nullopt, which is kept for groups that took no part.
    EXPECT_THROW((*some)->group("nope"), lib::IndexError);
    EXPECT_THROW((*some)->group(2), lib::IndexError);
    // x* matches zero characters at the start. That is a match with empty text, distinct from the
    // no-match case above.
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
        // The pattern has four code points (é, backslash, Z, bracket) but five bytes, so an offset
        // counted in bytes would show up as 5.
        txt::compile("\u00e9\\Z(");
        // Reached only if compile did not throw.
        FAIL();
    } catch (const txt::RegexError& e) {
        EXPECT_EQ(e.pos(), 4u);
        // The error carries the pattern as the caller wrote it, with \Z still in place.
        EXPECT_EQ(e.pattern(), "\u00e9\\Z(");
        EXPECT_TRUE(std::string(e.what()).ends_with(" at position 4")) << e.what();
    }
}

TEST(TxtRegex, BadReplacementTemplate) {
    const auto re = txt::compile("(a)");
    // Three kinds of bad template: a number beyond the last group, an unknown group name, and an
    // unknown letter escape.
    EXPECT_THROW(txt::sub(re, "\\2", "a"), txt::RegexError);
    EXPECT_THROW(txt::sub(re, "\\g<x>", "a"), txt::RegexError);
    EXPECT_THROW(txt::sub(re, "\\q", "a"), txt::RegexError);
    // The template yields [, a, one backslash, a NUL and ]. The length 5 is given because a
    // std::string built from the literal alone would stop at the NUL.
    EXPECT_EQ(txt::sub(re, "[\\g<1>\\\\\\0]", "a"), std::string("[a\\\0]", 5));
    // Without a match the subject comes back unchanged.
    EXPECT_EQ(txt::sub(re, "x", "bbb"), "bbb");
}
