/*
 * Checks states, performance data, the reports that end a run, the output sink and the range
 * logic. Functions that end a run throw lib::ExitRequest, and capture() turns this into the
 * written text and the exit code, so that a report can be compared as a whole. The sink's target
 * and the list of secrets are shared by the process, so a test that changes them puts them back
 * before it ends. Range tests tell two failures apart: an unusable range comes back as an error in
 * the Result, a malformed number as an exception.
 */
#include "lib/base.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>

#include "lib/secret.hpp"

using lib::Value;
using namespace std::string_literals;
namespace base = lib::base;

namespace {

struct Ended {
    std::string out;
    // Stays -1 when the function returns without ending the run, so a missing exit fails the
    // comparison with a state from 0 to 3.
    int code = -1;
};

// Runs `fn`, which must end the run, and returns what it wrote and its exit code.
Ended capture(const std::function<void()>& fn) {
    Ended e;
    base::set_capture(&e.out);
    try {
        fn();
    } catch (const lib::ExitRequest& x) {
        e.code = x.code;
    }
    // e is local to this function, so the sink must let go of e.out before the return. The change
    // of output also releases bytes that the sink still holds, which belong to the text under
    // test.
    base::set_capture(nullptr);
    return e;
}

}  // namespace

TEST(States, Constants) {
    EXPECT_EQ(lib::STATE_OK, 0);
    EXPECT_EQ(lib::STATE_WARN, 1);
    EXPECT_EQ(lib::STATE_CRIT, 2);
    EXPECT_EQ(lib::STATE_UNKNOWN, 3);
    EXPECT_TRUE(base::LINUX);
    EXPECT_FALSE(base::WINDOWS);
}

TEST(States, StateTags) {
    struct Case {
        // A state may be a number, which is cut toward zero (1.9 is 1, -0.5 is 0), or a text that
        // holds a whole number (" +1 " is 1).
        Value state;
        // When set, state 0 gives an empty text and drops the prefix and suffix with it: "x" and
        // "y" around 0 give "". When not set, 0 reads [OK].
        bool empty_ok;
        Value prefix, suffix, want;
    } cases[] = {
        {0, true, "", "", ""},
        {0, true, "x", "y", ""},
        {0, false, "", "", "[OK]"},
        {0, false, "", " ", "[OK] "},
        {2, true, " ", "", " [CRITICAL]"},
        {1, true, "(", ")", "([WARNING])"},
        {"3", true, "", "", "[UNKNOWN]"},
        {" +1 ", true, "", "", "[WARNING]"},
        {1.9, true, "", "", "[WARNING]"},
        {-0.5, false, "", "", "[OK]"},
        {1, true, 5, 2.5, "5[WARNING]2.5"},
        {7, true, "x", "y", 7},
        {-1, false, "x", "y", -1},
    };
    for (auto& c : cases) {
        Value got = base::state2str(c.state, c.empty_ok, c.prefix, c.suffix);
        // A state outside 0 to 3 comes back as the number itself, without prefix and suffix: 7
        // gives 7, not "x7y". Comparing the variant index makes the type of the result count as
        // well as its value.
        EXPECT_EQ(got.v.index(), c.want.v.index()) << lib::str(c.state);
        EXPECT_EQ(got, c.want) << lib::str(c.state);
    }
    // A text must hold a whole number, so "1.5" fails although the number 1.9 passes above. Null,
    // NaN, infinity and numbers beyond 64 bits fail too. Asking for the base class lib::Error
    // accepts whichever subclass each case throws.
    for (Value bad : {Value("warn"), Value("1.5"), Value(""), Value("2.0"), Value(), Value(1e19), Value(-1e19),
                      Value(HUGE_VAL), Value(std::nan(""))})
        EXPECT_THROW(base::state2str(bad), lib::Error) << lib::repr(bad);
    // This double is exactly -2^63, the lowest value that fits into 64 bits, so the range check
    // has to include its lower bound.
    EXPECT_EQ(base::to_state(-9.2233720368547758e18), INT64_MIN);
}

TEST(States, StateWords) {
    struct Case {
        // "ok" has to be the whole word, so "okay" is not recognised, while "crit" with another
        // letter behind it still is. Nothing is trimmed, so " ok" fails, and the number 1 is not
        // taken as a word.
        Value word;
        int want;
        bool recognised;
    } cases[] = {
        {"OK", 0, true},       {"Ok", 0, true},          {"ok", 0, true},       {"Warning", 1, true},
        {"warn", 1, true},     {"CRITICAL", 2, true},    {"crit", 2, true},     {"unknown", 3, true},
        {"UNKN", 3, true},     {"okay", 3, false},       {"unk", 3, false},     {"war", 3, false},
        {"", 3, false},        {1, 3, false},            {" ok", 3, false},
        {"O\xe2\x84\xaa", 0, true},     // the Kelvin sign lower-cases to k
        {"\xc3\x89warn", 3, false},      {"CRIT\xc3\x89", 2, true},
    };
    for (auto& c : cases) {
        EXPECT_EQ(base::str2state(c.word), c.want) << lib::str(c.word);
        // Without the second argument an unrecognised word gives 3, just as "unknown" does.
        // Passing false tells the two apart: "unknown" still gives 3, "okay" gives nullopt.
        auto strict = base::str2state(c.word, false);
        if (c.recognised) {
            EXPECT_EQ(strict, c.want) << lib::str(c.word);
        } else {
            EXPECT_EQ(strict, std::nullopt) << lib::str(c.word);
        }
    }
}

TEST(States, WorstState) {
    struct Case {
        // Severity does not follow the numbers: it rises from OK over UNKNOWN and WARNING to
        // CRITICAL, so 3 with 1 gives 1 and 2 with 3 gives 2. A number that is no state carries no
        // weight: -1 with 5 gives 0, and 5 with 3 gives 3.
        Value a, b;
        int want;
    } cases[] = {
        {0, 0, 0}, {0, 3, 3}, {3, 1, 1}, {1, 2, 2}, {3, 3, 3}, {2, 3, 2}, {1, 0, 1},
        {4, 0, 0}, {-1, 5, 0}, {5, 3, 3}, {"2", 0, 2}, {2.7, 1, 2}, {" 1 ", 3, 1},
    };
    for (auto& c : cases) EXPECT_EQ(base::get_worst(c.a, c.b), c.want) << lib::str(c.a) << "," << lib::str(c.b);
    EXPECT_THROW(base::get_worst("x", 0), lib::ValueError);
    EXPECT_THROW(base::get_worst(0, "1.0"), lib::ValueError);
}

TEST(Report, PerfdataItems) {
    using lib::none;
    // The fields after the value are warn, crit, min and max. An absent one keeps its semicolon,
    // so the others hold their positions, and the blank at the end lets items be joined by plain
    // appending.
    EXPECT_EQ(base::get_perfdata("cnt", 5), "'cnt'=5;;;; ");
    EXPECT_EQ(base::get_perfdata("usage", 45.3, "%", 80, 90, 0, 100), "'usage'=45.3%;80;90;0;100 ");
    EXPECT_EQ(base::get_perfdata("x", 1.0), "'x'=1.0;;;; ");
    // A threshold of 0 is a real value and is written. Only none and the empty text, as two lines
    // below, leave the field blank, so a test for zero would lose data here.
    EXPECT_EQ(base::get_perfdata("x", 0, none, 0), "'x'=0;0;;; ");
    EXPECT_EQ(base::get_perfdata("cnt_warn", 2, none, none, none, 0), "'cnt_warn'=2;;;0; ");
    EXPECT_EQ(base::get_perfdata("x", 3, "", ""), "'x'=3;;;; ");
    EXPECT_EQ(base::get_perfdata("it's", -1.5, "B", "1:", "@2:3", none, 1e16), "'it's'=-1.5B;1:;@2:3;;1e+16 ");
    EXPECT_EQ(base::get_perfdata(7, "12"), "'7'=12;;;; ");
}

TEST(Report, OaoWritesOneReportAndEnds) {
    struct Case {
        std::string msg;
        int state;
        // nullopt and the empty text leave out the bar. A text of blanks counts as given: it is
        // trimmed to nothing, but the bar stays, and "msg" becomes "msg|".
        std::optional<std::string> perfdata;
        // Turns the exit code into 0 while the message keeps its wording. The note goes after the
        // trimmed message and before the bar, so it never lands in the performance data.
        bool always_ok;
        std::string out;
        int code;
    } cases[] = {
        {"  hello\n", 0, "", false, "hello\n", 0},
        {"a|b", 1, "'x'=1;;;; ", false, "a!b|'x'=1;;;;\n", 1},
        {"down", 2, "", true, "down (always ok)\n", 0},
        {"head\n\nA ! B\n1 ! 2  \n", 2, "'p'=1;;;; ", true, "head\n\nA ! B\n1 ! 2 (always ok)|'p'=1;;;;\n", 0},
        {"msg", 0, "   ", false, "msg|\n", 0},
        {"msg", 3, std::nullopt, false, "msg\n", 3},
        {"msg", 1, "", false, "msg\n", 1},
        {"", 0, "", false, "\n", 0},
        {"", 2, "", true, " (always ok)\n", 0},
        {"x", 0, " 'a|b'=1;;;; ", false, "x|'a|b'=1;;;;\n", 0},
    };
    for (auto& c : cases) {
        // In the message each | becomes !, so that the first bar of the output is the one that
        // starts the performance data. The performance data keeps its own bars: the label 'a|b'
        // comes out unchanged.
        Ended e = capture([&] { base::oao(c.msg, c.state, c.perfdata, c.always_ok); });
        EXPECT_EQ(e.out, c.out) << c.msg;
        EXPECT_EQ(e.code, c.code) << c.msg;
    }
}

TEST(Report, CoeReturnsOrEnds) {
    std::string out;
    // capture() hands back only output and exit code, and the value returned by coe matters here,
    // so the sink is set and reset by hand.
    base::set_capture(&out);
    EXPECT_EQ(base::coe(lib::Result<int>(42)), 42);
    base::set_capture(nullptr);
    EXPECT_EQ(out, "");

    // untrimmed; a "|" of the message (a server's reason phrase) must not start performance data
    Ended e = capture([] { base::coe(lib::Result<int>(lib::fail(" raw | message |'x'=1;2;3"))); });
    EXPECT_EQ(e.out, " raw ! message !'x'=1;2;3\n");
    EXPECT_EQ(e.code, 3);
    // The second argument replaces the default exit state, which is UNKNOWN in the case above.
    e = capture([] { base::coe(lib::Result<std::string>(lib::fail("w")), lib::STATE_WARN); });
    EXPECT_EQ(e.out, "w\n");
    EXPECT_EQ(e.code, 1);
}

TEST(Report, CuOutsideAnErrorHandler) {
    // With no exception being handled there is no trace to add. No message then means no output at
    // all, while an empty message, further down, still writes its line end.
    Ended e = capture([] { base::cu(); });
    EXPECT_EQ(e.out, "");
    EXPECT_EQ(e.code, 3);
    e = capture([] { base::cu("  padded  "); });
    EXPECT_EQ(e.out, "padded\n");
    EXPECT_EQ(e.code, 3);
    e = capture([] { base::cu(""); });
    EXPECT_EQ(e.out, "\n");
    e = capture([] { base::cu(" a|'b'=1 "); });
    EXPECT_EQ(e.out, "a!'b'=1\n");
}

TEST(Report, CuInsideAnErrorHandlerAddsTheTrace) {
    auto raise_and_cu = [](std::optional<std::string> msg) {
        return capture([&] {
            try {
                throw lib::ValueError("bad <value> here");
            } catch (...) {
                // Has to run inside the catch block, where the exception is still the current one
                // and cu can find it. The ExitRequest thrown by cu then leaves this handler and
                // reaches capture().
                base::cu(msg);
            }
        });
    };
    Ended e = raise_and_cu(" Something failed. ");
    EXPECT_EQ(e.code, 3);
    // the trace names the error on its first line, then the chain of calls
    const std::string what = "ValueError: bad 'value' here\n";
    const std::string head = "Something failed. (Traceback for debugging purposes attached)\n\n";
    ASSERT_EQ(e.out.substr(0, head.size()), head);
    // 35 is the length of "Traceback (most recent call last):" with its line feed. The calls that
    // follow depend on the build, so only this fixed part is compared.
    EXPECT_EQ(e.out.substr(head.size(), what.size() + 35), what + "Traceback (most recent call last):\n") << e.out;
    EXPECT_NE(e.out.find("tests/unit/base_test.cpp"), std::string::npos) << e.out;
    // The line with the error closes the trace as well, after the chain of calls.
    EXPECT_TRUE(e.out.ends_with("\n" + what)) << e.out;
    // The angle brackets of the error text have become single quotes, as `what` shows. C++
    // function names can bring in brackets of their own through template arguments, so the whole
    // output is searched and not only the message.
    EXPECT_EQ(e.out.find('<'), std::string::npos);
    EXPECT_EQ(e.out.find('>'), std::string::npos);

    // neither the message nor the trace may start performance data
    e = capture([] {
        try {
            throw lib::ValueError("peer said |'fake'=99");
        } catch (...) {
            base::cu("Failed|");
        }
    });
    // rfind with position 0 can match only at the start, so this asks whether the output begins
    // with the text. The checks below use the same form.
    EXPECT_EQ(
        e.out.rfind("Failed! (Traceback for debugging purposes attached)\n\nValueError: peer said !'fake'=99\n", 0), 0u)
        << e.out;
    EXPECT_EQ(e.out.find('|'), std::string::npos) << e.out;

    // With nullopt the output starts at the trace, without the note about it. An empty message
    // does get the note, which then begins with its blank.
    e = raise_and_cu(std::nullopt);
    EXPECT_EQ(e.out.rfind(what + "Traceback (most recent call last):\n", 0), 0u) << e.out;
    e = raise_and_cu("");
    EXPECT_EQ(e.out.rfind(" (Traceback for debugging purposes attached)\n\n" + what, 0), 0u) << e.out;

    // errors from outside the library name their C++ kind
    e = capture([] {
        try {
            throw std::out_of_range("vector index");
        } catch (...) {
            base::cu();
        }
    });
    EXPECT_EQ(e.out.rfind("std::out_of_range: vector index\n", 0), 0u) << e.out;
}

TEST(Sink, ControlBytesBecomeReplacementCharacters) {
    // U+FFFD in UTF-8. One R stands for one replaced character, not for one byte: a single ESC
    // gives one R, and so does the two-byte C1 character C2 9B.
    const std::string R = "\xEF\xBF\xBD";
    // pieces written one after the other, and what the output holds after them
    struct Case {
        std::vector<std::string> pieces;
        std::string out;
    };
    // Tab and line feed pass, CR LF becomes LF, and a CR without a line feed behind it is
    // replaced. Only the next byte decides what a CR or a C2 means, so the sink has to hold either
    // one at the end of a write until more arrives. In "a\r", "\r", "\n" the second CR shows that
    // the first stood alone, and then forms a line end with the LF.
    const std::vector<Case> cases{
        {{"plain text\twith tab\n"}, "plain text\twith tab\n"},
        {{"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x99\x82\n"}, "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x99\x82\n"},
        // carried bytes of invalid UTF-8 stay as they are
        {{"\xFF\xC3(\x80\xED\xA0\x80\n"}, "\xFF\xC3(\x80\xED\xA0\x80\n"},
        {{"a\r\nb\r\n"}, "a\nb\n"},
        {{"a\rb"}, "a" + R + "b"},
        {{"\r\r\n"}, R + "\n"},
        {{"\n\r"}, "\n" + R},
        {{"\0\x01\x07\x08\x0B\x0C\x1B\x1F\x7F"s}, R + R + R + R + R + R + R + R + R},
        {{"Mail\x1B[2J\x1B]0;owned\x07\0X\r\nnext\x7F\n"s},
         "Mail" + R + "[2J" + R + "]0;owned" + R + R + "X\nnext" + R + "\n"},
        {{" ~\x80"}, " ~\x80"},
        // C1 controls (CSI, OSC, NEL...) as character references put them into a feed
        {{"a\xC2\x9B"
          "31mb\xC2\x9D"
          "0;x\xC2\x9C\xC2\x80\xC2\x85\xC2\x9F"},
         "a" + R + "31mb" + R + "0;x" + R + R + R + R},
        // the characters next to them, and the same bytes where they are no C1 character: a
        // lone 0x9B, an overlong form, a C2 without its second byte, a lead byte cut short
        {{"\xC2\xA0\xC2\xBF\xC3\x80\xC2\x7F"}, "\xC2\xA0\xC2\xBF\xC3\x80\xC2" + R},
        {{"\x9B[2J \x9D \xC0\x9B \xC1\x9D \xC2(\xC2\xC2\x9B \xE2\xC2\x85"},
         "\x9B[2J \x9D \xC0\x9B \xC1\x9D \xC2(\xC2" + R + " \xE2" + R},
        // a C1 character split over two writes is still one
        {{"a\xC2",
          "\x9B"
          "b"},
         "a" + R + "b"},
        {{"a\xC2", "", "\x85"}, "a" + R},
        {{"a\xC2", "\xA0"}, "a\xC2\xA0"},
        {{"a\xC2", "\xC2", "\x9B"}, "a\xC2" + R},
        {{"\xC2", "\r", "\n"}, "\xC2\n"},
        {{"a\r", "\xC2\x9B"}, "a" + R + R},
        {{"a\xC2"}, "a\xC2"},
        // a line end split over two writes is still one line end
        {{"a\r", "\nb"}, "a\nb"},
        {{"a\r", "", "\nb"}, "a\nb"},
        {{"a\r", "b"}, "a" + R + "b"},
        {{"a\r", "\r", "\n"}, "a" + R + "\n"},
        // a CR still held when the output changes had nothing after it
        {{"a\r"}, "a" + R},
        {{""}, ""},
    };
    for (const auto& c : cases) {
        std::string out;
        base::set_capture(&out);
        // An empty piece must not release a held byte: "a\r", "", "\nb" still gives "a\nb".
        for (const auto& p : c.pieces) base::write_out(p);
        // Ends the output for the sink, so a held CR is now written as U+FFFD and a held C2 as the
        // plain byte. Comparing before this call would miss them.
        base::set_capture(nullptr);
        EXPECT_EQ(out, c.out) << lib::repr(Value(c.pieces.front()));
    }
}

// A secret is masked in every form the sink may write it: as given, and with its line feeds
// written as CR LF, which the sink makes LF.
TEST(Sink, SecretsAreMaskedWhateverTheLineEnds) {
    // The list of secrets outlives the test. It is emptied here and again at the end, since a
    // secret left in it would mask the same text in other tests.
    lib::secret::clear();
    lib::secret::add("line one\nline two");
    // This secret and the next hold characters that the sink replaces, ESC and U+0085. They still
    // have to be found, so searching the cleaned output for the secret as given would not do.
    lib::secret::add("esc\x1B[2Jpw");
    lib::secret::add("nel\xC2\x85pw");
    const std::vector<std::pair<std::string, std::string>> cases{
        {"key: line one\nline two.\n", "key: ********.\n"},
        {"key: line one\r\nline two.\r\n", "key: ********.\n"},
        {"line one\r\nline two\r\nline one\nline two", "********\n********"},
        // only a CR LF becomes LF: a lone CR is no line end of the secret
        {"line one\rline two", "line one\xEF\xBF\xBDline two"},
        {"[esc\x1B[2Jpw] [nel\xC2\x85pw]\r\n", "[********] [********]\n"},
        {"line one\r\r\nline two", "line one\xEF\xBF\xBD\nline two"},
    };
    // In the last case the first CR has no LF directly behind it and becomes U+FFFD. That breaks
    // up the text of the secret, so nothing is masked.
    for (const auto& [in, want] : cases) {
        std::string out;
        base::set_capture(&out);
        base::write_out(in);
        base::set_capture(nullptr);
        EXPECT_EQ(out, want) << lib::repr(Value(in));
    }
    lib::secret::clear();
}

TEST(Sink, ReportsAndTracesAreCleaned) {
    // The s suffix keeps the NUL, where a plain char pointer would end. NUL is not trimmed as
    // white space, so it also keeps the line end before it in the message.
    Ended e = capture([] { base::oao("Mon\x1B[2Jitor\r\n\0"s, lib::STATE_WARN, "'a'=1;;;; "); });
    EXPECT_EQ(e.out, "Mon\xEF\xBF\xBD[2Jitor\n\xEF\xBF\xBD|'a'=1;;;;\n");
    e = capture([] {
        try {
            throw lib::KeyError("name\x1B]0;x\x07");
        } catch (...) {
            base::cu();
        }
    });
    EXPECT_EQ(e.out.rfind("KeyError: name\xEF\xBF\xBD]0;x\xEF\xBF\xBD\n", 0), 0u) << e.out;
    EXPECT_EQ(e.out.find('\x1B'), std::string::npos);
}

TEST(Ranges, ParsedRangeExamples) {
    // spec, value, acceptable
    struct Case {
        // A lone number is the end of a range that starts at 0: "10" accepts 0 to 10, both
        // included. "10:" has no upper end and "~:10" no lower one. A leading @ turns the verdict
        // round, so "@10:20" refuses 10 and 20 and accepts 9.9.
        Value spec;
        // A percent sign is dropped from a text value wherever it stands, so "8%5" is 85. With a
        // none range the value is not read as a number at all, and "no number" passes. NaN lies
        // beyond neither bound, so "10" accepts it and "@10" refuses it.
        Value value;
        bool ok;
    } cases[] = {
        {"10", 0, true},       {"10", 10, true},       {"10", 10.5, false},    {"10", -0.5, false},
        {"10:20", 10, true},   {"10:20", 20, true},    {"10:20", 9.99, false}, {"@10:20", 10, false},
        {"@10:20", 20, false}, {"@10:20", 9.9, true},  {"@10:20", 20.1, true}, {"@~:0", 0, false},
        {"@~:0", -5, false},   {"@~:0", 0.1, true},    {":", -0.1, false},     {":", 0, true},
        {"", -1, false},       {"", 1e300, true},      {"@", -1, true},        {"@", 0, false},
        {"~:", -1e300, true},  {"~:", 1e300, true},    {"1.5:2", 1.5, true},   {"1.5:2", 2.01, false},
        {19, 19, true},        {19, 20, false},        {2.5, 2.5, true},       {2.5, 2.6, false},
        {"10:", 10, true},     {"10:", 9, false},      {"~:10", -1e9, true},   {"~:10", 11, false},
        {"none", "no number", true}, {"NONE", 5, true}, {"NoNe", 5, true},    {Value(), "x", true},
        {"\\\\@10", 5, false}, {"\\@10", 11, true},    {"\\none", "x", true},  {"10", "85%", false},
        {"90", "85%", true},   {"90", "8%5", true},    {"85", "8%6", false},   {"-5:5", -5, true},
        {"10", std::nan(""), true}, {"@10", std::nan(""), false},              {" 10", 10, true},
        {"10", 9223372036854775807LL, false},
        // bounds and values beyond double precision compare exactly
        {"9007199254740993:", 9007199254740992.0, false}, {"9007199254740993:", 9007199254740993LL, true},
        {"9007199254740992", 9007199254740993LL, false},  {"~:9007199254740992", 9007199254740992.0, true},
        {"@9007199254740993:9007199254740993", 9007199254740993LL, false},
    };
    // Backslashes in front of a range are dropped: \@10 is read as @10 and accepts 11, and \none
    // is still the none word.
    for (auto& c : cases) {
        // The call takes the value first and the range second, the other way round from the table.
        auto r = base::match_range(c.value, c.spec);
        ASSERT_TRUE(r.has_value()) << lib::str(c.spec) << ": " << r.error();
        // 9007199254740993 is 2^53 + 1, which a double cannot hold and rounds to 2^53. If both
        // sides were turned into doubles, the range "9007199254740992" would accept it, but the
        // table wants false.
        EXPECT_EQ(*r, c.ok) << "spec " << lib::repr(c.spec) << " value " << lib::repr(c.value);
    }
}

TEST(Ranges, UnusableRangesFail) {
    struct Case {
        Value spec;
        // The message shows the bounds as they were read, not as they were written: the start "2."
        // appears as 2.0, and for "-10" the implied start 0 is named.
        const char* msg;
    } cases[] = {
        {"20:10", "Start 20 must not be greater than end 10"},
        {"-10", "Start 0 must not be greater than end -10"},
        {"5.5:1", "Start 5.5 must not be greater than end 1"},
        {"2.:1", "Start 2.0 must not be greater than end 1"},
        {-5, "Start 0 must not be greater than end -5"},
        {"10:20:30", "Not using range definition correctly"},
        {"@1:2:3", "Not using range definition correctly"},
        {"::", "Not using range definition correctly"},
        {"9007199254740993:9007199254740992.0", "Start 9007199254740993 must not be greater than end 9007199254740992.0"},
    };
    for (auto& c : cases) {
        // the range is read first: a value that is no number does not matter
        auto r = base::match_range("not a number", c.spec);
        ASSERT_FALSE(r.has_value()) << lib::str(c.spec);
        EXPECT_EQ(r.error(), c.msg);
    }
}

TEST(Ranges, MalformedBoundsAndValuesRaise) {
    // A bound that is no number throws and does not fill the error of the Result. "~" is valid
    // only as the start in front of a colon, exponents are not read, and the blank in "10: "
    // counts as an end that is no number.
    for (const char* spec : {"~", "1e3", "10: ", "a:b", "~:~", "1:x", "1.2.3"}) {
        EXPECT_THROW((void)base::match_range(5, spec), lib::ValueError) << spec;
    }
    EXPECT_THROW((void)base::match_range("abc", "10"), lib::ValueError);
    EXPECT_THROW((void)base::match_range(lib::List{}, "10"), lib::TypeError);
}

TEST(Ranges, VerdictsAgreeWithMonitoringPlugins) {
    // range_verdicts.tsv was made with Debian's monitoring-plugins (check_cluster), see
    // gen_range_verdicts.sh. Both read these forms alike; there is no form here where we differ.
    std::ifstream in(std::string(ZV_SOURCE_DIR) + "/tests/unit/data/range_verdicts.tsv");
    ASSERT_TRUE(in);
    std::string line;
    std::getline(in, line);  // header
    int rows = 0;
    while (std::getline(in, line)) {
        // A row holds range, value and verdict with a tab between them. The value lies between the
        // two tabs, which makes it t2 - t1 - 1 characters long.
        auto t1 = line.find('\t'), t2 = line.find('\t', t1 + 1);
        std::string spec = line.substr(0, t1), verdict = line.substr(t2 + 1);
        auto value = lib::parse_int(line.substr(t1 + 1, t2 - t1 - 1));
        auto r = base::match_range(value, spec);
        ASSERT_TRUE(r.has_value()) << spec;
        EXPECT_EQ(*r ? "yes" : "no", verdict) << spec << " " << value;
        ++rows;
    }
    // The loop also passes when the file holds nothing but its header, so the number of rows is
    // checked as well.
    EXPECT_GT(rows, 300);
}

TEST(Ranges, StateDecision) {
    using lib::none;
    struct Case {
        // crit is tested before warn: 25 with 10 and 20 gives 2. In that case warn is not even
        // read, so "no number" does no harm there. A null threshold is skipped.
        Value value, warn, crit;
        // The names count in lower case only, so "GE" gives 3 just like the unknown "between".
        // With "range" both thresholds are ranges, and a value outside raises the state: 7 lies
        // outside 0 to 5 but inside 0 to 19, which gives 1.
        const char* op;
        int want;
    } cases[] = {
        {15, 10, 20, "ge", 1},     {10, 10, 20, "gt", 0},     {25, 10, 20, "ge", 2},
        {25, "no number", 20, "ge", 2},                        {"15", "10", "20", "ge", 1},
        {5, 10, 20, "le", 2},      {15, 20, 10, "lt", 1},     {20, 10, 20, "eq", 2},
        {10, 10, 20, "eq", 1},     {5, 10, 20, "ne", 2},      {5, none, none, "ge", 0},
        {80, 80, none, "ge", 1},   {5, 10, 20, "GE", 3},      {5, 10, 20, "between", 3},
        {0, "1:", none, "range", 1}, {7, 5, 19, "range", 1},  {20, 5, 19, "range", 2},
        {5, 5, 19, "range", 0},    {99, none, none, "range", 0}, {3, "none", "NONE", "range", 0},
        {2.6, 2.5, none, "range", 1}, {1, "1:", none, "range", 0},
        {std::nan(""), 10, 20, "ge", 0}, {std::nan(""), 10, 20, "ne", 2},
        {std::nan(""), "10", "20", "range", 0}, {std::nan(""), none, "@10", "range", 2},
        {"\xc2\xa0" "15", 10, 20, "ge", 1}, {"15\xe3\x80\x80", "\xc2\xa0" "10", 20, "ge", 1},
    };
    // NaN follows the usual floating-point rules: "ge" is false for both thresholds and gives 0,
    // while "ne" is true against crit and gives 2.
    for (auto& c : cases)
        EXPECT_EQ(base::get_state(c.value, c.warn, c.crit, c.op), c.want)
            << lib::repr(c.value) << " " << lib::repr(c.warn) << " " << lib::repr(c.crit) << " " << c.op;
}

TEST(Ranges, StateDecisionErrors) {
    using lib::none;
    // match_range drops a percent sign from the value, but this comparison does not, so "85%" is
    // no number here.
    EXPECT_THROW(base::get_state("85%", 80, 90), lib::ValueError);
    // The value is read before the operator is looked at: "GE" with a number gives 3, with "abc"
    // it throws.
    EXPECT_THROW(base::get_state("abc", 80, 90, "GE"), lib::ValueError);
    // The word none switches a threshold off only with "range". For the other operators it is read
    // as a number and throws, and only the null value means that there is no threshold.
    EXPECT_THROW(base::get_state(5, "none", none, "ge"), lib::ValueError);
    EXPECT_THROW(base::get_state(5, none, "x", "ge"), lib::ValueError);
    EXPECT_THROW(base::get_state(5, none, "~", "range"), lib::ValueError);

    // an unusable range ends the run through coe, whatever the other threshold says
    Ended e = capture([] { base::get_state(5, -1, none, "range"); });
    EXPECT_EQ(e.out, "Start 0 must not be greater than end -1\n");
    EXPECT_EQ(e.code, 3);
    e = capture([] { base::get_state(50, 10, "30:20", "range"); });
    EXPECT_EQ(e.out, "Start 30 must not be greater than end 20\n");
    EXPECT_EQ(e.code, 3);
    // crit violated first: warn is never parsed
    EXPECT_EQ(base::get_state(50, "1:2:3", 10, "range"), 2);
}
