/*
 * Runs the SQLite layer on real files in a fresh directory per test and checks both what its calls
 * return and what is left on disk. Where it matters whether data is committed, a separate sqlite3
 * program reads the file, because the connection under test also sees its own open transaction.
 * Many tests turn on "healing": an operational error by default closes the connection and removes
 * the file, so that the next connect starts with an empty one. Errors come back as results in most
 * cases, while using a closed connection mostly throws. The later part covers CSV import, trimming
 * of old rows and rates computed from samples.
 */
#include "lib/db_sqlite.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "clocks.hpp"
#include "lib/error.hpp"
#include "sqlite_cli.hpp"
#include "tempdir.hpp"

namespace db = lib::db_sqlite;
namespace fs = std::filesystem;
using lib::Map;
using lib::Value;

// Passed to posix_spawnp so that the child gets this process's environment.
extern char** environ;

namespace {

// mkdtemp replaces the X characters in place, hence the writable buffer of a std::string, and
// makes a directory that only its owner can enter. The fixture has already redirected TMPDIR when
// this runs, so the directory lies inside the one made for the suite.
std::string make_private_dir() {
    std::string tmpl = (fs::temp_directory_path() / "zv-db-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    return tmpl;
}

// A sqlite3 program that holds an exclusive transaction on `file` until stopped.
class LockHolder {
public:
    // Returns once the child has reported its lock, so a test may rely on the file being locked
    // from the next line on.
    explicit LockHolder(const std::string& file) {
        int in[2], out[2];
        if (pipe(in) || pipe(out)) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // The child reads its commands from the first pipe and writes its answers to the second.
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        // The child must not keep the parent's ends. If it held the write end of its own input
        // open, it would never see the end of that input, and the destructor would wait for it
        // forever.
        posix_spawn_file_actions_addclose(&fa, in[1]);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        // A copy, because argv needs a pointer to writable characters.
        std::string f = file;
        char* argv[] = {const_cast<char*>("sqlite3"), const_cast<char*>("-batch"), f.data(), nullptr};
        // posix_spawnp returns an error number and not -1, so anything but zero is a failure.
        if (posix_spawnp(&pid_, "sqlite3", &fa, nullptr, argv, environ)) throw std::runtime_error("spawn failed");
        posix_spawn_file_actions_destroy(&fa);
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        stdout_ = out[0];
        // BEGIN EXCLUSIVE takes the lock at once instead of at the first write. The SELECT runs
        // after it, so its output tells that the step is done.
        std::string cmd = "BEGIN EXCLUSIVE;\nSELECT 'locked';\n";
        if (write(stdin_, cmd.data(), cmd.size()) != static_cast<ssize_t>(cmd.size()))
            throw std::runtime_error("write failed");
        // Reads byte by byte until the word is complete. The loop also ends when the child closes
        // its output, which can be noticed only because the parent has closed its own copy of the
        // write end above.
        std::string got;
        char c;
        while (got.find("locked") == std::string::npos && read(stdout_, &c, 1) == 1) got += c;
    }
    // Closing the input makes sqlite3 exit, and its open transaction is rolled back, which frees
    // the lock. This has to come before waitpid, which would otherwise wait for a child that is
    // still waiting for commands.
    ~LockHolder() {
        ::close(stdin_);
        ::close(stdout_);
        int status;
        waitpid(pid_, &status, 0);
    }

private:
    pid_t pid_ = 0;
    int stdin_ = -1, stdout_ = -1;
};

// Gives each test its own directory, so that all of them can use the same file names, and
// redirects TMPDIR once for the whole suite.
class DbTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The default files go to the temporary directory: keep them private to this run, and
        // leave the temporary directory as it was.
        const char* old = std::getenv("TMPDIR");
        // The value is copied because setenv may invalidate the pointer from getenv. The optional
        // keeps "not set" apart from "set but empty", so that the end of the suite can restore
        // either.
        saved_tmpdir = old ? std::optional<std::string>(old) : std::nullopt;
        suite_tmp = std::make_unique<TempDir>();
        setenv("TMPDIR", suite_tmp->path.c_str(), 1);
    }
    static void TearDownTestSuite() {
        if (saved_tmpdir)
            setenv("TMPDIR", saved_tmpdir->c_str(), 1);
        else
            unsetenv("TMPDIR");
        suite_tmp.reset();
    }
    // Static because the suite-wide set-up and tear-down run without a fixture object.
    static inline std::unique_ptr<TempDir> suite_tmp;
    static inline std::optional<std::string> saved_tmpdir;
    void SetUp() override { dir = make_private_dir(); }
    void TearDown() override { fs::remove_all(dir); }

    // Connecting creates a missing file, so tests call this again after a close or a healing to go
    // on with the same path.
    db::Connection open(const std::string& name = "test.db") {
        auto c = db::connect(dir, name);
        EXPECT_TRUE(c.has_value()) << c.error();
        return std::move(*c);
    }
    std::string file(const std::string& name = "test.db") const { return dir + "/" + name; }

    std::string dir;
};

}  // namespace

TEST_F(DbTest, ConnectJoinsPathsAndReportsFailures) {
    // Folder and name are joined with a single slash even if the folder already ends in one; the
    // expected error further down has the same form.
    auto c = db::connect(dir + "/", "x.db");
    ASSERT_TRUE(c.has_value());
    EXPECT_TRUE(fs::exists(dir + "/x.db"));
    auto listed = db::select(*c, "PRAGMA database_list", {}, true);
    ASSERT_TRUE(listed.has_value());
    // SQLite reports the resolved path, so the expected one is made canonical too; the temporary
    // directory may itself be reached through a link.
    EXPECT_EQ(lib::str(*listed->find("file")), fs::canonical(dir + "/x.db").string());

    // A missing folder is not created, and the message shows the joined path.
    auto bad = db::connect(dir + "/missing/", "x.db");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error(), "Connecting to DB " + dir + "/missing/x.db failed, Error: unable to open database file");
}

TEST_F(DbTest, ConnectDefaultsToTheUsersFolderInTheTemporaryDirectory) {
    auto c = db::connect();
    ASSERT_TRUE(c.has_value());
    // The folder name carries the effective user id, so different users of one temporary directory
    // get different folders.
    const std::string tmp = std::string(std::getenv("TMPDIR")) + "/zarnivelt-checkvane-" + std::to_string(geteuid());
    EXPECT_TRUE(fs::exists(tmp + "/zarnivelt-checkvane-sqlite.db"));
    auto named = db::connect("", "only-name.db");
    ASSERT_TRUE(named.has_value());
    EXPECT_TRUE(fs::exists(tmp + "/only-name.db"));
    EXPECT_TRUE(db::rm_db(*c));
    EXPECT_TRUE(db::rm_db(*named));
    EXPECT_FALSE(fs::exists(tmp + "/zarnivelt-checkvane-sqlite.db"));

    // A folder others can write is not used: nothing is opened, the failure names the folder.
    fs::permissions(tmp, fs::perms::all);
    auto refused = db::connect("", "only-name.db");
    // The mode is put back before the assertions, since a failed ASSERT leaves the test at once.
    // The message was built while the mode was still 0777.
    fs::permissions(tmp, fs::perms::owner_all);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "Connecting to DB only-name.db failed, Error: Cannot use the folder " + tmp +
                                   " (directory, owner uid " + std::to_string(geteuid()) +
                                   ", mode 0777): it must be a directory that only uid " + std::to_string(geteuid()) +
                                   " can write. Remove it and run again.");
    EXPECT_FALSE(fs::exists(tmp + "/only-name.db"));
}

TEST_F(DbTest, TableNamesAreFilteredAndQuoted) {
    auto c = open();
    // The filter drops the hyphen and the blank, so "my-table 1" becomes mytable1. SQLite keeps
    // the CREATE statement as text, which lets the next line check the quotes as well.
    ASSERT_EQ(db::create_table(c, "a TEXT, b INT", "my-table 1"), true);
    EXPECT_EQ(sqlite3_cli(file(), "SELECT sql FROM sqlite_master;"), "CREATE TABLE \"mytable1\" (a TEXT, b INT)\n");
    // a reserved word is fine when quoted
    ASSERT_EQ(db::create_table(c, "x", "order"), true);
    auto tables = db::get_tables(c);
    ASSERT_TRUE(tables.has_value());
    EXPECT_EQ(lib::str(*tables), "[{'name': 'mytable1'}, {'name': 'order'}]");
    // Dropping works with the unfiltered name because it goes through the same filter.
    ASSERT_EQ(db::drop_table(c, "my-table 1"), true);
    EXPECT_EQ(lib::str(*db::get_tables(c)), "[{'name': 'order'}]");

    // By default ASCII letters, digits and the underscore stay; both bytes of each "ä" are
    // dropped. The second argument lists the characters to keep as in a regex character class:
    // "a-c." keeps a to c and the dot, while "a\-" keeps only "a" and the hyphen.
    EXPECT_EQ(db::detail::filter_str("tätä_1-x\xff;"), "tt_1x");
    EXPECT_EQ(db::detail::filter_str("a-b.c", "a-c."), "ab.c");  // '-' between letters is a range
    EXPECT_EQ(db::detail::filter_str("a-b.c", "a\\-"), "a-");
}

TEST_F(DbTest, CreateTableKeepsOrReplacesAnExistingLayout) {
    auto c = open();
    ASSERT_TRUE(db::create_table(c, "a TEXT"));
    ASSERT_TRUE(db::insert(c, Map{{"a", "old"}}));
    ASSERT_TRUE(db::commit(c));
    // same name, other layout: the old table stays
    ASSERT_EQ(db::create_table(c, "x INT, y INT"), true);
    EXPECT_EQ(lib::str(*db::select(c, "SELECT * FROM perfdata;")), "[{'a': 'old'}]");
    // The last argument has the old table dropped first, so its rows are gone along with its
    // layout.
    ASSERT_EQ(db::create_table(c, "x INT, y INT", "perfdata", true), true);
    EXPECT_EQ(lib::str(*db::select(c, "SELECT * FROM perfdata;")), "[]");
    EXPECT_EQ(sqlite3_cli(file(), "SELECT sql FROM sqlite_master;"), "CREATE TABLE \"perfdata\" (x INT, y INT)\n");

    // The stray comma is a syntax error. Unlike a failed query, a failed create_table leaves the
    // file in place.
    auto bad = db::create_table(c, "a TEXT,", "t");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error(),
              "Query failed: CREATE TABLE IF NOT EXISTS \"t\" (a TEXT,);, Error: near \")\": syntax error");
    EXPECT_TRUE(fs::exists(file()));
}

TEST_F(DbTest, IndexNamesComeFromTableAndColumns) {
    auto c = open();
    ASSERT_TRUE(db::create_table(c, "key TEXT NOT NULL, value TEXT", "cache"));
    ASSERT_EQ(db::create_index(c, "key", "cache", true), true);
    // Making the same index twice succeeds and leaves a single index, as the list below shows.
    ASSERT_EQ(db::create_index(c, "key", "cache", true), true);
    ASSERT_TRUE(db::create_table(c, "a, b"));
    ASSERT_TRUE(db::create_index(c, "a,b"));
    // The column text is used as written, so the added blank gives another hash and a second index
    // on the same columns.
    ASSERT_TRUE(db::create_index(c, "a, b"));
    EXPECT_EQ(sqlite3_cli(file(), "SELECT sql FROM sqlite_master WHERE type='index' ORDER BY rowid;"),
              "CREATE UNIQUE INDEX idx_655779150fadbcf2d4d9ef7100cf45977dfd794b ON \"cache\" (key)\n"
              "CREATE INDEX idx_db0994cff3df1a047bd8da7440876b9ecc62a228 ON \"perfdata\" (a,b)\n"
              "CREATE INDEX idx_c935d2d86594e8ba0d9994a3e470b880f677498e ON \"perfdata\" (a, b)\n");
    EXPECT_EQ(db::detail::sha1sum(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(db::detail::sha1sum("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // 1000 bytes fill more than one 64-byte block of SHA-1, which the short inputs do not.
    EXPECT_EQ(db::detail::sha1sum(std::string(1000, 'a')), "291e9a6c66994949b57ba5e650361e98fc36b1ba");

    // The last argument switches healing off: the error is returned, but the file stays.
    auto bad = db::create_index(c, "nope", "cache", false, false);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error(), "Operational Error: no such column: nope");
    EXPECT_TRUE(fs::exists(file()));
}

TEST_F(DbTest, RowsKeepStoredKindsAndColumnNames) {
    auto c = open();
    // The columns n and u have no declared type, so SQLite stores what was bound without
    // converting it. That is why "42" must stay text.
    ASSERT_TRUE(db::create_table(c, "i INT, f REAL, t TEXT, b BLOB, n, u"));
    // The blob is built with an explicit length, since a plain literal would end at its leading
    // NUL byte.
    Map row{{"i", 7},         {"f", 2.5}, {"t", "zwölf"}, {"b", lib::Bytes{std::string("\0\x01", 2)}},
            {"n", lib::none}, {"u", "42"}};
    ASSERT_TRUE(db::insert(c, row));
    ASSERT_TRUE(db::commit(c));
    // typeof, asked from the other program, shows how the values were stored, independent of how
    // this library reads them back.
    EXPECT_EQ(
        sqlite3_cli(file(), "SELECT typeof(i), typeof(f), typeof(t), typeof(b), typeof(n), typeof(u) FROM perfdata;"),
        "integer|real|text|blob|null|text\n");
    auto got = db::select(c, "SELECT i, f, t, b, n, u AS alias FROM perfdata;", {}, true);
    ASSERT_TRUE(got.has_value());
    // Entries are read by position, so this also checks that a row keeps the column order of the
    // SELECT.
    const Map& m = got->as_map();
    ASSERT_EQ(m.size(), 6u);
    EXPECT_TRUE(m[0].second.is_int());
    EXPECT_TRUE(m[1].second.is_float());
    EXPECT_EQ(m[2].second, Value("zwölf"));
    EXPECT_EQ(m[3].second, Value(lib::Bytes{std::string("\0\x01", 2)}));
    EXPECT_TRUE(m[4].second.is_none());
    EXPECT_EQ(m[5].first, "alias");
    EXPECT_EQ(m[5].second, Value("42"));  // no conversion by declared type
}

TEST_F(DbTest, SelectShapes) {
    auto c = open();
    ASSERT_TRUE(db::create_table(c, "k TEXT, v INT"));
    for (auto [k, v] : {std::pair{"a", 1}, {"b", 2}, {"c", 3}}) ASSERT_TRUE(db::insert(c, Map{{"k", k}, {"v", v}}));
    const char* sql = "SELECT k, v FROM perfdata WHERE v >= :min ORDER BY v DESC;";
    EXPECT_EQ(lib::str(*db::select(c, sql, Map{{"min", 2}})), "[{'k': 'c', 'v': 3}, {'k': 'b', 'v': 2}]");
    // With the fourth argument set, the first row comes back as a map and not as a list. If there
    // is no row, the fifth argument chooses between an empty list, the default, and None.
    EXPECT_EQ(lib::str(*db::select(c, sql, Map{{"min", 2}}, true)), "{'k': 'c', 'v': 3}");
    EXPECT_EQ(lib::str(*db::select(c, sql, Map{{"min", 9}}, true)), "[]");
    EXPECT_EQ(lib::str(*db::select(c, sql, Map{{"min", 9}}, true, false)), "None");
    // A value that the statement does not use is ignored, although a missing one is refused below.
    EXPECT_EQ(lib::str(*db::select(c, sql, Map{{"min", 3}, {"unused", 0}}, false, false)), "[{'k': 'c', 'v': 3}]");

    // Calls that are refused because of how the statement and its data fit together. They count as
    // "Query failed" and not as operational errors, so the connection and the file must survive
    // them. {"y", 1} supplies the right number of values under the wrong name and therefore gets
    // another message than an empty map.
    struct Refusal {
        const char* sql;
        Map data;
        const char* error;
    } refusals[] = {
        {"SELECT :x;",
         {},
         "Incorrect number of bindings supplied. The current statement uses 1, and there are 0 supplied."},
        {"SELECT :x;", {{"y", 1}}, "You did not supply a value for binding parameter :x."},
        {"SELECT 1; SELECT 2;", {}, "You can only execute one statement at a time."},
        {"SELECT :x;", {{"x", lib::List{1}}}, "Error binding parameter :x: type 'list' is not supported"},
    };
    for (const auto& r : refusals) {
        auto got = db::select(c, r.sql, r.data);
        ASSERT_FALSE(got.has_value()) << r.sql;
        EXPECT_EQ(got.error(),
                  std::string("Query failed: ") + r.sql + ", Error: " + r.error + ", Data: " + lib::str(Value(r.data)));
        EXPECT_TRUE(c.is_open());
    }
    EXPECT_TRUE(fs::exists(file()));
    // a trailing comment is no second statement
    EXPECT_TRUE(db::select(c, "SELECT 1; -- done\n").has_value());
}

TEST_F(DbTest, WritesNeedACommit) {
    auto c = open();
    ASSERT_TRUE(db::create_table(c, "k TEXT"));
    // DDL takes effect at once
    EXPECT_EQ(sqlite3_cli(file(), "SELECT name FROM sqlite_master;"), "perfdata\n");
    ASSERT_TRUE(db::insert(c, Map{{"k", "a"}}));
    // Neither the comment in front nor the lower-case keyword may cause the open insert to be
    // committed. WHERE 0 matches nothing, so the statement changes no rows itself.
    ASSERT_TRUE(db::delete_(c, "/* leading comment */ delete FROM perfdata WHERE 0;").has_value());
    EXPECT_EQ(sqlite3_cli(file(), "SELECT count(*) FROM perfdata;"), "0\n");  // not yet visible elsewhere
    ASSERT_TRUE(db::commit(c));
    EXPECT_EQ(sqlite3_cli(file(), "SELECT count(*) FROM perfdata;"), "1\n");
    ASSERT_TRUE(db::commit(c));  // nothing open: still fine

    // Closing does not commit, so this row must be missing after the file is opened again. Closing
    // a second time is allowed.
    ASSERT_TRUE(db::insert(c, Map{{"k", "lost"}}));
    EXPECT_TRUE(db::close(c));
    EXPECT_TRUE(db::close(c));
    auto again = open();
    EXPECT_EQ(lib::str(*db::select(again, "SELECT k FROM perfdata;")), "[{'k': 'a'}]");
}

TEST_F(DbTest, ReplaceAndDelete) {
    auto c = open();
    ASSERT_TRUE(db::create_table(c, "key TEXT NOT NULL, value TEXT NOT NULL", "cache"));
    // The unique index is what makes replace() overwrite: the second row with key "k" takes the
    // place of the first. Without the index both would be kept.
    ASSERT_TRUE(db::create_index(c, "key", "cache", true));
    ASSERT_TRUE(db::replace(c, Map{{"key", "k"}, {"value", "1"}}, "cache"));
    ASSERT_TRUE(db::replace(c, Map{{"key", "k"}, {"value", "2"}}, "cache"));
    ASSERT_TRUE(db::replace(c, Map{{"key", "other"}, {"value", "3"}}, "cache"));
    EXPECT_EQ(lib::str(*db::select(c, "SELECT * FROM cache ORDER BY key;")),
              "[{'key': 'k', 'value': '2'}, {'key': 'other', 'value': '3'}]");
    // The result is the number of deleted rows, so 0 is a success and has to be compared as a
    // number.
    EXPECT_EQ(db::delete_(c, "DELETE FROM cache WHERE key = :k;", Map{{"k", "none"}}), 0);
    EXPECT_EQ(db::delete_(c, "DELETE FROM cache;"), 2);
}

TEST_F(DbTest, RepeatedInsertsOfOneShape) {
    // Rows of one shape reuse one prepared statement: a failed row, a table made anew, another
    // shape in between and a moved connection must not carry anything over.
    auto c = open();
    ASSERT_TRUE(db::create_table(c, "a TEXT, b INTEGER NOT NULL", "t"));
    ASSERT_TRUE(db::insert(c, Map{{"a", "x"}, {"b", 1}}, "t"));
    // The failed row has the same shape as its neighbours, so the next insert shows that neither
    // the error nor the bound values linger.
    EXPECT_FALSE(db::insert(c, Map{{"a", "y"}, {"b", lib::none}}, "t").has_value());
    ASSERT_TRUE(db::insert(c, Map{{"a", "z"}, {"b", 3}}, "t"));
    // Leaves out column a, which must then be NULL and not the "z" of the row before. It shows as
    // "|4" below.
    ASSERT_TRUE(db::insert(c, Map{{"b", 4}}, "t"));
    ASSERT_TRUE(db::insert(c, Map{{"a", "w"}, {"b", 5}}, "t"));
    ASSERT_TRUE(db::commit(c));
    EXPECT_EQ(sqlite3_cli(file(), "SELECT a, b FROM t ORDER BY b;"), "x|1\nz|3\n|4\nw|5\n");

    // The new table has a third column, while the inserts that follow name a and b as before. A
    // statement prepared for the old table must not get in the way.
    ASSERT_TRUE(db::create_table(c, "a TEXT, b TEXT, c TEXT", "t", true));
    ASSERT_TRUE(db::insert(c, Map{{"a", "n"}, {"b", "m"}}, "t"));
    db::Connection moved = std::move(c);
    ASSERT_TRUE(db::insert(moved, Map{{"a", "o"}, {"b", "p"}}, "t"));
    EXPECT_EQ(lib::str(*db::select(moved, "SELECT * FROM t;")),
              "[{'a': 'n', 'b': 'm', 'c': None}, {'a': 'o', 'b': 'p', 'c': None}]");
    ASSERT_TRUE(db::commit(moved));
    EXPECT_TRUE(db::close(moved));
}

TEST_F(DbTest, OtherErrorsLeaveTheFile) {
    auto c = open();
    ASSERT_TRUE(db::create_table(c, "a TEXT, b TEXT NOT NULL", "t"));
    // A violated constraint is not an operational error, so nothing is healed although healing is
    // on by default.
    auto r = db::insert(c, Map{{"a", "x"}, {"b", lib::none}}, "t");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(),
              "Query failed: INSERT INTO \"t\" (a,b) VALUES (:a,:b);, Error: NOT NULL constraint failed: t.b, "
              "Data: {'a': 'x', 'b': None}");
    EXPECT_TRUE(c.is_open());
    EXPECT_TRUE(fs::exists(file()));
}

TEST_F(DbTest, OperationalErrorsHealTheFile) {
    {
        auto c = open();
        ASSERT_TRUE(db::create_table(c, "a TEXT", "t"));
        auto r = db::insert(c, Map{{"zz", 1}}, "t", false);
        EXPECT_EQ(r.error(), "Operational Error: table t has no column named zz");
        EXPECT_TRUE(c.is_open());
        EXPECT_TRUE(fs::exists(file()));

        // The same failing insert with healing left on: it reports the same message, but closes
        // the connection and removes the file.
        r = db::insert(c, Map{{"zz", 1}}, "t");
        EXPECT_EQ(r.error(), "Operational Error: table t has no column named zz");
        EXPECT_FALSE(c.is_open());
        EXPECT_FALSE(fs::exists(file()));
        // the old connection is spent
        EXPECT_EQ(db::commit(c).error(), "Error: Cannot operate on a closed database.");
        EXPECT_TRUE(db::close(c));
        // On a closed connection commit returns an error and close reports success, but the calls
        // from here on throw.
        EXPECT_THROW((void)db::insert(c, Map{{"a", 1}}, "t"), lib::Error);
        EXPECT_THROW((void)db::select(c, "SELECT 1;"), lib::Error);
        EXPECT_THROW((void)db::create_table(c, "a"), lib::Error);
        EXPECT_THROW(db::rm_db(c), lib::Error);
    }
    {
        // a query on a new, empty file
        auto c = open();
        // A missing table is an operational error too, so even a query on a new file removes it.
        auto r = db::select(c, "SELECT * FROM cache;");
        EXPECT_EQ(r.error(), "Operational Error: no such table: cache");
        EXPECT_FALSE(fs::exists(file()));
        auto d = open();
        EXPECT_TRUE(fs::exists(file()));
        EXPECT_EQ(lib::str(*db::get_tables(d)), "[]");
        // a syntax error in a caller's statement heals too
        EXPECT_EQ(db::delete_(d, "DELET FROM x;").error(), "Operational Error: near \"DELET\": syntax error");
        EXPECT_FALSE(fs::exists(file()));
    }
}

TEST_F(DbTest, ForeignOrDamagedFileHealsLikeAnOperationalError) {
    // a file that is no database: the table is not made, the query heals, the next run starts afresh
    { std::ofstream(file()) << std::string(4096, 'x'); }
    {
        // Opening succeeds because SQLite does not read the file's content until the first
        // statement.
        auto c = open();
        auto r = db::create_table(c, "a");
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), "Query failed: CREATE TABLE IF NOT EXISTS \"perfdata\" (a);, Error: file is not a database");
        EXPECT_TRUE(fs::exists(file()));
        // create_table reported the same problem but left the file alone; the query is what
        // removes it.
        auto s = db::select(c, "SELECT 1 FROM perfdata;");
        EXPECT_EQ(s.error(), "Operational Error: file is not a database");
        EXPECT_FALSE(fs::exists(file()));
    }
    {
        auto c = open();
        ASSERT_TRUE(db::create_table(c, "a TEXT"));
        ASSERT_TRUE(db::insert(c, Map{{"a", std::string(3000, 'v')}}));
        ASSERT_TRUE(db::commit(c));
        // Closed before the file is overwritten, so that no open connection holds the page in its
        // cache.
        db::close(c);
    }
    // a damaged one: the table's page overwritten, the file header left whole
    {
        std::fstream f(file(), std::ios::in | std::ios::out | std::ios::binary);
        // With SQLite's default page size of 4096 bytes this is the start of the second page,
        // where the table's rows lie. The first page with the header and the schema stays intact,
        // so the damage shows only when the table is read.
        f.seekp(4096);
        f << std::string(4096, '\xee');
    }
    {
        auto c = open();
        auto s = db::select(c, "SELECT * FROM perfdata;");
        EXPECT_EQ(s.error(), "Operational Error: database disk image is malformed");
        EXPECT_FALSE(fs::exists(file()));
        auto again = open();
        EXPECT_TRUE(db::create_table(again, "a TEXT"));
        EXPECT_EQ(lib::str(*db::select(again, "SELECT * FROM perfdata;")), "[]");
    }
}

// SQLite parses the REGEXP operator but has no function for it, so the connection has to supply
// one. `X REGEXP Y` calls it with the pattern first, which is also the argument order of
// db::regexp. The pattern is searched for anywhere in the text, with case respected, and "." has
// to match "ö" as one character although it takes two bytes.
TEST_F(DbTest, RegexpFunction) {
    auto c = open();
    struct Case {
        const char* sql;
        const char* want;
    } cases[] = {
        {"SELECT 'abc' REGEXP 'b' AS r;", "1"},         {"SELECT 'abc' REGEXP '^b' AS r;", "0"},
        {"SELECT 'ABC' REGEXP 'b' AS r;", "0"},         {"SELECT 'a1' REGEXP '\\d$' AS r;", "1"},
        {"SELECT 'zwölf' REGEXP '^zw.lf$' AS r;", "1"},
    };
    for (const auto& cs : cases) {
        auto r = db::select(c, cs.sql, {}, true);
        ASSERT_TRUE(r.has_value()) << cs.sql << r.error();
        EXPECT_EQ(lib::str(*r->find("r")), cs.want) << cs.sql;
    }
    // Healing is off here, so the connection stays usable for the NULL case, which then heals and
    // removes the file.
    auto bad = db::select(c, "SELECT 'abc' REGEXP '(' AS r;", {}, true, true, false);
    ASSERT_FALSE(bad.has_value());
    EXPECT_TRUE(bad.error().starts_with("Operational Error: ")) << bad.error();
    EXPECT_TRUE(c.is_open());
    auto null = db::select(c, "SELECT NULL REGEXP 'a' AS r;");
    ASSERT_FALSE(null.has_value());
    EXPECT_TRUE(null.error().starts_with("Operational Error: ")) << null.error();
    EXPECT_FALSE(fs::exists(file()));

    EXPECT_TRUE(db::regexp("b", "abc"));
    EXPECT_THROW(db::regexp(lib::none, "abc"), lib::TypeError);
    EXPECT_THROW(db::regexp("a", 1), lib::TypeError);
    EXPECT_THROW(db::regexp("[", "abc"), lib::Error);
}

TEST_F(DbTest, LockedFileWaitsThenHeals) {
    {
        auto c = open();
        ASSERT_TRUE(db::create_table(c, "a TEXT"));
    }
    // The run without healing has to come first, because the other one removes the file.
    for (bool heal : {false, true}) {
        SCOPED_TRACE(heal);
        // Declared before the connection and therefore destroyed after it, so the lock is held for
        // the whole round.
        LockHolder lock(file());
        auto c = open();
        // The clock starts after the connect, so only the insert is timed.
        auto start = std::chrono::steady_clock::now();
        auto r = db::insert(c, Map{{"a", "x"}}, "perfdata", heal);
        double waited = seconds_since(start);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), "Operational Error: database is locked");
        // the busy time-out of 5 s is waited for, and no more
        EXPECT_GE(waited, 4.5);
        // The bound is 2 * 5 + 3 = 13 seconds, which leaves room for a busy machine.
        EXPECT_LT(waited, timed_out_within(5));
        // Healing removes the file even while another process has it locked.
        EXPECT_EQ(fs::exists(file()), !heal);
        EXPECT_EQ(c.is_open(), !heal);
    }
}

TEST_F(DbTest, SymbolicLinksAreNeverFollowed) {
    std::string victim = dir + "/victim";
    { std::ofstream(victim) << "precious"; }
    fs::create_symlink(victim, file());
    auto c = db::connect(dir, "test.db");
    ASSERT_FALSE(c.has_value());
    EXPECT_EQ(c.error(), "Connecting to DB " + file() + " failed, Error: unable to open database file");

    // a link planted after the open: the healing removes the link, not its target
    fs::remove(file());
    // The connection holds the real file open while the path is turned into a link, so the healing
    // meets a link it has never seen before.
    auto d = open();
    fs::remove(file());
    fs::create_symlink(victim, file());
    EXPECT_TRUE(db::select(d, "SELECT * FROM missing;").error().starts_with("Operational Error: "));
    EXPECT_FALSE(fs::is_symlink(file()));

    // nor for the journal: the write fails and heals, the link's target stays as it was
    auto e = open("j.db");
    ASSERT_TRUE(db::create_table(e, "a"));
    // SQLite keeps its rollback journal beside the database under this name and opens it at the
    // first write, so the link lies in the way of the insert.
    fs::create_symlink(victim, file("j.db") + "-journal");
    EXPECT_EQ(db::insert(e, Map{{"a", 1}}).error(), "Operational Error: unable to open database file");
    EXPECT_FALSE(fs::exists(file("j.db")));

    // Read at the end, so that one check covers all three attempts to reach the target through a
    // link.
    std::ifstream in(victim);
    std::string content;
    std::getline(in, content);
    EXPECT_EQ(content, "precious");
}

namespace {

std::string data_path(const std::string& name) {
    return std::string(ZV_SOURCE_DIR) + "/tests/unit/data/db/" + name;
}

// Counts through the given connection, so rows not yet committed are included; sqlite3_cli sees
// only the committed ones.
std::string count_rows(db::Connection& c, const std::string& table) {
    return lib::str(*db::select(c, "SELECT count(*) AS n FROM \"" + table + "\";", {}, true)->find("n"));
}

}  // namespace

TEST(DbColnames, FirstWordOfEveryPiece) {
    using V = std::vector<std::string>;
    // The definition is cut at every comma, even inside parentheses: "price DECIMAL(10,2)" gives
    // the pieces "price DECIMAL(10" and "2)", hence the name "2)". A piece without a word, as
    // after a trailing comma, gives an empty name.
    struct Case {
        const char* def;
        V want;
    } cases[] = {
        {"date TEXT PRIMARY KEY, count FLOAT, name TEXT", {"date", "count", "name"}},
        {"price DECIMAL(10,2), name TEXT", {"price", "2)", "name"}},
        {"a TEXT, b TEXT,", {"a", "b", ""}},
        {"\"my col\" TEXT, x", {"\"my", "x"}},
        {" \tlead\nTEXT ,  , last", {"lead", "", "last"}},
        {"", {""}},
    };
    for (const auto& c : cases) EXPECT_EQ(db::get_colnames(c.def), c.want) << c.def;
}

TEST_F(DbTest, ImportSkipsBlankAndRefusedRecords) {
    auto c = open();
    const std::string def = "date TEXT PRIMARY KEY, count FLOAT, name TEXT";
    std::string csv = data_path("import.csv");
    // chunks of 2: commits happen inside the file as well as at its end
    ASSERT_EQ(db::import_csv(c, csv, "data", def, true, ",", "\"", std::string(), 2), true);
    // A FLOAT column stores numeric text as a real, so counts read back like 3.0, but it keeps
    // text that is no number, such as 'x'.
    const char* rows =
        "[{'date': '2024-01-01', 'count': 3.0, 'name': 'alpha'}, "
        "{'date': '2024-01-02', 'count': 4.5, 'name': 'beta, the \"second\"\\nline'}, "
        "{'date': '2024-01-03', 'count': 5.0, 'name': 'gamma'}, "
        "{'date': '2024-01-04', 'count': None, 'name': None}, "
        "{'date': '2024-01-05', 'count': 'x', 'name': 'quoted end'}]";
    EXPECT_EQ(lib::str(*db::select(c, "SELECT * FROM data ORDER BY rowid;")), rows);
    // Asked from outside, so this shows that the rows left over after the last full chunk were
    // committed as well.
    EXPECT_EQ(sqlite3_cli(file(), "SELECT count(*) FROM data;"), "5\n");

    // without skipping, the header is a data row; a second import starts from an empty table
    ASSERT_EQ(db::import_csv(c, csv, "data", def), true);
    EXPECT_EQ(lib::str(*db::select(c, "SELECT * FROM data ORDER BY rowid LIMIT 1;", {}, true)),
              "{'date': 'date', 'count': 'count', 'name': 'name'}");
    // The five rows from before plus the header. A table that had not been emptied would hold
    // eleven.
    EXPECT_EQ(count_rows(c, "data"), "6");
}

TEST_F(DbTest, ImportHeaderFlagTakesTheFirstRecordWhateverItHolds) {
    std::string csv = file("blank-first.csv");
    { std::ofstream(csv) << "\nk,v\n1,2\n"; }
    auto c = open();
    ASSERT_EQ(db::import_csv(c, csv, "t", "k, v", true), true);
    // The flag used up the blank first line, so "k,v" is stored as data. The columns have no type,
    // so the numbers stay text.
    EXPECT_EQ(lib::str(*db::select(c, "SELECT * FROM t ORDER BY rowid;")),
              "[{'k': 'k', 'v': 'v'}, {'k': '1', 'v': '2'}]");
}

TEST_F(DbTest, ImportReaderByNewlineMode) {
    std::ifstream in(data_path("lines.expected"));
    std::string line;
    int seen = 0;
    while (std::getline(in, line)) {
        if (line.starts_with("#")) continue;
        // Each line holds three fields separated by tabs: the newline mode, the outcome and the
        // rows expected in the table.
        auto t1 = line.find('\t'), t2 = line.find('\t', t1 + 1);
        std::string mode = line.substr(0, t1), outcome = line.substr(t1 + 1, t2 - t1 - 1), rows = line.substr(t2 + 1);
        // The mode "none" passes no newline setting at all, which is not the same as the empty
        // string of "empty". A name not listed here is read as "\r\n".
        std::optional<std::string> newline = mode == "empty"  ? std::optional<std::string>("")
                                             : mode == "none" ? std::nullopt
                                             : mode == "lf"   ? std::optional<std::string>("\n")
                                             : mode == "cr"   ? std::optional<std::string>("\r")
                                                              : std::optional<std::string>("\r\n");
        SCOPED_TRACE(mode);
        auto c = open(mode + ".db");
        std::string csv = data_path("lines.csv");
        auto r = db::import_csv(c, csv, "data", "c1, c2, c3", false, ",", "\"", newline);
        if (outcome == "OK") {
            EXPECT_EQ(r, true);
        } else {
            auto colon = outcome.find(": ");
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error(), "CSV error in file " + csv + ", line " + outcome.substr(0, colon) + ": " +
                                     outcome.substr(colon + 2));
        }
        // Checked after failures too, since rows read before the error stay in the table.
        EXPECT_EQ(lib::str(*db::select(c, "SELECT * FROM data ORDER BY rowid;")), rows);
        ++seen;
    }
    // Guards against a missing or shortened list, with which the loop would pass without testing
    // every mode.
    EXPECT_EQ(seen, 5);
}

TEST_F(DbTest, ImportCommitsInChunksUntilAnError) {
    std::string csv = file("big.csv");
    {
        std::ofstream out(csv);
        // Record 2300 holds a field of 131073 characters, one more than the limit. The 2299
        // records before it are inserted.
        for (int i = 1; i <= 2500; ++i) {
            if (i == 2300)
                out << i << ",\"" << std::string(131073, 'x') << "\"\n";  // longer than the reader takes
            else
                out << i << ",v" << i << "\n";
        }
    }
    auto c = open();
    auto r = db::import_csv(c, csv, "big", "n INT, v TEXT");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "CSV error in file " + csv + ", line 2300: field larger than field limit (131072)");
    // The other program sees the 2000 rows of the full chunks. The remaining 299 are still in the
    // open transaction, which the caller can commit, as is done next.
    EXPECT_EQ(sqlite3_cli(file(), "SELECT count(*), max(n) FROM big;"), "2000|2000\n");
    EXPECT_EQ(count_rows(c, "big"), "2299");
    ASSERT_TRUE(db::commit(c));
    EXPECT_EQ(sqlite3_cli(file(), "SELECT count(*) FROM big;"), "2299\n");

    // a chunk size of 0 fails after the first insert, which stays uncommitted
    r = db::import_csv(c, csv, "big", "n INT, v TEXT", false, ",", "\"", std::string(), 0);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "Unknown error opening or reading " + csv + ":\ninteger division or modulo by zero");
    EXPECT_EQ(count_rows(c, "big"), "1");
    // Making the table anew takes effect at once, so the 2299 rows committed before are gone,
    // while the one new row is not yet visible here.
    EXPECT_EQ(sqlite3_cli(file(), "SELECT count(*) FROM big;"), "0\n");
}

TEST_F(DbTest, ImportFailures) {
    auto c = open();
    ASSERT_TRUE(db::create_table(c, "x", "old"));
    // This table has another layout than the imports below, so it also shows whether they replace
    // it.
    ASSERT_TRUE(db::create_table(c, "old", "data"));
    ASSERT_TRUE(db::insert(c, Map{{"old", 1}}, "data"));
    ASSERT_TRUE(db::commit(c));
    std::string missing = dir + "/missing.csv";
    EXPECT_EQ(db::import_csv(c, missing, "data", "a").error(),
              "I/O error \"No such file or directory\" while opening or reading " + missing);
    // The table is made anew before the file is opened, so a missing file still costs the old
    // rows.
    EXPECT_EQ(count_rows(c, "data"), "0");
    EXPECT_EQ(db::import_csv(c, dir, "data", "a").error(),
              "I/O error \"Is a directory\" while opening or reading " + dir);

    std::string empty = file("empty.csv");
    { std::ofstream(empty) << ""; }
    EXPECT_EQ(db::import_csv(c, empty, "data", "a"), true);
    EXPECT_EQ(count_rows(c, "data"), "0");

    // The settings are checked even for an empty file, which imports without error when they are
    // valid.
    struct Case {
        const char* delimiter;
        const char* quotechar;
        const char* newline;
        const char* error;
    } cases[] = {
        {";;", "\"", "", "\"delimiter\" must be a 1-character string"},
        {",", "", "", "\"quotechar\" must be a 1-character string"},
        {",", "\"", "x", "illegal newline value: x"},
    };
    for (const auto& cs : cases)
        EXPECT_EQ(
            db::import_csv(c, empty, "data", "a", false, cs.delimiter, cs.quotechar, std::string(cs.newline)).error(),
            "Unknown error opening or reading " + empty + ":\n" + cs.error);

    // The lone byte 0xE4 is not valid UTF-8. The record "ok" before it has already been inserted
    // and stays.
    std::string latin1 = file("latin1.csv");
    { std::ofstream(latin1) << "ok\nk\xe4se\n"; }
    auto r = db::import_csv(c, latin1, "data", "a");
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().starts_with("Unknown error opening or reading " + latin1 + ":\n'utf-8' codec can't decode"))
        << r.error();
    EXPECT_EQ(count_rows(c, "data"), "1");

    auto bad_def = db::import_csv(c, empty, "data", "a,");
    EXPECT_EQ(bad_def.error(),
              "Query failed: CREATE TABLE IF NOT EXISTS \"data\" (a,);, Error: near \")\": syntax error");
    EXPECT_FALSE(db::import_csv(c, empty, "data", std::nullopt).has_value());
    // The old table was dropped before the definition turned out to be unusable, so "data" is
    // missing altogether.
    EXPECT_EQ(lib::str(*db::get_tables(c)), "[{'name': 'old'}]");  // neither call left a table "data"
}

TEST_F(DbTest, ImportDelimiterAndTableFromFileName) {
    fs::path old = fs::current_path();
    // Moving into the directory lets the file be given by its bare name. With no table name given,
    // that name goes through the filter and becomes export2024csv.
    fs::current_path(dir);
    { std::ofstream("export-2024.csv") << "1;'a;b'\n2;'it''s'\n"; }
    auto c = open();
    auto r = db::import_csv(c, "export-2024.csv", std::nullopt, "n INT, s TEXT", false, ";", "'");
    // Restored before the assertion, because a failed ASSERT would otherwise leave later tests in
    // a directory that is about to be removed.
    fs::current_path(old);
    ASSERT_EQ(r, true);
    EXPECT_EQ(lib::str(*db::select(c, "SELECT * FROM export2024csv ORDER BY n;")),
              "[{'n': 1, 's': 'a;b'}, {'n': 2, 's': \"it's\"}]");
}

TEST_F(DbTest, ImportStopsOnceTheFileHealedAway) {
    // a quoted column name is cut at its blank, so every insert is a syntax error
    for (const char* content : {"1\n2\n", "1\n"}) {
        SCOPED_TRACE(content);
        std::string csv = file("q.csv");
        { std::ofstream(csv) << content; }
        auto c = open();
        auto r = db::import_csv(c, csv, "data", "\"my col\" TEXT");
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), "Unknown error opening or reading " + csv + ":\nCannot operate on a closed database.");
        EXPECT_FALSE(fs::exists(file()));
    }
}

TEST_F(DbTest, CutKeepsTheNewestRows) {
    auto c = open();
    ASSERT_TRUE(db::create_table(c, "v INT"));
    for (int i = 1; i <= 8; ++i) ASSERT_TRUE(db::insert(c, Map{{"v", i}}));
    ASSERT_TRUE(db::commit(c));
    // Keeps 5 rows by default: of the values 1 to 8 the rows 4 to 8 remain.
    ASSERT_EQ(db::cut(c), true);
    EXPECT_EQ(lib::str(*db::select(c, "SELECT v FROM perfdata ORDER BY v;", {}, false, false)),
              "[{'v': 4}, {'v': 5}, {'v': 6}, {'v': 7}, {'v': 8}]");
    EXPECT_EQ(sqlite3_cli(file(), "SELECT count(*) FROM perfdata;"), "8\n");  // not committed yet
    ASSERT_TRUE(db::commit(c));
    // Fewer rows than the limit of 10 exist, so nothing is deleted; a limit of 0 below empties the
    // table.
    ASSERT_EQ(db::cut(c, "perfdata", 10), true);
    EXPECT_EQ(count_rows(c, "perfdata"), "5");
    ASSERT_EQ(db::cut(c, "perfdata", 0), true);
    EXPECT_EQ(count_rows(c, "perfdata"), "0");
    db::close(c);
    auto again = open();
    EXPECT_EQ(count_rows(again, "perfdata"), "5");  // the last cut was never committed

    // an INTEGER PRIMARY KEY is the row id, whatever the order of the writes
    ASSERT_TRUE(db::create_table(again, "id INTEGER PRIMARY KEY, v TEXT", "keyed"));
    // Written out of order on purpose. The cut goes by the highest ids, so 50 and 40 stay,
    // although 20 and 30 were written last.
    for (int id : {50, 10, 40, 20, 30}) ASSERT_TRUE(db::insert(again, Map{{"id", id}}, "keyed"));
    ASSERT_EQ(db::cut(again, "keyed", 2), true);
    EXPECT_EQ(lib::str(*db::select(again, "SELECT id FROM keyed ORDER BY id;")), "[{'id': 40}, {'id': 50}]");
}

TEST_F(DbTest, CutFailures) {
    auto c = open();
    // cut() puts the table name into its statement without quotes, so a reserved word that
    // create_table accepts is a syntax error there.
    ASSERT_TRUE(db::create_table(c, "v INT", "order"));  // fine quoted, not bare
    auto r = db::cut(c, "order", 5, false);
    EXPECT_EQ(r.error(), "Operational Error: near \"order\": syntax error");
    EXPECT_TRUE(fs::exists(file()));
    r = db::cut(c, "nope");
    EXPECT_EQ(r.error(), "Operational Error: no such table: nope");
    EXPECT_FALSE(fs::exists(file()));
    // The call before healed the file away and closed the connection, so this one throws instead
    // of returning an error.
    EXPECT_THROW((void)db::cut(c), lib::Error);
}

namespace {

// Adds one row to the default table for each pair of timestamp and counter, without a commit,
// which is enough for reads on the same connection. It returns nothing because ASSERT_TRUE needs a
// void function; a failure ends this helper but not the test that called it.
void add_samples(db::Connection& c, const std::string& sensor, std::vector<std::pair<Value, Value>> ts_tx) {
    for (auto& [ts, tx] : ts_tx)
        ASSERT_TRUE(db::insert(c, Map{{"timestamp", ts}, {"interface", sensor}, {"tx_bytes", tx}, {"rx_bytes", 0}}));
}

}  // namespace

TEST_F(DbTest, LoadRatesPerSensor) {
    auto c = open();
    ASSERT_TRUE(db::create_table(c, "timestamp, interface TEXT, tx_bytes, rx_bytes"));
    // No samples at all gives the value False, not an error and not an empty list.
    EXPECT_EQ(lib::str(*db::compute_load(c, "interface", {"tx_bytes"}, 5)), "False");
    // mgmt1: load1 = 600 / 60, loadn = 3000 / 240
    add_samples(c, "mgmt1", {{1000, 9000}, {940, 8400}, {880, 7800}, {820, 7200}, {760, 6000}});
    // eth0 sorts first; its two newest samples share a timestamp
    add_samples(c, "eth0", {{500, 100}, {500, 90}, {400, 50}, {300, 30}, {100.5, 10}});
    // For each sensor the newest sample is set against the second one (suffix 1) and against the
    // fifth (suffix n). A column that the table lacks, like "nope", is left out of the result. A
    // time difference of zero, as in the first interval of eth0, gives a plain 0 instead of a
    // division.
    auto r = db::compute_load(c, "interface", {"tx_bytes", "nope", "rx_bytes"}, 5);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(
        lib::str(*r),
        "[{'interface': 'eth0', 'tx_bytes1': 0, 'tx_bytesn': 0.22528160200250313, 'rx_bytes1': 0, 'rx_bytesn': 0.0}, "
        "{'interface': 'mgmt1', 'tx_bytes1': 10.0, 'tx_bytesn': 12.5, 'rx_bytes1': 0.0, 'rx_bytesn': 0.0}]");
    EXPECT_EQ(90.0 / 399.5, 0.22528160200250313);  // the eth0 span: (100 - 10) / (500 - 100.5)

    // count 2 spans the last interval only; count 1 sets sample 1 against itself
    EXPECT_EQ(lib::str(*db::compute_load(c, "interface", {"tx_bytes"}, 2)),
              "[{'interface': 'eth0', 'tx_bytes1': 0, 'tx_bytesn': 0}, "
              "{'interface': 'mgmt1', 'tx_bytes1': 10.0, 'tx_bytesn': 10.0}]");
    // With a count of 1 the suffix n has no time span and becomes 0, while the suffix 1 still uses
    // the second sample.
    EXPECT_EQ(lib::str(*db::compute_load(c, "interface", {"tx_bytes"}, 1)),
              "[{'interface': 'eth0', 'tx_bytes1': 0, 'tx_bytesn': 0}, "
              "{'interface': 'mgmt1', 'tx_bytes1': 10.0, 'tx_bytesn': 0}]");
    EXPECT_THROW((void)db::compute_load(c, "interface", {"tx_bytes"}, 0), lib::ValueError);

    // one sensor short of samples: no rates at all, whichever sorts first
    for (const char* sensor : {"a-short", "z-short"}) {
        auto d = open(std::string(sensor) + ".db");
        ASSERT_TRUE(db::create_table(d, "timestamp, interface TEXT, tx_bytes, rx_bytes"));
        add_samples(d, "mgmt1", {{1000, 9000}, {940, 8400}, {880, 7800}, {820, 7200}, {760, 6000}});
        add_samples(d, sensor, {{4, 4}, {3, 3}, {2, 2}, {1, 1}});
        // The short sensor has 4 samples where 5 are asked for, and this voids the rates of mgmt1
        // as well, which has enough.
        EXPECT_EQ(lib::str(*db::compute_load(d, "interface", {"tx_bytes"}, 5)), "False") << sensor;
        add_samples(d, "lonely", {{1, 1}});
        // A count of 1 lets a sensor with one sample through the check on the number of samples,
        // but the rate of the last interval still needs a second one, so this throws.
        EXPECT_THROW((void)db::compute_load(d, "interface", {"tx_bytes"}, 1), lib::IndexError);
    }
}

TEST_F(DbTest, LoadRatesOnOddTables) {
    auto c = open();
    ASSERT_TRUE(db::create_table(c, "timestamp, interface TEXT, tx_bytes, rx_bytes"));
    add_samples(c, "eth0", {{2, 20}, {1, 10}});
    // In SQL a comparison with NULL is never true, so this row names a sensor whose own samples
    // cannot be selected. That makes the whole result False, although eth0 has enough samples for
    // a count of 1.
    ASSERT_TRUE(db::insert(c, Map{{"timestamp", 3}, {"interface", lib::none}, {"tx_bytes", 1}}));
    // a sensor without value finds no samples
    EXPECT_EQ(lib::str(*db::compute_load(c, "interface", {"tx_bytes"}, 1)), "False");

    ASSERT_TRUE(db::create_table(c, "ts, interface TEXT", "nots"));
    ASSERT_TRUE(db::insert(c, Map{{"ts", 1}, {"interface", "eth0"}}, "nots"));
    // The missing column is found by the database, so it is an operational error and heals the
    // file; the test then goes on with a new connection.
    auto r = db::compute_load(c, "interface", {"tx_bytes"}, 1, "nots");
    EXPECT_EQ(r.error(), "Operational Error: no such column: timestamp");
    EXPECT_FALSE(fs::exists(file()));

    auto d = open();
    ASSERT_TRUE(db::create_table(d, "timestamp, interface TEXT, tx_bytes, rx_bytes"));
    add_samples(d, "eth0", {{2, "many"}, {1, 10}});
    // The text "many" can be stored because the column has no type. It fails only when the
    // difference is computed, and that error is thrown and not returned.
    EXPECT_THROW((void)db::compute_load(d, "interface", {"tx_bytes"}, 2), lib::TypeError);
}
