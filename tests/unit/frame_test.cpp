/*
 * Runs the command line parser of lib::frame on lists of words and checks the values stored, the
 * exit code and the text written. Most tests go through parse(), which binds a fresh set of
 * options to a Parser, runs it and gathers stored values, captured output and stderr in a Parsed.
 * The parser ends a run by throwing lib::ExitRequest, so code stays -1 when parsing succeeds and
 * becomes 3 for usage errors, help and version alike. The tests check code first, because after a
 * refused command line the option values say little.
 */
#include "lib/frame.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "lib/base.hpp"

namespace frame = lib::frame;

namespace {

// The initial values double as the defaults: they remain when an option is not given, and the help
// test expects to find them in the text. An empty optional means not given, which differs from an
// option given with an empty value.
struct Opts {
    bool ALWAYS_OK = false, INSECURE = false, NO_PROXY = false;
    std::int64_t TIMEOUT = 8;
    std::optional<std::vector<std::string>> TEST;
    std::optional<std::string> WARN, CRIT;
    std::int64_t COUNT = 5;
    double RATIO = 0.5;
    std::vector<std::string> MATCH;
    std::string URL;
    std::optional<std::string> PASSWORD;
};

struct Parsed {
    Opts opts;
    int code = -1;  // -1: parsed without ending the run
    // Text from the capture sink of lib::base; usage errors must leave it empty.
    std::string out;
    std::string err;
};

// Takes the words by value because argv needs pointers to writable characters. Those pointers lead
// into words, so the vector must not change until parsing is over.
Parsed parse(std::vector<std::string> words, bool url_required = false) {
    Parsed p;
    std::vector<char*> argv{const_cast<char*>("prog")};
    for (auto& w : words) argv.push_back(w.data());
    // The parser is given the members of p.opts to fill, so p has to be declared before it and
    // outlive the call to parser.parse.
    frame::Parser parser("Checks a thing. See %(prog)s.", "2025010101");
    frame::add_always_ok(parser, p.opts.ALWAYS_OK);
    frame::add_insecure(parser, p.opts.INSECURE);
    frame::add_no_proxy(parser, p.opts.NO_PROXY);
    frame::add_test(parser, p.opts.TEST);
    frame::add_timeout(parser, p.opts.TIMEOUT);
    parser.option("-w,--warning", p.opts.WARN, "Warning threshold. Default: %(default)s");
    parser.option("-c,--critical", p.opts.CRIT, "Critical threshold.");
    parser.option("--count", p.opts.COUNT, "How many. Default: %(default)s");
    parser.option("--ratio", p.opts.RATIO, "Ratio. Default: %(default)s");
    parser.append("--match", p.opts.MATCH, "Pattern, repeatable.");
    parser.option("--url", p.opts.URL, "Address.", {}, {}, url_required);
    parser.option("-p,--password", p.opts.PASSWORD, "Password.");
    // Both captures have to be in place before parsing starts, since help, version and usage
    // errors are written before the exception arrives here.
    lib::base::set_capture(&p.out);
    testing::internal::CaptureStderr();
    try {
        parser.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const lib::ExitRequest& e) {
        p.code = e.code;
    }
    // Reached with and without an ExitRequest, as the handler only records the code. The captured
    // stderr must be fetched in either case, or the next CaptureStderr would find a capture still
    // running.
    p.err = testing::internal::GetCapturedStderr();
    // Detaches the sink from p.out, which belongs to this call's result; later output must not go
    // there.
    lib::base::set_capture(nullptr);
    return p;
}

// The complete stderr text of a refused command line. Comparing all of it also shows that nothing
// else, such as a secret, was printed.
std::string usage_error(const std::string& message) {
    const std::string prog = frame::prog_name();
    return "usage: " + prog + " [OPTIONS]\n" + prog + ": error: " + message + "\n";
}

}  // namespace

TEST(Frame, TypedValuesSignsAndNegativeRanges) {
    // "-10:-5" begins with a dash and is still taken as the value of -w, because a digit follows
    // the dash.
    Parsed p = parse({"--count", "+30", "--ratio", "-2.5", "-w", "-10:-5", "-c", "@-20:-1", "--timeout", "-5"});
    ASSERT_EQ(p.code, -1);
    EXPECT_EQ(p.opts.COUNT, 30);
    EXPECT_EQ(p.opts.RATIO, -2.5);
    // Comparing an optional with a plain value is false when the optional is empty, so this also
    // proves that the option was stored.
    EXPECT_EQ(p.opts.WARN, "-10:-5");
    EXPECT_EQ(p.opts.CRIT, "@-20:-1");
    EXPECT_EQ(p.opts.TIMEOUT, -5);

    p = parse({"--count=-7", "--warning=~:3"});
    ASSERT_EQ(p.code, -1);
    EXPECT_EQ(p.opts.COUNT, -7);
    EXPECT_EQ(p.opts.WARN, "~:3");
}

TEST(Frame, DefaultsSwitchesRepeatsAndLastWins) {
    Parsed p = parse({});
    ASSERT_EQ(p.code, -1);
    EXPECT_FALSE(p.opts.ALWAYS_OK);
    EXPECT_EQ(p.opts.TIMEOUT, 8);
    EXPECT_EQ(p.opts.TEST, std::nullopt);
    EXPECT_EQ(p.opts.WARN, std::nullopt);

    // Covers both ways of repeating: --match collects a and -b, while the second --count replaces
    // the first. --test is split at commas and each part trimmed, so the comma at the end yields a
    // third, empty part.
    p = parse({"--always-ok", "--insecure", "--no-proxy", "--match", "a", "--match=-b", "--count", "1", "--count",
               "2", "--test", " out.txt , err.txt ,"});
    ASSERT_EQ(p.code, -1);
    EXPECT_TRUE(p.opts.ALWAYS_OK && p.opts.INSECURE && p.opts.NO_PROXY);
    EXPECT_EQ(p.opts.MATCH, (std::vector<std::string>{"a", "-b"}));
    EXPECT_EQ(p.opts.COUNT, 2);
    EXPECT_EQ(p.opts.TEST, (std::vector<std::string>{"out.txt", "err.txt", ""}));
}

TEST(Frame, WordsThatLookLikeOptionsAreNeverValues) {
    struct Case {
        std::vector<std::string> words;
        // Also selects the branch in the loop below: a value means that parsing has to succeed and
        // store exactly this text.
        std::optional<std::string> warn;  // none: the run ends with a usage error
    };
    // A separate word starting with a dash passes as a value if it is the dash alone, holds a
    // blank, or goes on with a digit or with a dot and a digit. So "-.5" is a value and "-.x" is
    // not. Text attached to the option or given after "=" is not put to this test.
    const Case cases[] = {
        {{"-w", "-5"}, "-5"},
        {{"-w", "-.5"}, "-.5"},
        {{"-w", "-5:"}, "-5:"},
        {{"-w", "-1e3"}, "-1e3"},
        {{"-w", "- x"}, "- x"},        // holds a blank
        {{"-w", "-x y"}, "-x y"},
        {{"-w", "-"}, "-"},
        {{"-w-x"}, "-x"},              // attached to a short option
        {{"--warning=--count"}, "--count"},
        {{"--always-ok", "-w", "1"}, "1"},
        {{"-w", "-x"}, std::nullopt},
        {{"-w", "--count", "3"}, std::nullopt},
        {{"-w", "--always-ok"}, std::nullopt},
        {{"-w", "--nope"}, std::nullopt},  // unknown to this parser, but still an option
        {{"-w", "--"}, std::nullopt},
        {{"-w", "-.x"}, std::nullopt},
        {{"--warning"}, std::nullopt},
        {{"-w", "1", "-c"}, std::nullopt},
    };
    for (const Case& c : cases) {
        // Brackets around each word keep cases apart that differ only in blanks or word borders,
        // such as [-w][-x] and [-w-x].
        std::ostringstream name;
        for (auto& w : c.words) name << "[" << w << "]";
        Parsed p = parse(c.words);
        if (c.warn) {
            EXPECT_EQ(p.code, -1) << name.str();
            EXPECT_EQ(p.opts.WARN, c.warn) << name.str();
        } else {
            EXPECT_EQ(p.code, 3) << name.str();
            EXPECT_EQ(p.out, "") << name.str();
        }
    }
    // the same for repeatable and typed options
    EXPECT_EQ(parse({"--match", "-b"}).code, 3);
    // --ratio is not swallowed as the value of --count, so --count is reported as having none.
    EXPECT_EQ(parse({"--count", "--ratio", "1"}).code, 3);
    EXPECT_EQ(parse({"--test", "--timeout", "1"}).code, 3);
    // Counterparts that pass: "-b c" holds a blank and "-1.5" is a number.
    Parsed p = parse({"--match", "-b c", "--ratio", "-1.5"});
    EXPECT_EQ(p.code, -1);
    EXPECT_EQ(p.opts.MATCH, (std::vector<std::string>{"-b c"}));
    EXPECT_EQ(p.opts.RATIO, -1.5);
}

TEST(Frame, EveryParserEndIsExit3) {
    // Covers values of the wrong type, a missing value, an unknown option, a stray word and a
    // switch given a value. Each list has at least one word, which the messages below rely on.
    for (auto words : std::vector<std::vector<std::string>>{
             {"--count", "1.5"}, {"--count", "x"}, {"--ratio", "abc"}, {"--timeout"}, {"--nope"}, {"stray"},
             {"--always-ok=1"}}) {
        Parsed p = parse(words);
        EXPECT_EQ(p.code, 3) << words[0];
        EXPECT_EQ(p.out, "") << words[0];  // usage errors go to stderr only
    }
    // The same empty command line passes in the defaults test; only the required --url makes it
    // fail here.
    EXPECT_EQ(parse({}, true).code, 3);
    EXPECT_EQ(parse({"--url", "http://x"}, true).code, -1);
}

TEST(Frame, EmptyValueGivenWithEquals) {
    // "--opt=" is the empty value, never the next word, for every kind of option.
    Parsed p = parse({"--warning=", "--critical", "5", "--match=", "--match=-x", "--url=", "--test="});
    ASSERT_EQ(p.code, -1);
    EXPECT_EQ(p.opts.WARN, "");
    EXPECT_EQ(p.opts.CRIT, "5");
    EXPECT_EQ(p.opts.MATCH, (std::vector<std::string>{"", "-x"}));
    EXPECT_EQ(p.opts.URL, "");
    // An empty value still counts as one part, so the result is a list with one empty string and
    // not an empty list.
    EXPECT_EQ(p.opts.TEST, (std::vector<std::string>{""}));

    // A value given with "=" may start with "-".
    p = parse({"--warning=-w", "--url=--count"});
    ASSERT_EQ(p.code, -1);
    EXPECT_EQ(p.opts.WARN, "-w");
    EXPECT_EQ(p.opts.URL, "--count");
    // Still the default, which shows that "--count" was stored as the text of --url and not also
    // handled as an option.
    EXPECT_EQ(p.opts.COUNT, 5);

    // The word after "--opt=" is not its value: a stray word, or a number that must not be empty.
    for (auto words : std::vector<std::vector<std::string>>{
             {"--warning=", "next"}, {"--count="}, {"--count=", "3"}, {"--ratio="}, {"--timeout=", "--count", "2"},
             {"--match=", "a"}}) {
        Parsed bad = parse(words);
        // The word count tells {"--count="} from {"--count=", "3"}, which share their first word.
        EXPECT_EQ(bad.code, 3) << words[0] << " " << words.size();
    }
}

TEST(Frame, UsageErrorsShowOnlyOptionNamesOfStrayWords) {
    // The wording depends on the number of stray words: one takes the singular, two or more the
    // plural.
    const std::string stray = "The following argument was not expected: ";
    const std::string strays = "The following arguments were not expected: ";
    struct Case {
        std::vector<std::string> words;
        std::string message;
    };
    // A word starting with two dashes is cut at its first "=", so "--passw=S3cr3tPw=x" leaves
    // "--passw". With one dash the first two characters stay and any rest is masked: "-5" is kept,
    // "-5000" becomes "-5********". Every other word, except a lone dash, turns into eight stars
    // whatever its length, so even "4" and the empty word look the same as a password.
    const Case cases[] = {
        {{"--password=", "S3cr3tPw"}, stray + "********"},
        {{"--password=S3cr3tPw", "S3cr3tPw"}, stray + "********"},
        {{"--passw", "S3cr3tPw"}, strays + "--passw ********"},
        {{"--passw=S3cr3tPw"}, stray + "--passw"},
        {{"--passw=S3cr3tPw=x", "--passw="}, strays + "--passw --passw"},
        {{"-x", "S3cr3tPw", "-xS3cr3tPw", "-x=S3cr3tPw"}, strays + "-x ******** -x******** -x********"},
        {{"--", "--password=S3cr3tPw", "-pS3cr3tPw", "-p", "S3cr3tPw"},
         strays + "-- --password -p******** -p ********"},
        // number and order kept, also for words that hold nothing to hide
        {{"one", "two", "--three", "4", "", "-", "-5", "-5000"},
         strays + "******** ******** --three ******** ******** - -5 -5********"},
        {{"--count", "1", "S3cr3tPw"}, stray + "********"},
        // other errors name options only, and keep their own text
        {{"-p", "-p", "S3cr3tPw"}, "--password: 1 required PASSWORD missing"},
        {{"--password", "--passw=S3cr3tPw"}, "--password: 1 required PASSWORD missing"},
        {{"--always-ok=S3cr3tPw"}, "always-ok was given a disallowed flag override"},
        // a refused value of an option that holds no secret is shown: the message is about it
        {{"--count", "x", "S3cr3tPw"}, "argument --count: invalid int value: 'x'"},
    };
    for (const Case& c : cases) {
        std::ostringstream name;
        for (auto& w : c.words) name << "[" << w << "]";
        Parsed p = parse(c.words);
        EXPECT_EQ(p.code, 3) << name.str();
        EXPECT_EQ(p.out, "") << name.str();
        // Also settles which error wins: a bad or missing value is reported instead of the stray
        // word that follows it.
        EXPECT_EQ(p.err, usage_error(c.message)) << name.str();
    }
}

TEST(Frame, RefusedSecretValueIsMasked) {
    // An integer on purpose: a password-like text is then refused by the type check, whose message
    // quotes the value. For --count the same message shows 'x' in the clear, so the masking
    // depends on the option.
    std::int64_t secret = 0;
    std::string state = "ok";
    frame::Parser parser("d", "1");
    parser.option("--client-secret", secret, "s");
    // The fifth argument lists the allowed values. The message may name these, but not the refused
    // one.
    parser.option("--password", state, "p", {}, {"ok", "warn"});
    // The pair is copied into word and message, which gives word the writable characters argv
    // needs. Both rounds use the same parser, so the first refusal must not affect the second.
    for (auto [word, message] : std::vector<std::pair<std::string, std::string>>{
             {"--client-secret=S3cr3tPw", "argument --client-secret: invalid int value: '********'"},
             {"--password=S3cr3tPw", "argument --password: invalid choice: '********' (choose from 'ok', 'warn')"}}) {
        std::vector<char*> argv{const_cast<char*>("prog"), word.data()};
        testing::internal::CaptureStderr();
        int code = -1;
        try {
            parser.parse(static_cast<int>(argv.size()), argv.data());
        } catch (const lib::ExitRequest& e) {
            code = e.code;
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), usage_error(message)) << word;
        EXPECT_EQ(code, 3) << word;
    }
}

TEST(Frame, HelpAndVersionOnTheSink) {
    ::setenv("COLUMNS", "1000", 1);  // each help text on one line
    // COLUMNS has to be set before this call, which formats the help; wrapped lines would break
    // the searches for whole sentences below.
    Parsed p = parse({"--help"});
    ::unsetenv("COLUMNS");
    EXPECT_EQ(p.code, 3);
    const std::string prog = frame::prog_name();
    EXPECT_NE(p.out.find("Checks a thing. See " + prog + "."), std::string::npos) << p.out;
    // Shows how defaults are written in help: an empty optional as None, a switch that is off as
    // False, and numbers as in Opts, here 8, 5 and 0.5.
    for (const char* want :
         {"Network timeout in seconds. Default: 8 (seconds)", "Do not use a proxy. Default: False",
          "This option explicitly allows to perform \"insecure\" SSL connections. Default: False",
          "Warning threshold. Default: None", "How many. Default: 5", "Ratio. Default: 0.5",
          "For unit tests. Needs \"path-to-stdout-file,path-to-stderr-file,expected-retc\".",
          "--timeout TIMEOUT", "-w,--warning WARNING", "Always returns OK."})
        EXPECT_NE(p.out.find(want), std::string::npos) << want << "\n" << p.out;
    EXPECT_LT(p.out.find("--version"), p.out.find("--always-ok"));

    p = parse({"-V"});
    EXPECT_EQ(p.code, 3);
    // The version given to the Parser gets a "v" in front. ZV_AUTHOR must be a string literal,
    // since it is joined with its neighbours at compile time.
    EXPECT_EQ(p.out, prog + ": v2025010101 by " ZV_AUTHOR "\n");
}

TEST(Frame, HelpTextFormatting) {
    // Each run of blanks and line breaks shrinks to one blank and the end is trimmed, so help
    // texts may be wrapped freely in the source.
    EXPECT_EQ(frame::format_help("The message.  Default:\n  %(default)s ", "x y"), "The message. Default: x y");
    // "%%" yields a single percent sign, which a help text needs because "%" also opens the
    // placeholders.
    EXPECT_EQ(frame::format_help("100%% of %(prog)s", ""), "100% of " + frame::prog_name());
}
