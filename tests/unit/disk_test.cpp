/*
 * Runs the disk helpers against real files in temporary directories and compares both results and
 * complete error messages. Tests plant bytes with put, call the function under test, then unpack
 * its Result through ok or err, or check the disk with raw, which bypasses the library's own
 * reading. CSV parsing is checked against a JSON corpus and by feeding the same bytes to CsvReader
 * as text and through a descriptor. Block device tests swap the system paths and the udevadm tool
 * for a fake tree passed in as BlockRoots. Corpus paths are relative, so the working directory
 * must be tests/unit, and tests that change the working directory, environment or umask must put
 * them back.
 */
#include "lib/disk.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tempdir.hpp"
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "lib/error.hpp"
#include "lib/regex.hpp"

namespace fs = std::filesystem;
using namespace lib::disk;

namespace {


// Creates the parent folders first, so a test can plant "sub/deep/d.TXT" in one call. An existing
// file is replaced, and binary mode keeps "\r\n" and invalid UTF-8 exactly as given.
void put(const std::string& path, std::string_view bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Reads without newline translation or decoding. A file that cannot be opened also gives "", so a
// test that expects an empty file has to check its existence separately.
std::string raw(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

// Unpacks a result that should have failed. EXPECT does not stop the test, so on an unwanted
// success the placeholder is returned, which then also fails the caller's comparison with the
// expected message.
template <class T>
std::string err(const lib::Result<T>& r) {
    EXPECT_FALSE(r.has_value());
    return r ? std::string("<success>") : r.error();
}

// Unpacks a result that should have succeeded. On failure it records the error text and returns
// T{}, so T must be default constructible. The argument is taken by value and moved from, which is
// why a named result has to be passed with std::move.
template <class T>
T ok(lib::Result<T> r) {
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
    return r ? std::move(*r) : T{};
}

}  // namespace

TEST(ReadFile, ContentAndLineEnds) {
    TempDir d;
    put(d / "empty", "");
    // Covers the three line end forms: "\r\n" becomes one "\n", while a lone "\r" counts as a line
    // end of its own. "\n\r\r" is therefore three line ends, not a pair plus one.
    put(d / "ends", "a\r\nb\rc\n\r\rd");
    put(d / "utf8", "gr\xc3\xbc\xc3\x9f \xf0\x9f\x98\x80\n");
    EXPECT_EQ(ok(read_file(d / "empty")), "");
    EXPECT_EQ(ok(read_file(d / "ends")), "a\nb\nc\n\n\nd");
    EXPECT_EQ(ok(read_file(d / "utf8")), "gr\xc3\xbc\xc3\x9f \xf0\x9f\x98\x80\n");
}

TEST(ReadFile, Failures) {
    TempDir d;
    put(d / "file", "x");
    // Pairs of path and system error text. "file/below" uses a plain file as if it were a folder,
    // which the system reports differently from a missing name.
    const std::pair<std::string, std::string> io_cases[] = {
        {d.path.string(), "Is a directory"},
        {d / "missing", "No such file or directory"},
        {d / "file/below", "Not a directory"},
    };
    for (const auto& [path, desc] : io_cases)
        EXPECT_EQ(err(read_file(path)), "I/O error \"" + desc + "\" while opening or reading " + path);
    // Invalid, overlong, surrogate and out-of-range sequences are all undecodable.
    for (std::string bad : {"ok\xff", "\xc0\x80", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x82"}) {
        // "\xc0\x80" is an overlong NUL, "\xed\xa0\x80" is the surrogate U+D800,
        // "\xf4\x90\x80\x80" would be U+110000, one past the last code point, and "\xe2\x82" is a
        // three-byte sequence cut short at the end of the file.
        put(d / "bad", bad);
        EXPECT_EQ(err(read_file(d / "bad")), "Unknown error opening or reading " + (d / "bad"));
    }
}

TEST(WriteFile, ModesAndContent) {
    TempDir d;
    put(d / "f", "old\n");
    ASSERT_TRUE(write_file(d / "f", "new\n"));
    EXPECT_EQ(raw(d / "f"), "new\n");
    // The third argument selects appending; without it the previous content is replaced, as the
    // call before shows.
    ASSERT_TRUE(write_file(d / "f", "more\n", true));
    EXPECT_EQ(raw(d / "f"), "new\nmore\n");
    // Both modes create a file that does not exist yet.
    ASSERT_TRUE(write_file(d / "created-w", "x"));
    ASSERT_TRUE(write_file(d / "created-a", "y", true));
    EXPECT_EQ(raw(d / "created-w") + raw(d / "created-a"), "xy");
    ASSERT_TRUE(write_file(d / "f", ""));
    // Writing empty text truncates the file but does not remove it. The existence check is needed
    // because raw gives "" for a missing file too.
    EXPECT_TRUE(fs::exists(d / "f"));
    EXPECT_EQ(raw(d / "f"), "");
}

TEST(WriteFile, Failures) {
    TempDir d;
    // Content that is no text, or text that cannot be encoded, fails after the file was opened.
    for (const lib::Value& content : {lib::Value(42), lib::Value(std::string("carried \xff byte"))}) {
        // Planted again before each attempt, since the failing write in replace mode empties the
        // file.
        put(d / "f", "old");
        EXPECT_EQ(err(write_file(d / "f", content)), "Unknown error writing " + (d / "f") + ", or content is not a string");
        // Opening in replace mode truncates before the content is examined, so the old text is
        // lost even though nothing is written. In append mode, below, the same failure leaves
        // "old" in place.
        EXPECT_EQ(raw(d / "f"), "");
        put(d / "f", "old");
        EXPECT_FALSE(write_file(d / "f", content, true));
        EXPECT_EQ(raw(d / "f"), "old");
    }
    // The first two cases fail on opening. /dev/full can be opened and refuses the data itself, so
    // it covers an error that appears only once bytes are written out.
    const std::pair<std::string, std::string> io_cases[] = {
        {d / "no-dir/f", "No such file or directory"},
        {d.path.string(), "Is a directory"},
        {"/dev/full", "No space left on device"},
    };
    for (const auto& [path, desc] : io_cases)
        EXPECT_EQ(err(write_file(path, "data")), "I/O error \"" + desc + "\" while writing " + path);
}

TEST(RmFile, Cases) {
    TempDir d;
    put(d / "f", "x");
    EXPECT_TRUE(rm_file(d / "f"));
    EXPECT_FALSE(fs::exists(d / "f"));
    // A second removal is an error, not a silent success, so callers must expect a failure for a
    // file that is already gone.
    EXPECT_EQ(err(rm_file(d / "f")), "OS error \"No such file or directory\" while deleting " + (d / "f"));
    EXPECT_EQ(err(rm_file(d.path.string())), "OS error \"Is a directory\" while deleting " + d.path.string());
    EXPECT_TRUE(fs::is_directory(d.path));
}

TEST(FileExists, Cases) {
    TempDir d;
    put(d / "empty", "");
    put(d / "full", "x");
    // The first argument is the target. Nothing is created at "missing", so this link dangles,
    // while the next one leads to a file with content.
    fs::create_symlink(d / "missing", d / "dangling");
    fs::create_symlink(d / "full", d / "link");
    // Expected answers for one path: plain is for the call with the path alone, allow_empty for
    // the call with true as second argument.
    struct Case {
        std::string path;
        bool plain, allow_empty;
    };
    // The two answers differ just for the empty file. Links are followed, so "dangling" counts as
    // absent in both forms although the link itself exists, and "link" takes the answer of "full".
    const Case cases[] = {
        {d / "empty", false, true}, {d / "full", true, true},     {d / "missing", false, false},
        {d / "dangling", false, false}, {d / "link", true, true}, {d / "full/below", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(file_exists(c.path), c.plain) << c.path;
        EXPECT_EQ(file_exists(c.path, true), c.allow_empty) << c.path;
    }
    // With empty files allowed, a directory counts as existing too, so a true result does not
    // prove that the path can be read as a file.
    EXPECT_TRUE(file_exists(d.path.string(), true));
}

TEST(GrepFile, Cases) {
    TempDir d;
    put(d / "f", "name: alpha\r\nversion = 1.2.3\nend\n");
    // The result is the text of the first group, not of the whole match.
    EXPECT_EQ(ok(grep_file(d / "f", R"(version = ([\d.]+))")), std::optional<std::string>("1.2.3"));
    // The pattern matches at "alpha" but its optional group takes no part, which gives a success
    // holding nullopt. That differs from a pattern that does not match, which throws.
    EXPECT_EQ(ok(grep_file(d / "f", "(x)?alpha")), std::nullopt);
    // Anchors refer to the whole text, "." stops at a line end, line ends were read as "\n".
    EXPECT_EQ(ok(grep_file(d / "f", "^name: (.*)")), std::optional<std::string>("alpha"));
    EXPECT_EQ(ok(grep_file(d / "f", R"((\w+)\n$)")), std::optional<std::string>("end"));
    // "version" starts the second line, not the text, so "^version" finds nothing. No match and,
    // two lines below, a match without any group both throw lib::Error; a pattern that cannot be
    // compiled throws RegexError.
    EXPECT_THROW(grep_file(d / "f", "^version(.*)"), lib::Error);
    EXPECT_THROW(grep_file(d / "f", "missing(.*)"), lib::Error);
    EXPECT_THROW(grep_file(d / "f", "alpha"), lib::Error);
    EXPECT_THROW(grep_file(d / "f", "(unclosed"), lib::txt::RegexError);
    // File trouble comes back in the Result while pattern trouble is thrown, so a caller has to
    // handle both channels.
    EXPECT_EQ(err(grep_file(d / "nope", "(x)")),
              "I/O error \"No such file or directory\" while opening or reading " + (d / "nope"));
}

TEST(WalkDirectory, OrderFiltersAndForms) {
    TempDir d;
    // The walk starts one level below the temporary directory, so d / "missing" can later serve as
    // an absent start folder.
    const std::string top = d / "top";
    for (const char* f : {"a.txt", "B.LOG", "sub/c.txt", "sub/deep/d.TXT", "sub2/e.txt"}) put(top + "/" + f, "x");
    // A link to a directory is neither listed nor entered, so "link-to-sub" is absent from the
    // expected list and sub/c.txt appears once. The dangling link on the next line is listed like
    // a file.
    fs::create_directory_symlink(top + "/sub", top + "/link-to-sub");
    fs::create_symlink(top + "/missing", top + "/dangling");

    // Works on a copy because the order of entries within one folder is up to the file system,
    // while the original order of all is still needed for the position checks below.
    auto sorted = [](std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    auto all = walk_directory(top);
    EXPECT_EQ(sorted(all), (std::vector<std::string>{"B.LOG", "a.txt", "dangling", "sub/c.txt", "sub/deep/d.TXT",
                                                       "sub2/e.txt"}));
    // Top-down and depth first: the top's files, then each subdirectory with its whole subtree.
    auto pos = [&](const std::string& f) { return std::find(all.begin(), all.end(), f) - all.begin(); };
    for (const char* f : {"a.txt", "B.LOG", "dangling"}) EXPECT_LT(pos(f), pos("sub/c.txt"));
    EXPECT_LT(pos("sub/c.txt"), pos("sub/deep/d.TXT"));
    // The two files of "sub" must be neighbours: sub2/e.txt may come before or after them, but not
    // between, or the walk would not finish one subtree before starting the next.
    EXPECT_EQ(std::abs(pos("sub/c.txt") - pos("sub/deep/d.TXT")), 1);

    // A trailing slash on the start folder must not change the relative names, for example by
    // cutting one character too many from the path.
    EXPECT_EQ(walk_directory(top + "/"), all);
    auto full = walk_directory(top, "", "", false);
    // ASSERT rather than EXPECT, because the loop below indexes both vectors with the size of one
    // of them.
    ASSERT_EQ(full.size(), all.size());
    for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(full[i], top + "/" + all[i]);

    struct Case {
        std::string exclude, include;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"", R"(\.txt)", {}},  // must match from the start of the full path
        {"", R"(.*\.txt$)", {"a.txt", "sub/c.txt", "sub/deep/d.TXT", "sub2/e.txt"}},
        {".*/SUB/", R"(.*\.txt$)", {"a.txt", "sub2/e.txt"}},
        {".*/a\\.txt$", ".*\\.txt$", {"sub/c.txt", "sub/deep/d.TXT", "sub2/e.txt"}},  // both match: left out
        {".*\\.(txt|log)$", "", {"dangling"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sorted(walk_directory(top, c.exclude, c.include)), c.expected) << c.exclude << " / " << c.include;

    // A start folder that is missing, or is a plain file, gives an empty list without an error. A
    // bad pattern throws instead, whether it is the exclude or the include one.
    EXPECT_TRUE(walk_directory(d / "missing").empty());
    EXPECT_TRUE(walk_directory(top + "/a.txt").empty());
    EXPECT_THROW(walk_directory(top, "(bad"), lib::txt::RegexError);
    EXPECT_THROW(walk_directory(top, "", "[bad"), lib::txt::RegexError);
}

TEST(GetCwd, IsTheWorkingDirectory) { EXPECT_EQ(get_cwd(), fs::current_path().string()); }

TEST(GetTmpdir, Lookup) {
    TempDir d;
    fs::create_directory(d / "rel");
    put(d / "plainfile", "x");
    // The working directory and the environment belong to the whole process, so both are saved
    // here and put back before the test ends.
    const auto saved_cwd = fs::current_path();
    std::vector<std::pair<const char*, std::optional<std::string>>> saved;
    // The optional keeps a variable that was unset apart from one set to "". The value is copied
    // into a string because the pointer from getenv may become invalid once setenv runs.
    for (const char* v : {"TMPDIR", "TEMP", "TMP"}) {
        const char* cur = std::getenv(v);
        saved.emplace_back(v, cur ? std::optional<std::string>(cur) : std::nullopt);
    }
    // A null pointer removes the variable, while "" sets it to an empty value; the cases below
    // need the two to be distinct.
    auto set = [](const char* tmpdir, const char* temp, const char* tmp) {
        auto one = [](const char* name, const char* value) {
            value ? ::setenv(name, value, 1) : ::unsetenv(name);
        };
        one("TMPDIR", tmpdir);
        one("TEMP", temp);
        one("TMP", tmp);
    };
    fs::current_path(d.path);
    // Read back after the change instead of using d.path, since the system reports the directory
    // with symbolic links resolved and the expected paths must be spelled the same way.
    const std::string here = fs::current_path().string();
    struct Case {
        const char *tmpdir, *temp, *tmp;
        std::string expected;
    };
    // Variables are tried in the order TMPDIR, TEMP, TMP, and an empty value, a missing folder or
    // a plain file is passed over. In the fourth case TMPDIR does not exist and TEMP is a file, so
    // "rel" from TMP wins. Answers are absolute and normalised: "./rel/../rel//" becomes here +
    // "/rel". The last case expects /tmp when no variable helps.
    const Case cases[] = {
        {"rel/", nullptr, nullptr, here + "/rel"},
        {"./rel/../rel//", nullptr, nullptr, here + "/rel"},
        {"", "rel", nullptr, here + "/rel"},
        {"/nonexistent-zv", "plainfile", "rel", here + "/rel"},
        {"/nonexistent-zv", nullptr, nullptr, "/tmp"},
    };
    for (const auto& c : cases) {
        set(c.tmpdir, c.temp, c.tmp);
        EXPECT_EQ(detail::lookup_tmpdir(), c.expected) << (c.tmpdir ? c.tmpdir : "-");
    }
    // The probe leaves nothing behind.
    EXPECT_TRUE(fs::is_empty(d / "rel"));
    fs::current_path(saved_cwd);
    // Restores the environment before get_tmpdir is called, so the calls below run with the
    // settings the process started with.
    for (const auto& [name, value] : saved) value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
    EXPECT_EQ(get_tmpdir(), get_tmpdir());
    EXPECT_FALSE(get_tmpdir().ends_with('/'));
}

TEST(PrivateTmpdir, MadeWithMode0700AndReused) {
    TempDir d;
    // Mode 1777, as /tmp usually has: anyone may create entries, but the sticky bit limits who may
    // remove them.
    fs::permissions(d.path, fs::perms::all | fs::perms::sticky_bit);
    // The folder name carries the effective user id, so different users sharing one temporary
    // directory get different folders.
    const std::string own = d / ("zarnivelt-checkvane-" + std::to_string(::geteuid()));
    // a restrictive umask does not leave a folder its owner cannot use
    const mode_t saved = ::umask(0777);
    // With umask 0777 a plain mkdir would produce mode 0000, so reaching 0700 takes more than
    // passing that mode to mkdir. The outcome is kept and checked after the umask is restored, so
    // later files are not created without permissions.
    auto made = detail::private_tmpdir_in(d.path.string());
    ::umask(saved);
    EXPECT_EQ(ok(std::move(made)), own);
    struct stat st;
    // lstat describes the entry itself, so a symbolic link to a folder would fail the directory
    // check instead of passing through its target.
    ASSERT_EQ(::lstat(own.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask 07777 includes the setuid, setgid and sticky bits, so the folder must have exactly
    // 0700 and no special bits.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    put(own + "/kept", "x");
    // A trailing slash on the parent must not show up as a double slash in the answer. The file
    // planted just before has to survive, which proves the folder is reused and not made afresh.
    EXPECT_EQ(ok(detail::private_tmpdir_in(d.path.string() + "/")), own);
    EXPECT_EQ(raw(own + "/kept"), "x");
    // not writable by others is enough: a folder the user opened for reading is still used
    fs::permissions(own, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                             fs::perms::others_exec);
    // The mode is now 0755, so reuse depends on the write bits of group and others and not on an
    // exact 0700.
    EXPECT_EQ(ok(detail::private_tmpdir_in(d.path.string())), own);
}

TEST(PrivateTmpdir, RefusesWhatItCannotTrust) {
    const uid_t me = ::geteuid();
    const std::string uid = std::to_string(me);
    struct Case {
        const char* what;
        // Puts an unsuitable entry at own before the call; dir is the temporary directory, for
        // entries that need a second path. A plain function pointer works because the lambdas
        // capture nothing.
        void (*plant)(const std::string& own, const std::string& dir);
        std::string described;  // kind, owner and mode as the failure names them
    };
    // chmod follows mkdir because the umask could remove the very bits a case is about. Both links
    // are described as links with mode 0777, which Linux reports for the link itself, so a link is
    // refused even when its target is a 0700 folder of the same user.
    const Case cases[] = {
        {"open mode",
         [](const std::string& own, const std::string&) { ::mkdir(own.c_str(), 0700), ::chmod(own.c_str(), 0777); },
         "directory, owner uid " + uid + ", mode 0777"},
        {"group writable",
         [](const std::string& own, const std::string&) { ::mkdir(own.c_str(), 0700), ::chmod(own.c_str(), 0770); },
         "directory, owner uid " + uid + ", mode 0770"},
        {"link to a good folder",
         [](const std::string& own, const std::string& dir) {
             ::mkdir((dir + "/elsewhere").c_str(), 0700);
             (void)::symlink((dir + "/elsewhere").c_str(), own.c_str());
         },
         "symbolic link, owner uid " + uid + ", mode 0777"},
        {"dangling link",
         [](const std::string& own, const std::string& dir) { (void)::symlink((dir + "/none").c_str(), own.c_str()); },
         "symbolic link, owner uid " + uid + ", mode 0777"},
        {"file", [](const std::string& own, const std::string&) { put(own, ""), ::chmod(own.c_str(), 0600); },
         "file, owner uid " + uid + ", mode 0600"},
    };
    for (const auto& c : cases) {
        // A new directory for each case, since the planted entries share one name and would
        // collide.
        TempDir d;
        const std::string own = d / ("zarnivelt-checkvane-" + uid);
        c.plant(own, d.path.string());
        EXPECT_EQ(err(detail::private_tmpdir_in(d.path.string())), "Cannot use the folder " + own + " (" + c.described +
                                                                       "): it must be a directory that only uid " +
                                                                       uid + " can write. Remove it and run again.")
            << c.what;
        // nothing is created through the link or changed on what was there
        EXPECT_FALSE(fs::exists(d / "none")) << c.what;
        // A refusal must not repair the mode: 0777 & 022 leaves 022 and 0770 & 022 leaves 020, so
        // a result of 0 would mean the folder had been changed.
        if (c.described.starts_with("directory")) {
            struct stat st;
            ASSERT_EQ(::stat(own.c_str(), &st), 0);
            EXPECT_NE(st.st_mode & 022, 0u) << c.what;
        }
    }
}

TEST(PrivateTmpdir, RefusesAFolderOfAnotherUser) {
    // Changing a folder's owner to another user needs root, so without it the case is skipped and
    // not reported as a failure.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
    TempDir d;
    const std::string own = d / "zarnivelt-checkvane-0";
    ASSERT_EQ(::mkdir(own.c_str(), 0700), 0);
    // The mode stays 0700, which would be accepted for the user's own folder, so the foreign owner
    // is the sole reason for the refusal.
    ASSERT_EQ(::chown(own.c_str(), 65534, 65534), 0);
    EXPECT_EQ(err(detail::private_tmpdir_in(d.path.string())),
              "Cannot use the folder " + own +
                  " (directory, owner uid 65534, mode 0700): it must be a directory that only uid 0 can write. "
                  "Remove it and run again.");
}

TEST(PrivateTmpdir, ReportsATemporaryDirectoryItCannotCreateIn) {
    EXPECT_EQ(err(detail::private_tmpdir_in("/nonexistent-zv")),
              "Cannot create the folder /nonexistent-zv/zarnivelt-checkvane-" + std::to_string(::geteuid()) +
                  ": No such file or directory");
}

namespace {

// Turns a CSV result into the form the corpus uses. Maps become arrays of [key, value] pairs
// because a JSON object would sort its keys and hide a wrong column order. Whatever is not none,
// text or a list is treated as a map, so values of other kinds must not be passed in.
nlohmann::json to_json(const lib::Value& v) {
    if (v.is_none()) return nullptr;
    if (v.is_text()) return v.as_text();
    nlohmann::json out = nlohmann::json::array();
    if (v.is_list())
        for (const auto& item : v.as_list()) out.push_back(to_json(item));
    else
        for (const auto& [k, item] : v.as_map()) out.push_back(nlohmann::json::array({k, to_json(item)}));
    return out;
}

}  // namespace

// Expectations made by python3's csv module (data/csv/make_corpus.py).
TEST(ReadCsv, AgreesWithReferenceCorpus) {
    std::ifstream f("data/csv/expected.json");
    ASSERT_TRUE(f) << "run from tests/unit";
    auto cases = nlohmann::json::parse(f);
    // Guards against a corpus that parses but is nearly empty, with which the loop would pass
    // without testing much.
    ASSERT_GT(cases.size(), 100u);
    for (const auto& c : cases) {
        // A JSON null stays nullopt and a JSON "" becomes an empty string; these are two different
        // newline modes, so they must not be merged.
        std::optional<std::string> newline;
        if (!c["newline"].is_null()) newline = c["newline"].get<std::string>();
        auto r = read_csv(c["file"], c["delimiter"].get<std::string>(), c["quotechar"].get<std::string>(), newline,
                          c["as_dict"], c["skip_empty_rows"]);
        std::string label = c["file"].get<std::string>() + " newline=" + c["newline"].dump() +
                            " as_dict=" + c["as_dict"].dump() + " skip=" + c["skip_empty_rows"].dump();
        if (c["ok"]) {
            // Stops the test here because the next line dereferences r, which must hold a value.
            ASSERT_TRUE(r) << label << ": " << r.error();
            EXPECT_EQ(to_json(lib::Value(*r)), c["value"]) << label;
        } else {
            ASSERT_FALSE(r) << label;
            EXPECT_EQ(r.error(), c["message"].get<std::string>()) << label;
        }
    }
}

TEST(ReadCsv, Failures) {
    TempDir d;
    put(d / "f.csv", "a,b\n");
    const std::string unknown = "Unknown error opening or reading " + (d / "f.csv");
    // Delimiter and quote must each be exactly one character, so ";;", "" and "''" are refused, as
    // is a newline mode of two line feeds. These faults share the generic message for unreadable
    // files.
    EXPECT_EQ(err(read_csv(d / "f.csv", ";;")), unknown);
    EXPECT_EQ(err(read_csv(d / "f.csv", "")), unknown);
    EXPECT_EQ(err(read_csv(d / "f.csv", ",", "''")), unknown);
    EXPECT_EQ(err(read_csv(d / "f.csv", ",", "\"", std::string("\n\n"))), unknown);
    // The delimiter is one character in two bytes, so the limit counts code points. The row does
    // not contain it, which leaves "a,b" as a single cell.
    EXPECT_EQ(ok(read_csv(d / "f.csv", "\xc2\xa7")), (lib::List{lib::List{"a,b"}}));
    put(d / "bad.csv", "a,\xff\n");
    EXPECT_EQ(err(read_csv(d / "bad.csv")), "Unknown error opening or reading " + (d / "bad.csv"));
    EXPECT_EQ(err(read_csv(d / "missing.csv")),
              "I/O error \"No such file or directory\" while opening or reading " + (d / "missing.csv"));
    // A missing file is reported as such even with a bad newline mode.
    EXPECT_EQ(err(read_csv(d / "missing.csv", ",", "\"", std::string("x"))),
              "I/O error \"No such file or directory\" while opening or reading " + (d / "missing.csv"));

    // The longest cell has 131072 characters (code points, not bytes).
    std::string cell(131072, 'x');
    // A cell of exactly 131072 characters is still accepted; the limit is inclusive.
    put(d / "limit.csv", "h\n" + cell + "\n");
    EXPECT_TRUE(read_csv(d / "limit.csv"));
    put(d / "limit.csv", "h\n\"" + cell + "\xc3\xa4\"\n");
    EXPECT_EQ(err(read_csv(d / "limit.csv")),
              "CSV error in file " + (d / "limit.csv") + ", line 2: field larger than field limit (131072)");
}

namespace {

// Outcome of reading to the end or to the first fault. Comparing whole values checks that two
// readers gave the same records and also stopped in the same way.
struct Reading {
    std::vector<std::vector<std::string>> records;
    std::string fault;  // its message, or empty
    bool operator==(const Reading&) const = default;
};

// Drains a reader. next has three outcomes: an error ends the reading with its message, false
// means the input is used up, and true means rec holds a record. The message is built with the
// fixed name "f", so readings of different sources can be compared.
Reading read_records(CsvReader& reader) {
    Reading out;
    std::vector<std::string> rec;
    for (;;) {
        auto more = reader.next(rec);
        if (!more) {
            out.fault = more.error().message("f");
            return out;
        }
        if (!*more) return out;
        out.records.push_back(rec);
    }
}

Reading read_descriptor(const std::string& path, char32_t delim, char32_t quote,
                        const std::optional<std::string>& newline) {
    // Opened and closed here, and the close has to wait until read_records is done, because the
    // reader fetches its data from the descriptor.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << path;
    CsvReader reader(fd, delim, quote, newline);
    Reading out = read_records(reader);
    ::close(fd);
    return out;
}

}  // namespace

// A descriptor is read in blocks; records must not depend on where a block ends.
TEST(CsvReader, DescriptorReadsAsText) {
    TempDir d;
    // "\r\n" across the first block boundary and a two-byte character across the second:
    // a line cut at either would give an extra record or a decoding fault.
    std::string big = std::string(65535, 'x') + "\r\n" + std::string(65534, 'y') + "\xc3\xa9\nz";
    // Pins the layout against 65536-byte blocks: "\r" is byte 65535, the last of the first block,
    // and "\n" opens the second. The 65534 letters then run from 65537 to 131070, so the
    // character's first byte ends the second block and its other byte starts the third.
    ASSERT_EQ(big.substr(65535, 2), "\r\n");
    ASSERT_EQ(big.substr(131071, 2), "\xc3\xa9");
    put(d / "blocks.csv", big);
    std::vector<std::string> files{d / "blocks.csv"};
    for (const auto& e : fs::directory_iterator("data/csv"))
        if (e.path().extension() == ".csv") files.push_back(e.path().string());
    // Fails when the corpus folder contributes too few files, so the comparison cannot pass on the
    // planted file alone.
    ASSERT_GT(files.size(), 10u);

    // nullopt and "" are separate modes here as well, and each file is read in each of the five.
    const std::optional<std::string> newlines[] = {std::nullopt, "", "\n", "\r", "\r\n"};
    for (const auto& file : files) {
        // One corpus file uses the section sign and the apostrophe in place of comma and double
        // quote.
        bool other = file.ends_with("other_dialect.csv");
        char32_t delim = other ? U'\u00a7' : U',', quote = other ? U'\'' : U'"';
        std::string text = raw(file);
        for (const auto& newline : newlines) {
            SCOPED_TRACE(file + " newline=" + (newline ? "'" + *newline + "'" : "none"));
            // Reading the same bytes as text supplies the expected outcome, so files with faults
            // can take part without a list of their messages.
            CsvReader from_text(text, delim, quote, newline);
            Reading want = read_records(from_text);
            EXPECT_EQ(read_descriptor(file, delim, quote, newline), want);
        }
    }
    // The comparison above would also pass if both ways were wrong alike, so the block file is
    // checked once against written-out records. The final "z" has no line end and still forms a
    // record.
    CsvReader reader(big, ',', '"', std::nullopt);
    Reading blocks = read_records(reader);
    EXPECT_EQ(blocks.fault, "");
    EXPECT_EQ(blocks.records, (std::vector<std::vector<std::string>>{
                                  {std::string(65535, 'x')}, {std::string(65534, 'y') + "\xc3\xa9"}, {"z"}}));
}

TEST(CsvReader, RecordsComeBeforeTheFaultOfALaterLine) {
    struct Case {
        std::string text;
        std::vector<std::vector<std::string>> before;
        std::string fault;
        std::int64_t line;
    } cases[] = {
        {"a,b\nc,\"d\ne\"\nk\xe4se\n", {{"a", "b"}, {"c", "d\ne"}},
         "Unknown error opening or reading f:\n'utf-8' codec can't decode byte 0xe4 in line 4: invalid utf-8", 4},
        // the whole line is checked before any of it is parsed
        {"a\nb\rc\xff\n", {{"a"}},
         "Unknown error opening or reading f:\n'utf-8' codec can't decode byte 0xff in line 2: invalid utf-8", 2},
        {"a\nb\rc\n", {{"a"}},
         "CSV error in file f, line 2: new-line character seen in unquoted field - do you need to open the file in "
         "universal-newline mode?", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // In the "\n" mode a lone "\r" does not end a line, so "b\rc" stays one line. With a bad
        // byte in it the decoding fault is reported; without one, the third case, the "\r" itself
        // becomes the CSV fault.
        CsvReader reader(c.text, ',', '"', std::string("\n"));
        std::vector<std::string> rec;
        for (const auto& want : c.before) {
            auto more = reader.next(rec);
            // Stops on an error or an early end, since rec would then not hold the record that is
            // compared next.
            ASSERT_TRUE(more && *more);
            EXPECT_EQ(rec, want);
        }
        auto more = reader.next(rec);
        ASSERT_FALSE(more);
        EXPECT_EQ(more.error().message("f"), c.fault);
        EXPECT_EQ(more.error().line, c.line);
    }

    // A read error of the descriptor is reported as such.
    TempDir d;
    // A directory can be opened for reading, but read on it fails, so the error arises inside the
    // reader and not at open.
    int fd = ::open(d.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    CsvReader reader(fd, ',', '"', std::nullopt);
    EXPECT_EQ(reader.read_all("f", [](auto&) {}).error(), "I/O error \"Is a directory\" while opening or reading f");
    ::close(fd);
}

TEST(ReadEnv, Assignments) {
    TempDir d;
    // Mixes lines that count with lines to be dropped: comments, blanks and lines without "=".
    // PLAIN appears twice, so that the later value must win.
    put(d / "env",
        "# comment=x\n"
        "\n"
        "  PLAIN=value  \n"
        "export QUOTED='two words'\n"
        "DQ=\"dq\"\r\n"
        "SPACED = around\n"
        "CUT=a=b=c\n"
        "PLAIN=later\n"
        "ONLYNAME\n"
        "[ -f /etc/x ] && . /etc/x\n"
        "REF=$HOME\\n\\\n"
        "MIXED=it's \"x\"\n");
    // Blanks are trimmed at the ends of the line but not around "=", hence the key "SPACED " and
    // the value " around". The value ends at the second "=", so CUT is "a". Quotes vanish even
    // inside a value, and neither $HOME nor a backslash sequence is expanded.
    EXPECT_EQ(ok(read_env(d / "env")), (EnvMap{{"PLAIN", "later"},
                                               {"QUOTED", "two words"},
                                               {"DQ", "dq"},
                                               {"SPACED ", " around"},
                                               {"CUT", "a"},
                                               {"REF", "$HOME\\n\\"},
                                               {"MIXED", "its x"}}));
    // No line contains ": ", so nothing is an assignment, and that is an empty success and not an
    // error. An empty separator, tested further down, does fail.
    EXPECT_EQ(ok(read_env(d / "env", ": ")), EnvMap{});
    put(d / "colon", "a: 1\n#b: 2\n");
    EXPECT_EQ(ok(read_env(d / "colon", ": ")), (EnvMap{{"a", "1"}}));
    put(d / "comments", "# only\n\n   # indented\n");
    EXPECT_EQ(ok(read_env(d / "comments")), EnvMap{});
    EXPECT_EQ(err(read_env(d / "env", "")), "Unknown error opening or reading " + (d / "env"));
    EXPECT_EQ(err(read_env(d / "missing")),
              "I/O error \"No such file or directory\" while opening or reading " + (d / "missing"));
}

namespace {

// A fake machine: sysfs entries, /dev/mapper links, a mounts file and a udevadm script.
struct FakeBlock {
    // Declared first because the paths in roots are built from it, and members are initialised in
    // the order of declaration.
    TempDir d;
    BlockRoots roots;
    FakeBlock() {
        roots.udevadm = d / "udevadm";
        roots.sys_class_block = d / "sys/class/block/";
        roots.dev_mapper = d / "dev/mapper/";
        roots.mounts = d / "mounts";
        // Stands in for the real tool. It exits with 9 unless called as "info --query=property",
        // so a changed command line shows up as missing values. A device it does not know gives
        // exit code 4, and "garbled" prints a line without "=".
        put(roots.udevadm,
            "#!/bin/sh\n"
            "[ \"$1 $2\" = 'info --query=property' ] || exit 9\n"
            "case \"$3\" in\n"
            "  --name=/dev/mapper/vg-root) printf 'DEVNAME=/dev/dm-0\\nX=a=b \\nDM_NAME=vg-root\\n\\n' ;;\n"
            "  --name=/dev/sda1) printf 'DEVNAME=/dev/sda1\\nDEVTYPE=partition\\n' ;;\n"
            "  --name=/dev/dm-1) printf 'DEVNAME=/dev/dm-1\\nDM_NAME=vg-data\\n' ;;\n"
            "  --name=/dev/mapper/vg-swap) printf 'DEVNAME=/dev/dm-2\\n' ;;\n"
            "  '--name=odd name;$x') printf 'ID=odd\\n' ;;\n"
            "  --name=garbled) printf 'ok=1\\nno equals sign\\n' ;;\n"
            "  *) echo 'Unknown device' >&2; exit 4 ;;\n"
            "esac\n");
        // A file written by put is not executable, so the script could not be started without this
        // step.
        fs::permissions(roots.udevadm, fs::perms::owner_all);
        put(roots.sys_class_block + "dm-0/dm/name", "vg-root\n");
        // dm-5 has a name but no entry in the mapper folder, and dm-6 has an empty name. Both must
        // yield no mapper path.
        put(roots.sys_class_block + "dm-5/dm/name", "gone\n");
        put(roots.sys_class_block + "dm-6/dm/name", "");
        put(roots.sys_class_block + "sda/size", "100\n");
        fs::create_directories(roots.dev_mapper);
        // The link's target does not exist in the fake tree, so a lookup may test for the link but
        // must not require its target.
        fs::create_symlink("../dm-0", roots.dev_mapper + "vg-root");
        // A regular file instead of a link. dm-7 below carries its name, which checks that a
        // mapper entry of the wrong kind is not accepted.
        put(roots.dev_mapper + "plain", "");
        put(roots.sys_class_block + "dm-7/dm/name", "plain\n");
        // sda1 is mounted twice, one mapper device is listed by its dm name, and sysfs and tmpfs
        // have no device under /dev. The "\\040" puts a literal \040 in the file, the way a mounts
        // file writes a blank.
        put(roots.mounts,
            "sysfs /sys sysfs rw 0 0\n"
            "/dev/sda1 /boot ext4 rw 0 0\n"
            "/dev/mapper/vg-root / ext4 rw 0 0\n"
            "tmpfs /run tmpfs rw 0 0\n"
            "/dev/sda1 /boot2 ext4 rw 0 0\n"
            "/dev/dm-1 /data ext4 rw 0 0\n"
            "/dev/mapper/vg-swap /mnt\\040x ext4 rw 0 0\n");
    }
};

}  // namespace

TEST(BlockDevices, Udevadm) {
    FakeBlock f;
    EXPECT_EQ(udevadm("/dev/mapper/vg-root", "DEVNAME", f.roots), "/dev/dm-0");
    // The line is "X=a=b ", so it is split at the first "=" and the trailing blank is kept.
    EXPECT_EQ(udevadm("/dev/mapper/vg-root", "X", f.roots), "a=b ");  // value kept as given
    EXPECT_EQ(udevadm("/dev/mapper/vg-root", "devname", f.roots), "");
    EXPECT_EQ(udevadm("/dev/sda1", "DM_NAME", f.roots), "");
    // An empty string covers a property that is absent, a command that fails and, at the end of
    // the test, a tool that cannot be run; callers cannot tell these apart. Output without "="
    // throws instead.
    EXPECT_EQ(udevadm("/dev/unknown", "DEVNAME", f.roots), "");
    EXPECT_EQ(udevadm("odd name;$x", "ID", f.roots), "odd");  // one argument, never split
    EXPECT_THROW(udevadm("garbled", "missing", f.roots), lib::ValueError);
    f.roots.udevadm = f.d / "no-such-tool";
    EXPECT_EQ(udevadm("/dev/sda1", "DEVNAME", f.roots), "");
}

TEST(BlockDevices, Bd2dmd) {
    FakeBlock f;
    const std::string mapped = f.roots.dev_mapper + "vg-root";
    // The name is accepted with or without "/dev/". It goes through dm-0/dm/name to "vg-root" and
    // then to the link in the mapper folder.
    EXPECT_EQ(bd2dmd("/dev/dm-0", f.roots), mapped);
    EXPECT_EQ(bd2dmd("dm-0", f.roots), mapped);
    // In order: no dm/name entry, no mapper entry, an empty name, a mapper entry that is no link,
    // and a device unknown to sysfs.
    for (const char* dev : {"/dev/sda", "dm-5", "dm-6", "dm-7", "/dev/nothing"}) EXPECT_EQ(bd2dmd(dev, f.roots), "") << dev;
}

TEST(BlockDevices, GetRealDisks) {
    FakeBlock f;
    // Records are grouped by device in order of first appearance, with mount points joined by a
    // blank. A mapper line gets its device from DEVNAME, and a dm line its mapper path from
    // DM_NAME. vg-swap has no DM_NAME, so its path comes from the mount line. The escaped blank
    // stays as written.
    EXPECT_EQ(get_real_disks(f.roots), (std::vector<DiskRecord>{
                                           {"/dev/sda1", "", "/boot /boot2"},
                                           {"/dev/dm-0", "/dev/mapper/vg-root", "/"},
                                           {"/dev/dm-1", "/dev/mapper/vg-data", "/data"},
                                           {"/dev/dm-2", "/dev/mapper/vg-swap", "/mnt\\040x"},
                                       }));
    // Without the tool every mapper line falls into one record with an empty device.
    auto no_tool = f.roots;
    no_tool.udevadm = f.d / "no-such-tool";
    // DEVNAME is empty for both vg-root and vg-swap, so they share the key "" and the mapper path
    // of the first stays. dm-1 keeps its device name and loses just the mapper path.
    EXPECT_EQ(get_real_disks(no_tool), (std::vector<DiskRecord>{
                                           {"/dev/sda1", "", "/boot /boot2"},
                                           {"", "/dev/mapper/vg-root", "/ /mnt\\040x"},
                                           {"/dev/dm-1", "", "/data"},
                                       }));
    auto no_mounts = f.roots;
    no_mounts.mounts = f.d / "no-mounts";
    // A mounts file that cannot be read gives no disks, whereas a line without a mount point,
    // below, throws.
    EXPECT_TRUE(get_real_disks(no_mounts).empty());
    put(f.roots.mounts, "/dev/sdz\n");
    EXPECT_THROW(get_real_disks(f.roots), lib::Error);
}

TEST(BlockDevices, RealMachine) {
    // Uses the default roots, so the result depends on the machine. An empty list is accepted, and
    // what is required is that nothing throws and that each record has a mount point.
    std::vector<DiskRecord> disks;
    EXPECT_NO_THROW(disks = get_real_disks());
    for (const auto& d : disks) EXPECT_FALSE(d.mp.empty());
}
