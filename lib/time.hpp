#pragma once
// Clock readings and date/time conversions. Default text form: "%Y-%m-%d %H:%M:%S", local time.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/value.hpp"

namespace lib::time {

inline constexpr const char* VERSION = "2025030101";
inline constexpr const char* AUTHOR = ZV_AUTHOR;
inline constexpr std::string_view DEFAULT_PATTERN = "%Y-%m-%d %H:%M:%S";

// A zone is a UTC offset in seconds east of UTC; UTC is 0.
using Zone = std::optional<int>;
inline constexpr int UTC = 0;

// Epoch seconds (a number, or text holding a decimal number) as local date-time text.
// Raises ValueError for anything else or an instant local time cannot represent.
std::string epoch2iso(const Value& timestamp);

// The current time: whole epoch seconds, the fraction cut off.
std::int64_t now();
// By `as_type` (exact match): "datetime" a naive local DateTime with microseconds, "iso" the
// local date-time text, "float" decimal epoch seconds; anything else whole epoch seconds.
Value now(std::string_view as_type);
DateTime now_datetime();
std::string now_iso();
double now_float();

// Strict reading of `timestr` with the directives %Y %m %d %H %M %S %a %b %z (and %%):
// letter case is ignored, a blank matches one or more white-space characters, fields are
// range-checked and the whole text must be used. Raises ValueError when it does not fit.
DateTime timestr2datetime(std::string_view timestr, std::string_view pattern = DEFAULT_PATTERN);
// Parses like timestr2datetime; a given `tzinfo` replaces the parsed zone (no conversion).
// A naive value counts as local time.
double timestr2epoch(std::string_view timestr, std::string_view pattern = DEFAULT_PATTERN, Zone tzinfo = std::nullopt);
// Absolute distance in seconds; raises TypeError when one side has a zone and the other not.
double timestrdiff(std::string_view timestr1, std::string_view timestr2, std::string_view pattern1 = DEFAULT_PATTERN,
                   std::string_view pattern2 = DEFAULT_PATTERN);
// The current local offset from UTC, such as "+0200" or "-0500".
std::string utc_offset();

// Date-time values: two naive values compare and subtract by their fields, two aware ones by
// their instants; mixing both raises TypeError.
int compare(const DateTime& a, const DateTime& b);      // <0, 0, >0
double subtract(const DateTime& a, const DateTime& b);  // a - b in seconds
// Epoch seconds of a value; a naive one counts as local time.
double datetime2epoch(const DateTime& t);
// Writes `t` with the directives above (%z gives "+HHMM", empty for a naive value).
std::string strftime(const DateTime& t, std::string_view pattern = DEFAULT_PATTERN);

}  // namespace lib::time
