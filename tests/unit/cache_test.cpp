/*
 * Runs the key-value cache against a real SQLite file in a temporary directory made for each test.
 * The fixture's set and get go through the library, while sqlite3_cli looks into the same file
 * from outside, so that stored rows and layout are checked too. A lookup can change the file,
 * since it removes expired rows and unusable databases, so the order of calls within a test
 * matters.
 */
#include "lib/cache.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "lib/time.hpp"
#include "sqlite_cli.hpp"

namespace fs = std::filesystem;
using lib::Value;

namespace {

class CacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "zv-cache-test-XXXXXX").string();
        // mkdtemp writes the final name over the X characters in place and so needs a writable
        // buffer. dir is set only once this has worked.
        ASSERT_TRUE(mkdtemp(tmpl.data()));
        dir = tmpl;
    }
    void TearDown() override { fs::remove_all(dir); }

    // expire is a point in time in epoch seconds, not a duration. 0 means that the entry does not
    // expire.
    bool set(const std::string& key, const std::string& value, std::int64_t expire = 0) {
        return lib::cache::set(key, value, expire, dir);
    }
    Value get(const std::string& key, bool as_dict = false) { return lib::cache::get(key, as_dict, dir); }
    std::string file() const { return dir + "/zarnivelt-checkvane-cache.db"; }

    std::string dir;
};

}  // namespace

TEST_F(CacheTest, MissingFileReadsAsFalseAndIsNotLeftBehind) {
    EXPECT_EQ(get("k"), Value(false));
    // A miss is the boolean false itself, so a caller can tell it from a stored empty text.
    EXPECT_TRUE(get("k").is_bool());
    EXPECT_FALSE(fs::exists(file()));
}

TEST_F(CacheTest, StoresReplacesAndReturnsEntries) {
    ASSERT_TRUE(set("https://example.invalid/api/openvpn.json", "[{\"cycle\": \"2.6\"}]"));
    EXPECT_EQ(get("https://example.invalid/api/openvpn.json"), Value("[{\"cycle\": \"2.6\"}]"));
    EXPECT_EQ(get("other"), Value(false));

    ASSERT_TRUE(set("k", "old", 0));
    std::int64_t later = lib::time::now() + 3600;
    // Writing a key again replaces both its value and its expiry, and the count below shows that a
    // single row remains.
    ASSERT_TRUE(set("k", "new", later));
    EXPECT_EQ(get("k"), Value("new"));
    EXPECT_EQ(lib::str(get("k", true)), "{'key': 'k', 'value': 'new', 'timestamp': " + std::to_string(later) + "}");
    EXPECT_EQ(sqlite3_cli(file(), "SELECT count(*) FROM cache WHERE key = 'k';"), "1\n");

    EXPECT_EQ(sqlite3_cli(file(), "SELECT sql FROM sqlite_master ORDER BY rowid;"),
              "CREATE TABLE \"cache\" (key TEXT NOT NULL, value TEXT NOT NULL, timestamp INT NOT NULL)\n"
              "CREATE UNIQUE INDEX idx_655779150fadbcf2d4d9ef7100cf45977dfd794b ON \"cache\" (key)\n");
}

TEST_F(CacheTest, ExpiredEntryPurgesEveryExpiredEntry) {
    std::int64_t now = lib::time::now();
    ASSERT_TRUE(set("forever", "a", 0));
    ASSERT_TRUE(set("future", "b", now + 3600));
    // set takes a time that has already passed, which gives expired entries without waiting.
    ASSERT_TRUE(set("past", "c", now - 10));
    ASSERT_TRUE(set("also-past", "d", now - 1));
    // reading a live entry purges nothing
    EXPECT_EQ(get("future"), Value("b"));
    EXPECT_EQ(sqlite3_cli(file(), "SELECT count(*) FROM cache;"), "4\n");

    // Reading one expired entry removes them all: "also-past" goes too, though nobody asked for
    // it. "forever" stays, so its 0 must not be compared with the clock like a real time.
    EXPECT_EQ(get("past"), Value(false));
    EXPECT_EQ(sqlite3_cli(file(), "SELECT key FROM cache ORDER BY key;"), "forever\nfuture\n");
    EXPECT_EQ(get("forever"), Value("a"));
}

TEST_F(CacheTest, EntryExpiresAtItsSecond) {
    std::int64_t expire = lib::time::now() + 1;
    ASSERT_TRUE(set("k", "v", expire));
    // on a busy machine the second may pass during the read: only a read that ended before it counts
    const Value before = get("k");
    if (lib::time::now() < expire) {
        EXPECT_EQ(before, Value("v"));
    }
    while (lib::time::now() < expire) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The entry is already gone when the clock equals expire: it lives only while now is less than
    // expire.
    EXPECT_EQ(get("k"), Value(false));
    EXPECT_EQ(sqlite3_cli(file(), "SELECT count(*) FROM cache;"), "0\n");
}

TEST_F(CacheTest, ForeignLayoutHealsOnTheNextRun) {
    sqlite3_cli(file(), "CREATE TABLE cache (k TEXT, v TEXT); INSERT INTO cache VALUES ('k', 'v');");
    ASSERT_TRUE(fs::exists(file()));
    EXPECT_EQ(get("k"), Value(false));
    // The lookup has deleted the file with the foreign columns, so the next set can build a new
    // one.
    EXPECT_FALSE(fs::exists(file()));
    ASSERT_TRUE(set("k", "fresh"));
    EXPECT_EQ(get("k"), Value("fresh"));

    // a file that is no database at all cannot be written; the next lookup heals it away, so
    // that later runs cache again instead of failing for ever
    fs::remove(file());
    {
        FILE* f = std::fopen(file().c_str(), "w");
        std::fputs(std::string(2048, 'x').c_str(), f);
        std::fclose(f);
    }
    // A failed set reports false and leaves the file in place. Only the lookup below removes it.
    EXPECT_FALSE(set("k", "v"));
    EXPECT_TRUE(fs::exists(file()));
    EXPECT_EQ(get("k"), Value(false));
    EXPECT_FALSE(fs::exists(file()));
    ASSERT_TRUE(set("k", "v"));
    EXPECT_EQ(get("k"), Value("v"));
}

TEST_F(CacheTest, OwnFileName) {
    ASSERT_TRUE(lib::cache::set("p", "[]", 0, dir, "zarnivelt-lib-version.db"));
    EXPECT_TRUE(fs::exists(dir + "/zarnivelt-lib-version.db"));
    EXPECT_EQ(lib::cache::get("p", false, dir, "zarnivelt-lib-version.db"), Value("[]"));
    // Each file name is a cache of its own, so the default file does not know this key.
    EXPECT_EQ(get("p"), Value(false));
    EXPECT_FALSE(lib::cache::set("p", "[]", 0, dir + "/missing"));
}
