#include "lib/time.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>

#include "clocks.hpp"
#include "lib/error.hpp"

namespace t = lib::time;

namespace {

constexpr const char* TZ_UTC = "UTC0";
constexpr const char* TZ_CET = "CET-1CEST,M3.5.0,M10.5.0/3";
constexpr const char* TZ_EST = "EST5EDT,M3.2.0,M11.1.0";

// Runs the test body under a TZ setting and restores the previous one.
class ZoneGuard {
public:
    explicit ZoneGuard(const char* tz) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~ZoneGuard() {
        if (old_)
            setenv("TZ", old_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> old_;
};

const char* RFC = "%a, %d %b %Y %H:%M:%S %z";

}  // namespace

// Expectations taken once from the reference strptime.
TEST(TimeParse, TableOfTexts) {
    struct Case {
        const char* text;
        const char* pattern;
        const char* want;  // text form, or nullptr for an error
    } cases[] = {
        {"2021-05-08 09:32:09", "%Y-%m-%d %H:%M:%S", "2021-05-08 09:32:09"},
        {"2021-05-08 09:32:09 ", "%Y-%m-%d %H:%M:%S", nullptr},
        {"2021-05-08  09:32:09", "%Y-%m-%d %H:%M:%S", "2021-05-08 09:32:09"},
        {"2021-05-08\t\n09:32:09", "%Y-%m-%d %H:%M:%S", "2021-05-08 09:32:09"},
        {"2021-05-0809:32:09", "%Y-%m-%d %H:%M:%S", nullptr},
        {"2021-13-08 09:32:09", "%Y-%m-%d %H:%M:%S", nullptr},
        {"2021-04-31 09:32:09", "%Y-%m-%d %H:%M:%S", nullptr},
        {"2021-05-08 24:00:00", "%Y-%m-%d %H:%M:%S", nullptr},
        {"2021-05-08 23:60:00", "%Y-%m-%d %H:%M:%S", nullptr},
        {"2021-05-08 23:59:60", "%Y-%m-%d %H:%M:%S", nullptr},
        {"2021-5-8 9:3:9", "%Y-%m-%d %H:%M:%S", "2021-05-08 09:03:09"},
        {"21-05-08 09:32:09", "%Y-%m-%d %H:%M:%S", nullptr},
        {"2021-05-08", "%Y-%m-%d %H:%M:%S", nullptr},
        {"2021-05-08 09:32", "%Y-%m-%d %H:%M:%S", nullptr},
        {"x2021-05-08 09:32:09", "%Y-%m-%d %H:%M:%S", nullptr},
        {"2024-02-29", "%Y-%m-%d", "2024-02-29 00:00:00"},
        {"2023-02-29", "%Y-%m-%d", nullptr},
        {"1900-02-29", "%Y-%m-%d", nullptr},
        {"2000-02-29", "%Y-%m-%d", "2000-02-29 00:00:00"},
        {"0000-01-01", "%Y-%m-%d", nullptr},
        {"2024-3- 8", "%Y-%m-%d", "2024-03-08 00:00:00"},
        {"2025-03-03T10:15:30", "%Y-%m-%dT%H:%M:%S", "2025-03-03 10:15:30"},
        {"2025-03-03t10:15:30", "%Y-%m-%dT%H:%M:%S", "2025-03-03 10:15:30"},
        {"Sat, 08 Mar 2025 10:15:00 +0000", RFC, "2025-03-08 10:15:00+00:00"},
        {"sat, 08 MAR 2025 10:15:00 +0000", RFC, "2025-03-08 10:15:00+00:00"},
        {"Mon, 08 Mar 2025 10:15:00 -0500", RFC, "2025-03-08 10:15:00-05:00"},
        {"Sat, 8 Mar 2025 10:15:00 +05:30", RFC, "2025-03-08 10:15:00+05:30"},
        {"Sat, 08 Mar 2025 10:15:00 Z", RFC, "2025-03-08 10:15:00+00:00"},
        {"Sat, 08 Mar 2025 10:15:00 GMT", RFC, nullptr},
        {"Sat, 08 Mar 2025 10:15:00 +0000 x", RFC, nullptr},
        {"Sat, 08 Mar 2025 10:15:00 +0060", RFC, nullptr},
        {"Sat, 08 Mar 2025 10:15:00 +2400", RFC, nullptr},
        {"Saturday, 08 Mar 2025 10:15:00 +0000", RFC, nullptr},
        {"Sat, 08 March 2025 10:15:00 +0000", RFC, nullptr},
        {"2025-03-01 12:00:00 +0200", "%Y-%m-%d %H:%M:%S %z", "2025-03-01 12:00:00+02:00"},
        {"2025-03-01 12:00:00 -02:30", "%Y-%m-%d %H:%M:%S %z", "2025-03-01 12:00:00-02:30"},
        {"12:00", "%H:%M", "1900-01-01 12:00:00"},
        {"112", "%m%d", "1900-11-02 00:00:00"},
        {"100% done", "100%% done", "1900-01-01 00:00:00"},
        {"", "%Y", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.pattern);
        if (c.want) {
            EXPECT_EQ(lib::str(t::timestr2datetime(c.text, c.pattern)), c.want);
        } else {
            EXPECT_THROW(t::timestr2datetime(c.text, c.pattern), lib::ValueError);
        }
    }
}

TEST(TimeParse, ZoneOnlyWhenPatternReadsOne) {
    EXPECT_FALSE(t::timestr2datetime("2025-03-01 12:00:00").utc_offset.has_value());
    auto d = t::timestr2datetime("Sat, 08 Mar 2025 10:15:00 -0500", RFC);
    ASSERT_TRUE(d.utc_offset.has_value());
    EXPECT_EQ(*d.utc_offset, -5 * 3600);
    EXPECT_THROW(t::timestr2datetime("2025-03-01", "%Y-%q"), lib::ValueError);
}

TEST(TimeParse, RepeatedDirectiveRefusedAndReadingIsFast) {
    std::string many;
    for (int i = 0; i < 28; ++i) many += "%d";
    EXPECT_THROW(t::timestr2datetime(std::string(42, '1') + "x", many), lib::ValueError);
    EXPECT_THROW(t::timestr2datetime("1 1", "%d %d"), lib::ValueError);
    EXPECT_THROW(t::timestr2datetime("1 1", "%b %b"), lib::ValueError);
    EXPECT_EQ(lib::str(t::timestr2datetime("15 Mar 3 2025", "%d %b %m %Y")), "2025-03-15 00:00:00");

    // Every directive that may branch, once each, against texts that nearly fit: all fail fast.
    const std::string all = "%d%m%H%M%S %z%Y%a%b";
    const double cpu0 = cpu_seconds();
    for (const std::string& text : {std::string(40, '1') + "x", std::string("1111111111 +01:00") + "x",
                                   std::string("11111 ") + std::string(100000, ' ') + "x",
                                   std::string(100000, ' ') + "1"}) {
        EXPECT_THROW(t::timestr2datetime(text, all), lib::ValueError);
        EXPECT_THROW(t::timestr2datetime(text, " %d %m %H %M %S "), lib::ValueError);
    }
    EXPECT_LT(cpu_seconds() - cpu0, 1);
}

TEST(TimeEpoch, AwareTextsAreTheSameEverywhere) {
    for (const char* tz : {TZ_UTC, TZ_CET, TZ_EST}) {
        ZoneGuard zone(tz);
        SCOPED_TRACE(tz);
        // noon UTC on 2025-03-01
        EXPECT_EQ(t::timestr2epoch("2025-03-01 12:00:00", t::DEFAULT_PATTERN, t::UTC), 1740830400.0);
        // the read offset counts, unless a zone replaces it
        EXPECT_EQ(t::timestr2epoch("2025-03-01 12:00:00 +0200", "%Y-%m-%d %H:%M:%S %z"), 1740823200.0);
        EXPECT_EQ(t::timestr2epoch("2025-03-01 12:00:00 +0200", "%Y-%m-%d %H:%M:%S %z", t::UTC), 1740830400.0);
        EXPECT_EQ(t::timestr2epoch("2025-03-03T10:15:30", "%Y-%m-%dT%H:%M:%S", t::UTC), 1740996930.0);
    }
}

TEST(TimeEpoch, NaiveTextsAreLocalTime) {
    struct Case {
        const char* tz;
        const char* text;
        double want;
    } cases[] = {
        {TZ_UTC, "2025-03-01 12:00:00", 1740830400.0},  {TZ_CET, "2025-03-01 12:00:00", 1740826800.0},
        {TZ_EST, "2025-03-01 12:00:00", 1740848400.0},  {TZ_CET, "2021-05-08 09:32:09", 1620459129.0},
        {TZ_CET, "2025-07-01 00:00:00", 1751320800.0},  {TZ_EST, "2025-07-01 00:00:00", 1751342400.0},
        {TZ_CET, "1900-01-01 00:00:00", -2208992400.0},
    };
    for (const auto& c : cases) {
        ZoneGuard zone(c.tz);
        SCOPED_TRACE(std::string(c.tz) + " " + c.text);
        EXPECT_EQ(t::timestr2epoch(c.text), c.want);
    }
}

TEST(TimeEpoch, Epoch2isoByZone) {
    struct Case {
        const char* tz;
        lib::Value in;
        const char* want;
    } cases[] = {
        {TZ_CET, 1620459129, "2021-05-08 09:32:09"},
        {TZ_CET, "1620459129.9", "2021-05-08 09:32:09"},
        {TZ_CET, 1620459129.9, "2021-05-08 09:32:09"},
        {TZ_UTC, 1620459129, "2021-05-08 07:32:09"},
        {TZ_EST, 1620459129, "2021-05-08 03:32:09"},
        {TZ_UTC, -1.5, "1969-12-31 23:59:58"},
        {TZ_EST, 0, "1969-12-31 19:00:00"},
        {TZ_UTC, " 1741000000 ", "2025-03-03 11:06:40"},
    };
    for (const auto& c : cases) {
        ZoneGuard zone(c.tz);
        SCOPED_TRACE(std::string(c.tz) + " " + lib::str(c.in));
        EXPECT_EQ(t::epoch2iso(c.in), c.want);
    }
    EXPECT_THROW(t::epoch2iso("soon"), lib::ValueError);
    EXPECT_THROW(t::epoch2iso(lib::none), lib::TypeError);
    EXPECT_THROW(t::epoch2iso("nan"), lib::ValueError);
    EXPECT_THROW(t::epoch2iso(1e300), lib::ValueError);
}

TEST(TimeOffset, UtcOffsetByZone) {
    {
        ZoneGuard zone(TZ_UTC);
        EXPECT_EQ(t::utc_offset(), "+0000");
    }
    {
        ZoneGuard zone("IST-5:30");
        EXPECT_EQ(t::utc_offset(), "+0530");
    }
    {
        ZoneGuard zone("XYZ7");
        EXPECT_EQ(t::utc_offset(), "-0700");
    }
}

TEST(TimeDiff, DistanceAndMixedKinds) {
    EXPECT_EQ(t::timestrdiff("2021-05-08 09:32:09", "2021-05-08 09:30:00"), 129.0);
    EXPECT_EQ(t::timestrdiff("2021-05-08 09:30:00", "2021-05-08 09:32:09"), 129.0);
    // aware values subtract by instants
    EXPECT_EQ(t::timestrdiff("2025-03-01 12:00:00 +0200", "2025-03-01 10:00:00 +0000", "%Y-%m-%d %H:%M:%S %z",
                             "%Y-%m-%d %H:%M:%S %z"),
              0.0);
    // naive values subtract by their fields, whatever daylight saving does in between
    {
        ZoneGuard zone(TZ_CET);
        EXPECT_EQ(t::timestrdiff("2025-03-30 00:00:00", "2025-03-31 00:00:00"), 86400.0);
    }
    EXPECT_THROW(t::timestrdiff("2025-03-01 12:00:00 +0200", "2025-03-01 12:00:00", "%Y-%m-%d %H:%M:%S %z"),
                 lib::TypeError);
}

TEST(TimeValues, CompareAndSubtract) {
    lib::DateTime a = t::timestr2datetime("2025-03-01 12:00:00");
    lib::DateTime b = t::timestr2datetime("2025-03-01 12:00:01");
    b.microsecond = 500000;
    EXPECT_LT(t::compare(a, b), 0);
    EXPECT_GT(t::compare(b, a), 0);
    EXPECT_EQ(t::compare(a, a), 0);
    EXPECT_DOUBLE_EQ(t::subtract(b, a), 1.5);
    lib::DateTime z = t::timestr2datetime("2025-03-01 12:00:00 +0000", "%Y-%m-%d %H:%M:%S %z");
    EXPECT_THROW(t::compare(a, z), lib::TypeError);
    lib::DateTime with_us = a;
    with_us.microsecond = 42;
    EXPECT_EQ(lib::str(with_us), "2025-03-01 12:00:00.000042");
}

TEST(TimeFormat, Strftime) {
    lib::DateTime d = t::timestr2datetime("Sat, 08 Mar 2025 10:15:00 -0500", RFC);
    EXPECT_EQ(t::strftime(d, RFC), "Sat, 08 Mar 2025 10:15:00 -0500");
    EXPECT_EQ(t::strftime(t::timestr2datetime("1969-12-31", "%Y-%m-%d"), "%a %Y%%"), "Wed 1969%");
}

TEST(TimeNow, Forms) {
    ZoneGuard zone(TZ_CET);
    // The whole-second readings agree unless a second boundary falls between them; retry then.
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::int64_t a = t::now();
        double f = t::now_float();
        std::int64_t b = t::now();
        if (a != b) continue;
        EXPECT_EQ(static_cast<std::int64_t>(std::floor(f)), a);
        break;
    }
    for (const char* other : {"", "epoch", "ISO", "Float", "whatever"}) {
        lib::Value v = t::now(other);
        ASSERT_TRUE(v.is_int()) << other;
        EXPECT_NEAR(static_cast<double>(v.as_int()), static_cast<double>(t::now()), 1.0);
    }
    EXPECT_TRUE(t::now("float").is_float());
    lib::Value iso = t::now("iso");
    ASSERT_TRUE(iso.is_text());
    EXPECT_EQ(iso.as_text().size(), 19u);
    EXPECT_NO_THROW(t::timestr2datetime(iso.as_text()));
    lib::Value dt = t::now("datetime");
    ASSERT_TRUE(dt.is_datetime());
    EXPECT_FALSE(dt.as_datetime().utc_offset.has_value());
    // the local wall clock, not UTC
    EXPECT_NEAR(t::datetime2epoch(dt.as_datetime()), t::now_float(), 2.0);
}
