/*
 * Starts real child processes and checks their output, exit code, failure message and running
 * time. shell_exec either splits the line into words, cuts it at bars and runs the stages itself,
 * or hands it whole to the interpreter when .shell or .stdin_text is set. Its result holds a
 * CommandResult or an error text, which the helpers ok and err unwrap. Some tests change or
 * inspect state of the whole process, such as the environment, open descriptors and children, so a
 * child left behind by one test can make another fail.
 */
#include "lib/shell.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "clocks.hpp"
#include "lib/error.hpp"
#include "tempdir.hpp"

namespace fs = std::filesystem;
using lib::shell::CommandResult;
using lib::shell::get_command_output;
using lib::shell::shell_exec;

namespace {

// Records a failure with the error text and returns an empty result, so that the caller's own
// comparison can still run.
CommandResult ok(const lib::Result<CommandResult>& r) {
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
    return r ? *r : CommandResult{};
}

// The counterpart of ok for runs that must fail; an unexpected success becomes "<success>" and
// shows up in the comparison.
std::string err(const lib::Result<CommandResult>& r) {
    EXPECT_FALSE(r.has_value());
    return r ? std::string("<success>") : r.error();
}

}  // namespace

TEST(SplitWords, Rules) {
    using lib::shell::detail::split_words;
    struct Case {
        std::string in;
        std::vector<std::string> words;
    };
    // Quoted and bare parts that touch form one word, and empty quotes still give a word. Inside
    // double quotes a backslash escapes only the quote and the backslash, so \c stays as it is;
    // inside single quotes it is plain text; outside quotes it takes the next character literally.
    // Nothing is expanded, and signs such as ; < & # stay ordinary text.
    const Case cases[] = {
        {"a  b\tc\r\nd", {"a", "b", "c", "d"}},
        {"'a b'\"c d\"e", {"a bc de"}},
        {"'' \"\"", {"", ""}},
        {R"("a\"b\\c\d")", {R"(a"b\c\d)"}},
        {R"('a\b')", {R"(a\b)"}},
        {R"(a\ b\'c)", {"a b'c"}},
        {"$HOME *.txt ~ #x a;b `c` <d >e &", {"$HOME", "*.txt", "~", "#x", "a;b", "`c`", "<d", ">e", "&"}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(split_words(c.in), c.words) << c.in;
    // In the last entry the backslash escapes the second quote, so the string is still open at the
    // end.
    for (const char* bad : {"'open", "\"open", "trailing\\", "\"a\\\""}) EXPECT_THROW(split_words(bad), lib::ValueError) << bad;
}

TEST(ShellExec, BannerWithNonZeroExit) {
    // A non-zero exit is not a failure of the call: the result has a value and the code is in
    // retc.
    auto r = ok(shell_exec("/bin/sh -c 'echo banner 1.2; exit 1'"));
    EXPECT_EQ(r, (CommandResult{"banner 1.2\n", "", 1}));
    // The program is found on PATH; quoted arguments reach it whole.
    EXPECT_EQ(ok(shell_exec("printf '%s:' \"a b\" c")).out, "a b:c:");
}

TEST(ShellExec, StartFailures) {
    EXPECT_EQ(err(shell_exec("zv-no-such-program --version")),
              "OS Error \"2 No such file or directory\" calling command \"zv-no-such-program --version\"");
    EXPECT_EQ(err(shell_exec("/nonexistent/prog")),
              "OS Error \"2 No such file or directory\" calling command \"/nonexistent/prog\"");
    TempDir dir;
    std::string plain = (dir.path / "plain").string();
    std::ofstream(plain) << "#!/bin/sh\n";
    // The file exists but lacks the execute bit, which gives error 13 where a missing file gives
    // 2.
    fs::permissions(plain, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(err(shell_exec(plain)), "OS Error \"13 Permission denied\" calling command \"" + plain + "\"");
    // The failing stage is shown as it stood between the bars, blank included.
    EXPECT_EQ(err(shell_exec("echo hi | zv-no-such-program")),
              "OS Error \"2 No such file or directory\" calling command \" zv-no-such-program\"");
    // Every bar cuts, also inside quotes.
    EXPECT_EQ(err(shell_exec("echo \"a|b\"")), "Value Error \"No closing quotation\" calling command \"echo \"a\"");
    // An empty stage at any place, and an empty line, must be refused; only the common part of the
    // message is checked.
    for (const char* line : {"echo a | | cat", "| cat", "echo a |", ""})
        EXPECT_TRUE(err(shell_exec(line)).find(" calling command \"") != std::string::npos) << line;
    EXPECT_EQ(err(shell_exec("pwd", {.cwd = "/nonexistent-dir"})),
              "OS Error \"2 No such file or directory\" calling command \"pwd\"");
    // The length 8 keeps the NUL and the b behind it. The comparison covers the first 32
    // characters, which is just the quoted reason with its label.
    EXPECT_EQ(err(shell_exec(std::string("echo a\0b", 8))).substr(0, 32), "Value Error \"embedded null byte\"");
}

TEST(ShellExec, InterpreterMode) {
    // The interpreter itself starts here, so a missing program is no OS error but the shell's exit
    // code 127 with a message on stderr.
    auto r = ok(shell_exec("zv-no-such-program", {.shell = true}));
    EXPECT_EQ(r.retc, 127);
    EXPECT_NE(r.err.find("zv-no-such-program"), std::string::npos);
    // The shell computes 42, tr turns the 4 into x, and the exit code of the whole line is 3.
    EXPECT_EQ(ok(shell_exec("echo $((6*7)) | tr 4 x; exit 3", {.shell = true})), (CommandResult{"x2\n", "", 3}));
    // Input selects the interpreter and reaches the command; without input it reads nothing.
    EXPECT_EQ(ok(shell_exec("cat; echo $((1+1))", {.stdin_text = "fed\n"})).out, "fed\n2\n");
    EXPECT_EQ(ok(shell_exec("cat")).out, "");
    EXPECT_EQ(ok(shell_exec("cat", {.shell = true})).out, "");
    // A command that stops reading leaves the rest of a large input dropped, not an error.
    EXPECT_EQ(ok(shell_exec("head -c 3", {.stdin_text = std::string(4 << 20, 'z')})).out, "zzz");
}

TEST(ShellExec, Pipeline) {
    // Sorted and merged, the three lines leave two different ones, a and b.
    EXPECT_EQ(ok(shell_exec("printf 'b\\na\\nb\\n' | sort | uniq -c | wc -l")).out, "2\n");
    // Only the last stage's stderr and exit code are reported.
    auto r = ok(shell_exec("/bin/sh -c 'echo early >&2; exit 5' | /bin/sh -c 'cat; echo late >&2; exit 4'"));
    // Neither "early" nor the 5 of the first stage appears.
    EXPECT_EQ(r, (CommandResult{"", "late\n", 4}));
}

// No child of this process is left, running or as a zombie.
::testing::AssertionResult no_children() {
    int status;
    // With WNOHANG the call gives 0 for a child still running and a pid for a zombie; only -1 with
    // ECHILD means that no child exists.
    const pid_t r = ::waitpid(-1, &status, WNOHANG);
    if (r < 0 && errno == ECHILD) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "child left: waitpid gave " << r;
}

TEST(ShellExec, PipelineStagesAreReaped) {
    // A child left by an earlier test would otherwise be blamed on the first case below.
    ASSERT_TRUE(no_children());
    struct Case {
        std::string cmd;
        lib::Value timeout;
        std::string outcome;  // output, or the failure message
    } cases[] = {
        {"yes | head -n 1", lib::none, "y\n"},            // ends by a broken pipe
        {"sleep 10 | echo quick", lib::none, "quick\n"},  // outlives the last stage
        {"sleep 10 | sleep 10", 0.5, "Timeout after 0.5 seconds."},
        {"sleep 10 | zv-no-such-program", lib::none,
         "OS Error \"2 No such file or directory\" calling command \" zv-no-such-program\""},
    };
    for (const auto& c : cases) {
        auto t0 = std::chrono::steady_clock::now();
        auto r = shell_exec(c.cmd, {.timeout = c.timeout});
        // One column serves both ends of a run: the output on success, the error text on failure.
        EXPECT_EQ(r ? r->out : r.error(), c.outcome) << c.cmd;
        // no stage is waited for once the last one ended or the time-out passed
        EXPECT_LT(seconds_since(t0), timed_out_within(1)) << c.cmd;
        EXPECT_TRUE(no_children()) << c.cmd;
    }
}

TEST(ShellExec, Environment) {
    ::setenv("ZV_SHELL_TEST_KEEP", "kept", 1);
    ::setenv("LC_ALL", "de_DE.UTF-8", 1);
    // Given values replace inherited ones, except LC_ALL, which reaches the child as C whether it
    // was inherited or passed in.
    lib::shell::Env env{{"ZV_SHELL_TEST_NEW", "new"}, {"ZV_SHELL_TEST_KEEP", "replaced"}, {"LC_ALL", "fr_FR"}};
    auto r = ok(shell_exec("/bin/sh -c 'echo $LC_ALL $ZV_SHELL_TEST_KEEP $ZV_SHELL_TEST_NEW'", {.env = env}));
    EXPECT_EQ(r.out, "C replaced new\n");
    EXPECT_EQ(ok(shell_exec("/bin/sh -c 'echo $LC_ALL $ZV_SHELL_TEST_KEEP'")).out, "C kept\n");
    ::unsetenv("LC_ALL");
    ::unsetenv("ZV_SHELL_TEST_KEEP");

    // A bare program name is looked up on the child's PATH.
    TempDir dir;
    {
        // The inner block closes the file before it is run: the text must be flushed, and Linux
        // refuses to execute a file that is open for writing.
        std::ofstream(dir.path / "zv-only-here") << "#!/bin/sh\necho found\n";
    }
    fs::permissions(dir.path / "zv-only-here", fs::perms::owner_all);
    EXPECT_EQ(ok(shell_exec("zv-only-here", {.env = lib::shell::Env{{"PATH", dir.path.string()}}})).out, "found\n");
    // The temporary path may contain symbolic links, so it is resolved before it is compared with
    // the directory that pwd prints.
    EXPECT_EQ(ok(shell_exec("pwd", {.cwd = dir.path.string()})).out, fs::canonical(dir.path).string() + "\n");
}

TEST(ShellExec, BothOutputsLargeAtOnce) {
    // Either order of writing would block a reader that drains one stream before the other.
    for (const char* line : {"head -c 1048576 /dev/zero | tr '\\0' o; head -c 1048576 /dev/zero | tr '\\0' e >&2",
                             "head -c 1048576 /dev/zero | tr '\\0' e >&2; head -c 1048576 /dev/zero | tr '\\0' o"}) {
        // One MiB per stream is more than a pipe normally holds. The time-out turns a deadlock
        // into a failed test.
        auto r = ok(shell_exec(line, {.shell = true, .timeout = 20}));
        EXPECT_EQ(r.out, std::string(1 << 20, 'o'));
        EXPECT_EQ(r.err, std::string(1 << 20, 'e'));
    }
}

TEST(ShellExec, OutputKeptUpToTheLimit) {
    using lib::shell::OUTPUT_LIMIT;
    // Beyond the limit the rest is dropped and the command runs to its end.
    auto r = ok(shell_exec("head -c 10000000 /dev/zero | tr '\\0' o; head -c 9000000 /dev/zero >&2; exit 4",
                           {.shell = true, .timeout = 20}));
    // The limit applies to each stream separately: 10,000,000 and 9,000,000 bytes are both cut to
    // it. Exit code 4 shows that the command was not stopped early.
    EXPECT_EQ(r.out, std::string(OUTPUT_LIMIT, 'o'));
    EXPECT_EQ(r.err, std::string(OUTPUT_LIMIT, '\0'));
    EXPECT_EQ(r.retc, 4);
    // Output of exactly the limit is kept whole.
    EXPECT_EQ(ok(shell_exec("head -c " + std::to_string(OUTPUT_LIMIT) + " /dev/zero")).out.size(), OUTPUT_LIMIT);

    // An endless flood ends at the time-out.
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(err(shell_exec("yes flood", {.timeout = 1})), "Timeout after 1 seconds.");
    EXPECT_LT(seconds_since(t0), timed_out_within(1));
}

TEST(ShellExec, UndecodableBytesRoundTrip) {
    // These bytes are not valid UTF-8. The octal escapes below spell the same ones: \377 is ff,
    // \376 is fe, \303 is c3 and \200 is 80.
    const std::string raw = "ok\xff\xfe\xc3(\x80";
    auto r = ok(shell_exec("printf 'ok\\377\\376\\303(\\200'"));
    EXPECT_EQ(r.out, raw);
    EXPECT_EQ(ok(shell_exec("cat", {.stdin_text = raw})).out, raw);
}

TEST(ShellExec, ChildGetsOnlyTheStandardStreams) {
    int leaked = ::open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
    // Below 3 it would be taken for a standard stream and the check would prove nothing.
    ASSERT_GE(leaked, 3);
    auto r = ok(shell_exec("/bin/sh -c 'ls /proc/$$/fd'"));
    ::close(leaked);
    // An inherited descriptor would add its number to this listing.
    EXPECT_EQ(r.out, "0\n1\n2\n");
}

// Death by a signal is reported as the negative signal number.
TEST(ShellExec, KilledBySignal) { EXPECT_EQ(ok(shell_exec("/bin/sh -c 'kill -9 $$'")).retc, -9); }

TEST(ShellExec, TimeOut) {
    struct Case {
        std::string cmd;
        bool shell;
        lib::Value timeout;
        std::string msg;
    };
    // The message repeats the time-out as it was given, so 1 shows without a decimal point and 0.5
    // with one.
    const Case cases[] = {
        {"sleep 10", false, 1, "Timeout after 1 seconds."},
        {"sleep 10", false, 0.5, "Timeout after 0.5 seconds."},
        {"sleep 10; echo never", true, 1, "Timeout after 1 seconds."},
        // The shell's child is in its process group and goes with it.
        {"echo a | sleep 10", false, 1, "Timeout after 1 seconds."},
        // A grandchild in a session of its own keeps the pipes open; the run still ends.
        {"setsid sleep 20 & sleep 10", true, 1, "Timeout after 1 seconds."},
        {"/bin/sh -c 'setsid sleep 20 & exec sleep 10'", false, 1, "Timeout after 1 seconds."},
    };
    for (const auto& c : cases) {
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(err(shell_exec(c.cmd, {.shell = c.shell, .timeout = c.timeout})), c.msg) << c.cmd;
        // Only the upper bound is checked: the run must not last as long as the sleeping
        // processes.
        EXPECT_LT(seconds_since(t0), timed_out_within(c.timeout.as_float())) << c.cmd;
    }
    auto r = ok(shell_exec("/bin/sh -c 'sleep 0.2; echo done'", {.timeout = 5}));
    EXPECT_EQ(r.out, "done\n");
    // A huge time-out must not overflow into one that has already passed, while a negative one
    // ends the run at once.
    EXPECT_EQ(ok(shell_exec("echo x", {.timeout = 1e300})).out, "x\n");
    EXPECT_EQ(err(shell_exec("echo x", {.timeout = -1})), "Timeout after -1 seconds.");
    // A time-out of the wrong type is thrown as TypeError, not returned in the result.
    EXPECT_THROW((void)shell_exec("true", {.timeout = "5"}), lib::TypeError);
}

TEST(ShellExec, ExecWordsKeepsEachWordWhole) {
    // No splitting and no cutting at bars takes place: the last word arrives as $1, with x as $0.
    // The second argument is the text that error messages show in place of the words.
    auto r = ok(lib::shell::exec_words({"/bin/sh", "-c", "printf '%s' \"$1\"", "x", "a b|'c\"d"}, "udevadm"));
    EXPECT_EQ(r.out, "a b|'c\"d");
    EXPECT_EQ(err(lib::shell::exec_words({"/zv/missing"}, "shown")),
              "OS Error \"2 No such file or directory\" calling command \"shown\"");
}

TEST(GetCommandOutput, Cases) {
    // A start failure gives empty text, so callers cannot tell it from a command without output.
    EXPECT_EQ(get_command_output("zv-no-such-program"), "");
    EXPECT_EQ(get_command_output("printf '  out \\n'"), "out");
    // Stdout is empty, so stderr is taken, trimmed; the exit code 2 plays no part.
    EXPECT_EQ(get_command_output("/bin/sh -c 'echo \" err \" >&2; exit 2'"), "err");
    // White space alone is output: stderr is not taken then.
    EXPECT_EQ(get_command_output("/bin/sh -c 'echo \"   \"; echo err >&2'"), "");
    // The first group is returned, trimmed: it captures "2.6.3 " with the blank.
    EXPECT_EQ(get_command_output("echo 'OpenVPN 2.6.3 x86_64'", R"(OpenVPN\s+([\d.]+ ))"), "2.6.3");
    // No match, a pattern without a group, a group that took no part and a malformed pattern all
    // give empty text.
    EXPECT_EQ(get_command_output("echo abc", "(x)"), "");
    EXPECT_EQ(get_command_output("echo abc", "b"), "");
    EXPECT_EQ(get_command_output("echo abc", "(x)?b"), "");
    EXPECT_EQ(get_command_output("echo abc", "(unclosed"), "");
}
