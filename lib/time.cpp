#include "lib/time.hpp"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <vector>

#include "lib/error.hpp"

namespace lib::time {

namespace {

constexpr const char* WEEKDAYS[] = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
constexpr const char* WEEKDAYS_OUT[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr const char* MONTHS[] = {"jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
constexpr const char* MONTHS_OUT[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool is_leap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int days_in_month(int y, int m) {
    static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && is_leap(y) ? 29 : DAYS[m - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Seconds of the fields, as if they were UTC.
std::int64_t field_seconds(const DateTime& t) {
    return days_from_civil(t.year, static_cast<unsigned>(t.month), static_cast<unsigned>(t.day)) * 86400 +
           t.hour * 3600 + t.minute * 60 + t.second;
}

// Length of the white-space code point at s[i], 0 when there is none.
size_t space_len(std::string_view s, size_t i) {
    if (i >= s.size()) return 0;
    const CodePoint c = next_cp(s, i);
    return is_space_cp(c.cp) ? c.len : 0;
}

bool is_digit(std::string_view s, size_t i) {
    return i < s.size() && is_ascii_digit(s[i]);
}

struct Fields {
    int year = 1900, month = 1, day = 1, hour = 0, minute = 0, second = 0;
    std::optional<int> offset;
};

// One element of a pattern: a directive letter, a literal character or a white-space run.
struct Token {
    enum Kind { Directive, Literal, Space } kind;
    char c = 0;
};

// A directive may appear once: each reads one field, and repeats would let the backtracking
// reader below branch at every one of them (exponential time on a long run of digits).
std::vector<Token> tokenize(std::string_view pattern) {
    std::vector<Token> out;
    std::string seen;
    for (size_t i = 0; i < pattern.size();) {
        if (size_t n = space_len(pattern, i)) {
            while ((n = space_len(pattern, i))) i += n;
            out.push_back({Token::Space});
        } else if (pattern[i] == '%') {
            if (i + 1 >= pattern.size()) throw ValueError("stray % in format '" + std::string(pattern) + "'");
            char d = pattern[i + 1];
            if (d == '%') {
                out.push_back({Token::Literal, '%'});
            } else if (std::string_view("YmdHMSabz").find(d) != std::string_view::npos) {
                if (seen.find(d) != std::string::npos)
                    throw ValueError(std::string("'%") + d + "' is given twice in format '" + std::string(pattern) +
                                     "'");
                seen += d;
                out.push_back({Token::Directive, d});
            } else {
                throw ValueError(std::string("'") + d + "' is a bad directive in format '" + std::string(pattern) +
                                 "'");
            }
            i += 2;
        } else {
            out.push_back({Token::Literal, pattern[i]});
            ++i;
        }
    }
    return out;
}

// Candidate readings of a numeric field at s[i], longest first: {length, value}.
std::vector<std::pair<size_t, int>> number_candidates(std::string_view s, size_t i, int lo, int hi) {
    std::vector<std::pair<size_t, int>> out;
    if (is_digit(s, i) && is_digit(s, i + 1)) {
        int v = (s[i] - '0') * 10 + (s[i + 1] - '0');
        if (v >= lo && v <= hi) out.push_back({2, v});
    }
    if (is_digit(s, i)) {
        int v = s[i] - '0';
        if (v >= lo && v <= hi) out.push_back({1, v});
    }
    return out;
}

bool match_word(std::string_view s, size_t i, std::string_view word) {
    if (i + word.size() > s.size()) return false;
    for (size_t k = 0; k < word.size(); ++k)
        if (ascii_lower(s[i + k]) != word[k]) return false;
    return true;
}

// Backtracking match of tokens[k..] against s[i..]; fills `f` on success.
bool match(const std::vector<Token>& toks, size_t k, std::string_view s, size_t i, Fields& f) {
    if (k == toks.size()) return i == s.size();
    const Token& t = toks[k];
    if (t.kind == Token::Space) {
        size_t n = space_len(s, i);
        if (!n) return false;
        std::vector<size_t> ends;
        for (size_t j = i; (n = space_len(s, j)); j += n) ends.push_back(j + n);
        for (auto it = ends.rbegin(); it != ends.rend(); ++it)
            if (match(toks, k + 1, s, *it, f)) return true;
        return false;
    }
    if (t.kind == Token::Literal) {
        if (i >= s.size() || ascii_lower(s[i]) != ascii_lower(t.c)) return false;
        return match(toks, k + 1, s, i + 1, f);
    }
    Fields saved = f;
    auto try_numbers = [&](int lo, int hi, int Fields::*field) {
        for (auto [len, v] : number_candidates(s, i, lo, hi)) {
            f.*field = v;
            if (match(toks, k + 1, s, i + len, f)) return true;
            f = saved;
        }
        return false;
    };
    switch (t.c) {
        case 'Y': {
            for (size_t j = 0; j < 4; ++j)
                if (!is_digit(s, i + j)) return false;
            f.year = std::stoi(std::string(s.substr(i, 4)));
            if (match(toks, k + 1, s, i + 4, f)) return true;
            f = saved;
            return false;
        }
        case 'm':
            return try_numbers(1, 12, &Fields::month);
        case 'd':
            // A blank may stand for the leading zero of a day.
            if (i + 1 < s.size() && s[i] == ' ' && s[i + 1] >= '1' && s[i + 1] <= '9') {
                f.day = s[i + 1] - '0';
                if (match(toks, k + 1, s, i + 2, f)) return true;
                f = saved;
            }
            return try_numbers(1, 31, &Fields::day);
        case 'H':
            return try_numbers(0, 23, &Fields::hour);
        case 'M':
            return try_numbers(0, 59, &Fields::minute);
        case 'S':
            return try_numbers(0, 59, &Fields::second);
        case 'a':
            for (const char* w : WEEKDAYS)
                if (match_word(s, i, w) && match(toks, k + 1, s, i + 3, f)) return true;
            f = saved;
            return false;
        case 'b':
            for (int m = 0; m < 12; ++m) {
                if (match_word(s, i, MONTHS[m])) {
                    f.month = m + 1;
                    if (match(toks, k + 1, s, i + 3, f)) return true;
                    f = saved;
                }
            }
            return false;
        case 'z': {
            if (i < s.size() && s[i] == 'Z') {
                f.offset = 0;
                if (match(toks, k + 1, s, i + 1, f)) return true;
                f = saved;
                return false;
            }
            if (i >= s.size() || (s[i] != '+' && s[i] != '-')) return false;
            int sign = s[i] == '-' ? -1 : 1;
            if (!is_digit(s, i + 1) || !is_digit(s, i + 2)) return false;
            int hh = (s[i + 1] - '0') * 10 + (s[i + 2] - '0');
            for (size_t colon : {size_t{1}, size_t{0}}) {
                size_t j = i + 3;
                if (colon) {
                    if (j >= s.size() || s[j] != ':') continue;
                    ++j;
                }
                if (!is_digit(s, j) || !is_digit(s, j + 1) || s[j] > '5') continue;
                int mm = (s[j] - '0') * 10 + (s[j + 1] - '0');
                if (hh > 23) throw ValueError("offset must be a timedelta strictly between -24 and 24 hours");
                f.offset = sign * (hh * 3600 + mm * 60);
                if (match(toks, k + 1, s, j + 2, f)) return true;
                f = saved;
            }
            return false;
        }
    }
    return false;
}

std::tm local_tm(std::time_t t) {
    std::tm tm{};
    if (!localtime_r(&t, &tm)) throw ValueError("timestamp out of range for platform localtime()");
    return tm;
}

DateTime from_tm(const std::tm& tm, int microsecond = 0) {
    DateTime d;
    d.year = tm.tm_year + 1900;
    d.month = tm.tm_mon + 1;
    d.day = tm.tm_mday;
    d.hour = tm.tm_hour;
    d.minute = tm.tm_min;
    d.second = tm.tm_sec;
    d.microsecond = microsecond;
    return d;
}

std::string offset_text(int off) {
    char sign = off < 0 ? '-' : '+';
    if (off < 0) off = -off;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%c%02d%02d", sign, off / 3600, off / 60 % 60);
    return buf;
}

void require_same_kind(const DateTime& a, const DateTime& b) {
    if (a.utc_offset.has_value() != b.utc_offset.has_value())
        throw TypeError("can't compare offset-naive and offset-aware datetimes");
}

timespec clock_now() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts;
}

}  // namespace

std::string epoch2iso(const Value& timestamp) {
    double secs;
    if (timestamp.is_text())
        secs = parse_float(timestamp.as_text());
    else if (timestamp.is_number())
        secs = timestamp.as_float();
    else
        throw TypeError(std::string("must be real number, not ") + timestamp.kind_name());
    if (!std::isfinite(secs) || std::fabs(secs) > 9.2e18)
        throw ValueError("timestamp out of range for platform time_t");
    return strftime(from_tm(local_tm(static_cast<std::time_t>(std::floor(secs)))));
}

std::int64_t now() {
    return static_cast<std::int64_t>(clock_now().tv_sec);
}

double now_float() {
    timespec ts = clock_now();
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

DateTime now_datetime() {
    timespec ts = clock_now();
    return from_tm(local_tm(ts.tv_sec), static_cast<int>(ts.tv_nsec / 1000));
}

std::string now_iso() {
    return strftime(from_tm(local_tm(clock_now().tv_sec)));
}

Value now(std::string_view as_type) {
    if (as_type == "datetime") return now_datetime();
    if (as_type == "iso") return now_iso();
    if (as_type == "float") return now_float();
    return now();
}

DateTime timestr2datetime(std::string_view timestr, std::string_view pattern) {
    std::vector<Token> toks = tokenize(pattern);
    Fields f;
    if (!match(toks, 0, timestr, 0, f))
        throw ValueError("time data '" + std::string(timestr) + "' does not match format '" + std::string(pattern) +
                         "'");
    if (f.year < 1) throw ValueError("year 0 is out of range");
    if (f.day > days_in_month(f.year, f.month)) throw ValueError("day is out of range for month");
    DateTime d;
    d.year = f.year;
    d.month = f.month;
    d.day = f.day;
    d.hour = f.hour;
    d.minute = f.minute;
    d.second = f.second;
    d.utc_offset = f.offset;
    return d;
}

double datetime2epoch(const DateTime& t) {
    double frac = t.microsecond / 1e6;
    if (t.utc_offset) return static_cast<double>(field_seconds(t) - *t.utc_offset) + frac;
    std::tm tm{};
    tm.tm_year = t.year - 1900;
    tm.tm_mon = t.month - 1;
    tm.tm_mday = t.day;
    tm.tm_hour = t.hour;
    tm.tm_min = t.minute;
    tm.tm_sec = t.second;
    tm.tm_isdst = -1;
    std::time_t secs = mktime(&tm);
    if (secs == static_cast<std::time_t>(-1) && !(tm.tm_year == 69 && tm.tm_mon == 11 && tm.tm_mday == 31))
        throw ValueError("date-time out of range for the local time conversion");
    return static_cast<double>(secs) + frac;
}

double timestr2epoch(std::string_view timestr, std::string_view pattern, Zone tzinfo) {
    DateTime d = timestr2datetime(timestr, pattern);
    if (tzinfo) d.utc_offset = *tzinfo;
    return datetime2epoch(d);
}

int compare(const DateTime& a, const DateTime& b) {
    double diff = subtract(a, b);
    return diff < 0 ? -1 : diff > 0 ? 1 : 0;
}

double subtract(const DateTime& a, const DateTime& b) {
    require_same_kind(a, b);
    std::int64_t sa = field_seconds(a) - a.utc_offset.value_or(0);
    std::int64_t sb = field_seconds(b) - b.utc_offset.value_or(0);
    std::int64_t us = (sa - sb) * 1000000 + (a.microsecond - b.microsecond);
    return static_cast<double>(us) / 1e6;
}

double timestrdiff(std::string_view timestr1, std::string_view timestr2, std::string_view pattern1,
                   std::string_view pattern2) {
    DateTime a = timestr2datetime(timestr1, pattern1);
    DateTime b = timestr2datetime(timestr2, pattern2);
    return std::fabs(subtract(a, b));
}

std::string utc_offset() {
    std::tm tm = local_tm(clock_now().tv_sec);
    return offset_text(static_cast<int>(tm.tm_gmtoff));
}

std::string strftime(const DateTime& t, std::string_view pattern) {
    std::string out;
    char buf[32];
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%' || i + 1 >= pattern.size()) {
            out += pattern[i];
            continue;
        }
        char d = pattern[++i];
        switch (d) {
            case 'Y':
                std::snprintf(buf, sizeof buf, "%04d", t.year);
                break;
            case 'm':
                std::snprintf(buf, sizeof buf, "%02d", t.month);
                break;
            case 'd':
                std::snprintf(buf, sizeof buf, "%02d", t.day);
                break;
            case 'H':
                std::snprintf(buf, sizeof buf, "%02d", t.hour);
                break;
            case 'M':
                std::snprintf(buf, sizeof buf, "%02d", t.minute);
                break;
            case 'S':
                std::snprintf(buf, sizeof buf, "%02d", t.second);
                break;
            case 'a': {
                std::int64_t days =
                    days_from_civil(t.year, static_cast<unsigned>(t.month), static_cast<unsigned>(t.day));
                // 1970-01-01 was a Thursday.
                std::snprintf(buf, sizeof buf, "%s", WEEKDAYS_OUT[((days % 7) + 7 + 3) % 7]);
                break;
            }
            case 'b':
                std::snprintf(buf, sizeof buf, "%s", MONTHS_OUT[(t.month + 11) % 12]);
                break;
            case 'z':
                std::snprintf(buf, sizeof buf, "%s", t.utc_offset ? offset_text(*t.utc_offset).c_str() : "");
                break;
            case '%':
                std::snprintf(buf, sizeof buf, "%%");
                break;
            default:
                std::snprintf(buf, sizeof buf, "%%%c", d);
                break;
        }
        out += buf;
    }
    return out;
}

}  // namespace lib::time
