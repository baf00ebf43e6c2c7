#include "lib/version.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "lib/cache.hpp"
#include "lib/error.hpp"
#include "lib/globals.hpp"
#include "lib/time.hpp"

namespace fs = std::filesystem;
using lib::version::check_eol;
using lib::version::version;
using lib::version::VersionTuple;

TEST(Version, Tuples) {
    struct Case {
        std::string text;
        std::size_t maxlen;
        VersionTuple want;
    };
    const std::vector<Case> cases = {
        {"1", 3, {1, 0, 0}},
        {"1.2", 3, {1, 2, 0}},
        {"1.2.3alpha", 3, {1, 2, 3}},
        {"1.2.3alpha4", 3, {1, 2, 34}},  // letters vanish without separating
        {"2.6.12rc1", 3, {2, 6, 121}},
        {"v5.13.19-4-pve", 3, {5, 13, 19}},
        {"v5.13.19-4-pve", 4, {5, 13, 19, 4}},
        {"v3.0.7-2", 3, {3, 0, 7}},
        {"2.6.12-1", 3, {2, 6, 12}},
        {"-2.6", 3, {2, 6, 0}},  // "-" is a separator, never a sign
        {"1..2", 3, {1, 2, 0}},
        {".1.2.", 3, {1, 2, 0}},
        {"1.2.3.4", 3, {1, 2, 3}},
        {"1.2.3.4", 4, {1, 2, 3, 4}},
        {"5", 1, {5}},
        {"007.08", 3, {7, 8, 0}},
        {"", 3, {0, 0, 0}},
        {"abc", 3, {0, 0, 0}},
        {"...---", 3, {0, 0, 0}},
        {"1.2\xff.3", 3, {1, 2, 3}},  // a carried byte is just another dropped character
        {"99999999999999999999999.1", 3, {INT64_MAX, 1, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(version(c.text, c.maxlen), c.want) << c.text << " maxlen " << c.maxlen;
}

TEST(Version, TuplesOrderNumerically) {
    EXPECT_LT(version("v3.0.7-2"), version("3.0.11"));
    EXPECT_LT(version("2.6.9"), version("2.6.10"));
    EXPECT_EQ(version("2.6"), version("2.6.0"));
}

TEST(Version, Version2Float) {
    struct Case {
        std::string text;
        double want;
    };
    const std::vector<Case> cases = {
        {"Version v17.3.2.0", 17.32},
        {"17.3.2.0", 17.32},
        {"21.60-53-93285", 21.605393285},
        {"2.6.12", 2.612},
        {"2.6.1", 2.61},
        {"2.6.10", 2.61},
        {"10.0.0", 10.0},
        {"42", 42.0},
        {".5", 0.5},
        {"7.", 7.0},
        {"1..2", 1.2},
    };
    for (const auto& c : cases) EXPECT_EQ(lib::version::version2float(c.text), c.want) << c.text;
    for (const char* bad : {"", "v", ".", "..", "-", "abc"})
        EXPECT_THROW(lib::version::version2float(bad), lib::ValueError) << bad;
}

TEST(Version, OsInfo) {
    std::string info = lib::version::get_os_info();
    if (!fs::exists("/etc/os-release")) GTEST_SKIP() << "no /etc/os-release";
    EXPECT_FALSE(info.empty());
    EXPECT_EQ(info.find('\n'), std::string::npos);
    EXPECT_NE(info.front(), ' ');
    EXPECT_NE(info.back(), ' ');
}

namespace {

// The openvpn release cycles of the built-in table.
const char* kOpenvpn = R"([
 {"cycle": "2.6", "releaseDate": "2023-01-25", "eol": false, "latest": "2.6.13", "latestReleaseDate": "2025-01-14", "lts": false, "support": true},
 {"cycle": "2.5", "releaseDate": "2020-10-27", "eol": false, "latest": "2.5.11", "latestReleaseDate": "2024-07-18", "lts": false, "support": "2024-07-18"},
 {"cycle": "2.4", "releaseDate": "2016-12-16", "eol": "2023-03-31", "latest": "2.4.12", "latestReleaseDate": "2022-03-17", "lts": false, "support": "2022-03-17"},
 {"cycle": "2.3", "releaseDate": "2013-01-02", "eol": "2021-06-30", "latest": "2.3.18", "latestReleaseDate": "2017-09-25", "lts": false, "support": "2017-09-25"},
 {"cycle": "2.2", "releaseDate": "2011-04-21", "eol": "2015-11-30", "latest": "2.2.3", "latestReleaseDate": "2014-11-30", "lts": false, "support": "2014-11-30"},
 {"cycle": "2.1", "releaseDate": "2009-12-11", "eol": "2011-11-30", "latest": "2.1.4", "latestReleaseDate": "2010-11-06", "lts": false, "support": "2010-11-06"}
])";

// "YYYY-MM-DD" of the local date `days` from today.
std::string day_text(int days) {
    using namespace std::chrono;
    lib::DateTime t = lib::time::now_datetime();
    year_month_day ymd(sys_days(year(t.year) / month(unsigned(t.month)) / day(unsigned(t.day))) +
                       std::chrono::days(days));
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()));
    return buf;
}

using lib::version::EolOptions;

// The temporary directory is looked up once per process, so the whole test program shares one
// private directory, set before the first lookup, and every test starts with no cache file in
// it. The online source is a closed loopback port, so only the cache (seeded here) or nothing
// answers.
const fs::path& private_tmpdir() {
    static char tmpl[] = "/tmp/zv-version-test-XXXXXX";
    static const fs::path dir = [] {
        if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
        setenv("TMPDIR", tmpl, 1);
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(tmpl, ec);
        });
        return fs::path(tmpl);
    }();
    return dir;
}

// The user's own folder in it, where the cache file lives.
fs::path own_folder() {
    return private_tmpdir() / ("zarnivelt-checkvane-" + std::to_string(geteuid()));
}

class CheckEol : public ::testing::Test {
protected:
    void SetUp() override { fs::remove(own_folder() / "zarnivelt-lib-version.db"); }
    void TearDown() override {
        fs::permissions(own_folder(), fs::perms::owner_all);
        fs::remove(own_folder() / "zarnivelt-lib-version.db");
    }
    const std::string product = "http://127.0.0.1:1/api/openvpn.json";

    void seed(const std::string& json) {
        ASSERT_TRUE(lib::cache::set(product, json, lib::time::now() + 86400, "", "zarnivelt-lib-version.db"));
    }
    std::pair<int, std::string> eval(const std::string& installed, const EolOptions& o = {}) {
        EolOptions offline = o;
        offline.no_proxy = true;
        offline.timeout = 2;
        return check_eol(product, installed, offline);
    }
    std::pair<int, std::string> eval_with(const std::string& json, const std::string& installed,
                                          const EolOptions& o = {}) {
        seed(json);
        return eval(installed, o);
    }
};

using Verdict = std::pair<int, std::string>;
using lib::STATE_OK;
using lib::STATE_UNKNOWN;
using lib::STATE_WARN;

}  // namespace

TEST_F(CheckEol, OpenvpnCycles) {
    seed(kOpenvpn);
    EolOptions patch{.check_patch = true}, minor{.check_minor = true};
    struct Case {
        std::string installed;
        EolOptions opts;
        Verdict want;
    };
    const std::vector<Case> cases = {
        {"2.6.12", {}, {STATE_OK, "EOL unknown, patch 2.6.13 available"}},
        {"2.6.12", patch, {STATE_WARN, "EOL unknown, patch 2.6.13 available [WARNING]"}},
        {"2.6.13", patch, {STATE_OK, "EOL unknown"}},
        {"2.4.7",
         {},
         {STATE_WARN, "full support ended on 2022-03-17; EOL 2023-03-31 -30d [WARNING], minor 2.6.13 available, "
                      "patch 2.4.12 available"}},
        {"2.5.11", {}, {STATE_OK, "full support ended on 2024-07-18; EOL unknown, minor 2.6.13 available"}},
        {"2.5.11", minor,
         {STATE_WARN, "full support ended on 2024-07-18; EOL unknown, minor 2.6.13 available [WARNING]"}},
        {"v2.3.4-debian", {.offset_eol = 0},
         {STATE_WARN, "full support ended on 2017-09-25; EOL 2021-06-30 +0d [WARNING], minor 2.6.13 available, "
                      "patch 2.3.18 available"}},
        {"2.7.0", {}, {STATE_UNKNOWN, "version 2.7.0 unknown"}},
        {"3.0.0", {}, {STATE_UNKNOWN, "version 3.0.0 unknown"}},
        {"2", {}, {STATE_UNKNOWN, "version 2 unknown"}},
        {"", {}, {STATE_UNKNOWN, "version  unknown"}},
    };
    for (const auto& c : cases) EXPECT_EQ(eval(c.installed, c.opts), c.want) << c.installed;
}

TEST_F(CheckEol, OffsetMovesTheEolDate) {
    struct Case {
        int eol_in_days;
        std::int64_t offset;
        bool warns;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {-5, -30, true, "-30d"}, {-5, 0, true, "+0d"},   {-5, 4, true, "+4d"},     {-5, 5, true, "+5d"},
        {-5, 6, false, "+6d"},   {-5, 10, false, "+10d"}, {0, 0, true, "+0d"},     {1, 0, false, "+0d"},
        {10, -30, true, "-30d"}, {10, -10, true, "-10d"}, {10, -9, false, "-9d"},  {10, 0, false, "+0d"},
    };
    for (const auto& c : cases) {
        std::string date = day_text(c.eol_in_days);
        auto got = eval_with(R"([{"cycle": "1.0", "eol": ")" + date + R"(", "latest": "1.0.3"}])", "1.0.3",
                             {.offset_eol = c.offset});
        std::string want = "EOL " + date + " " + c.shown + (c.warns ? " [WARNING]" : "");
        EXPECT_EQ(got, Verdict(c.warns ? STATE_WARN : STATE_OK, want)) << c.eol_in_days << " " << c.offset;
    }
}

TEST_F(CheckEol, NewerReleases) {
    // newest first; the 2.6 cycle is out of order on purpose: the first record of a major decides
    const char* list = R"([
      {"cycle": "3.1", "eol": false, "latest": "3.1.2"},
      {"cycle": "2.7", "eol": false, "latest": "2.7.4"},
      {"cycle": "2.6", "eol": false, "latest": "2.6.13"},
      {"cycle": "2.9", "eol": false, "latest": "2.9.9"},
      {"cycle": "2.6.1", "eol": false, "latest": "2.6.99"}])";
    seed(list);
    EolOptions all{.check_major = true, .check_minor = true, .check_patch = true};
    EXPECT_EQ(eval("2.6.1"),
              Verdict(STATE_OK, "EOL unknown, major 3.1.2 available, minor 2.7.4 available, patch 2.6.13 available"));
    EXPECT_EQ(eval("2.6.1", all),
              Verdict(STATE_WARN, "EOL unknown, major 3.1.2 available [WARNING], minor 2.7.4 available [WARNING], "
                                  "patch 2.6.13 available [WARNING]"));
    EXPECT_EQ(eval("2.7.4", all), Verdict(STATE_WARN, "EOL unknown, major 3.1.2 available [WARNING]"));
    EXPECT_EQ(eval("3.1.2", all), Verdict(STATE_OK, "EOL unknown"));
    EXPECT_EQ(eval("2.9.0"),
              Verdict(STATE_OK, "EOL unknown, major 3.1.2 available, patch 2.9.9 available"));  // no minor note
}

TEST_F(CheckEol, ExtendedSupportColumn) {
    std::string past = day_text(-100);
    std::string list = R"([
      {"cycle": "10.6", "eol": ")" + past + R"(", "extendedSupport": true, "latest": "10.6.1"},
      {"cycle": "10.5", "eol": ")" + past + R"(", "extendedSupport": ")" + day_text(400) + R"(", "latest": "10.5.1"},
      {"cycle": "10.4", "eol": ")" + past + R"(", "latest": "10.4.1"}])";
    seed(list);
    EXPECT_EQ(eval("10.6.1", {.extended_support = true}), Verdict(STATE_OK, "EOL unknown"));
    EXPECT_EQ(eval("10.6.1"), Verdict(STATE_WARN, "EOL " + past + " -30d [WARNING]"));
    EXPECT_EQ(eval("10.5.1", {.extended_support = true}), Verdict(STATE_OK, "EOL " + day_text(400) + " -30d, minor 10.6.1 available"));
    EXPECT_EQ(eval("10.4.1", {.extended_support = true}),
              Verdict(STATE_WARN, "EOL " + past + " -30d [WARNING], minor 10.6.1 available"));
}

TEST_F(CheckEol, RecordsWithoutLatestGiveTheVerdictOnly) {
    seed(R"([{"cycle": "7.6", "eol": "2999-01-25", "support": "2999-01-01"},
             {"cycle": "6.0", "eol": "2022-09-29", "support": "2021-03-29"}])");
    EXPECT_EQ(eval("6.0.3", {.check_major = true}),
              Verdict(STATE_WARN, "full support ended on 2021-03-29; EOL 2022-09-29 -30d [WARNING]"));
    EXPECT_EQ(eval("7.6.0", {.check_major = true}), Verdict(STATE_OK, "EOL 2999-01-25 -30d"));
    // one record without latest is enough to leave the notes out
    seed(R"([{"cycle": "2", "eol": false, "latest": "2.9"}, {"cycle": "1", "eol": false}])");
    EXPECT_EQ(eval("1.0", {.check_major = true}), Verdict(STATE_OK, "EOL unknown"));
}

TEST_F(CheckEol, EolTrueIsReachedWithoutADate) {
    seed(R"([{"cycle": "2", "eol": false, "latest": "2.9"},
             {"cycle": "1", "eol": true, "support": true, "extendedSupport": true, "latest": "1.4"}])");
    EXPECT_EQ(eval("1.2"), Verdict(STATE_WARN, "EOL reached [WARNING], major 2.9 available, minor 1.4 available"));
    EXPECT_EQ(eval("1.4", {.check_major = true}),
              Verdict(STATE_WARN, "EOL reached [WARNING], major 2.9 available [WARNING]"));
    EXPECT_EQ(eval("2.9"), Verdict(STATE_OK, "EOL unknown"));
    // extendedSupport true means extended support without a known end, not an end
    EXPECT_EQ(eval("1.4", {.extended_support = true}), Verdict(STATE_OK, "EOL unknown, major 2.9 available"));
}

TEST_F(CheckEol, UnusableCacheTextsAreMisses) {
    // Nothing answers online and the table knows no loopback address: a miss ends as unknown product.
    const Verdict unknown_product{STATE_UNKNOWN, "product " + product + " unknown"};
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    for (std::string text : {"not json", "[]", "{}", "null", "false", "0", "\"\"", "[1,"}) {
        seed(text);
        EXPECT_EQ(eval("2.6.12"), unknown_product) << text;
    }
    seed(deep);
    EXPECT_EQ(eval("2.6.12"), unknown_product);
    // Present but not a list of records: the lookup finds nothing.
    for (const char* text : {R"({"cycle": "2.6"})", R"(["2.6"])", R"("2.6")", "1"}) {
        seed(text);
        EXPECT_EQ(eval("2.6.12"), Verdict(STATE_UNKNOWN, "version 2.6.12 unknown")) << text;
    }
}

TEST_F(CheckEol, CacheHitIsNotRewritten) {
    ASSERT_TRUE(lib::cache::set(product, kOpenvpn, lib::time::now() + 1000, "", "zarnivelt-lib-version.db"));
    lib::Value before = lib::cache::get(product, true, "", "zarnivelt-lib-version.db");
    ASSERT_TRUE(before.is_map());
    EXPECT_EQ(eval("2.6.12").first, STATE_OK);
    EXPECT_EQ(lib::cache::get(product, true, "", "zarnivelt-lib-version.db"), before);
}

TEST_F(CheckEol, UnknownEverywhereIsNotCached) {
    EXPECT_EQ(eval("2.6.12"), Verdict(STATE_UNKNOWN, "product " + product + " unknown"));
    EXPECT_EQ(lib::cache::get(product, false, "", "zarnivelt-lib-version.db"), lib::Value(false));
}

TEST_F(CheckEol, CacheInAFolderOthersCanWriteIsNeitherReadNorWritten) {
    seed(kOpenvpn);
    const fs::path file = own_folder() / "zarnivelt-lib-version.db";
    ASSERT_TRUE(fs::exists(file));
    const auto size = fs::file_size(file);
    const auto mtime = fs::last_write_time(file);
    fs::permissions(own_folder(), fs::perms::all);
    EXPECT_EQ(eval("2.6.12"), Verdict(STATE_UNKNOWN, "product " + product + " unknown"));
    EXPECT_FALSE(lib::cache::set(product, "[]", lib::time::now() + 1000, "", "zarnivelt-lib-version.db"));
    EXPECT_EQ(fs::file_size(file), size);
    EXPECT_EQ(fs::last_write_time(file), mtime);
    EXPECT_EQ(std::distance(fs::directory_iterator(own_folder()), fs::directory_iterator()), 1);
}

TEST_F(CheckEol, MalformedReleaseDataRaises) {
    struct Case {
        std::string json;
        EolOptions opts;
    };
    const std::vector<Case> value_errors = {
        {R"([{"cycle": "1.0", "eol": "2020/01/01", "latest": "1.0.1"}])", {}},
        {R"([{"cycle": "1.0", "eol": false, "support": "01.01.2020", "latest": "1.0.1"}])", {}},
    };
    for (const auto& c : value_errors) EXPECT_THROW(eval_with(c.json, "1.0.1", c.opts), lib::ValueError) << c.json;
    EXPECT_THROW(eval_with(R"([{"cycle": "1.0", "latest": "1.0.1"}])", "1.0.1"), lib::KeyError);
    EXPECT_THROW(eval_with(R"([{"cycle": "1.0", "eol": false, "latest": 1.1}])", "1.0.1"), lib::TypeError);
    // zoned dates cannot be compared with the local clock
    EXPECT_THROW(eval_with(R"([{"cycle": "1.0", "eol": "2020-01-01+0000", "latest": "1.0.1"}])", "1.0.1",
                           {.pattern = "%Y-%m-%d%z"}),
                 lib::TypeError);
    // an offset beyond the calendar
    EXPECT_THROW(eval_with(R"([{"cycle": "1.0", "eol": "2020-01-01", "latest": "1.0.1"}])", "1.0.1",
                           {.offset_eol = 4000000}),
                 lib::Error);
    EXPECT_THROW(eval_with(R"([{"cycle": "1.0", "eol": "2020-01-01", "latest": "1.0.1"}])", "1.0.1",
                           {.offset_eol = INT64_MIN}),
                 lib::Error);
}
