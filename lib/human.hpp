#pragma once
// Human-readable numbers, sizes, rates and durations, in both directions.
//
// Whole numbers that can pass the 64-bit range (the results of human2bytes, human2seconds,
// humanduration2seconds) come back as their exact decimal text: an optional "-" and digits
// without leading zeros ("0", "-1024", "14987979559889010688"). Nothing wraps around; parse the
// text with lib::parse_int when the caller knows it fits 64 bits.
#include <string>
#include <string_view>
#include <vector>

#include "lib/value.hpp"

namespace lib::human {

inline constexpr const char* VERSION = "2024033002";
inline constexpr const char* AUTHOR = ZV_AUTHOR;

// printf-style template with the named fields `value` and `symbol`.
inline constexpr std::string_view DEFAULT_FORMAT = "%(value).1f%(symbol)s";

// `n` must be a number (bool, whole or decimal); anything else raises TypeError. A bad
// template raises ValueError, KeyError or TypeError. Below the smallest unit a whole `n`
// stays whole in the template's `value`.
std::string bytes2human(const Value& n, std::string_view _format = DEFAULT_FORMAT);
std::string bits2human(const Value& n, std::string_view _format = DEFAULT_FORMAT);
std::string bps2human(const Value& n, std::string_view _format = DEFAULT_FORMAT);

// The number with one decimal and a suffix (K, M, ... Y) as text; `n` itself, unchanged, when
// it does not read as a number. Infinity and NaN raise ValueError.
Value number2human(const Value& n);

// Duration parts ("1h 1m", "2weeks 2days"); the empty text when there is no part. A text
// that is no decimal number raises ValueError, a value of another kind TypeError.
std::string seconds2human(const Value& seconds, bool keep_short = true, bool full_name = false);

// Runs of digits directly followed by one of `boundaries`, in order of occurrence.
std::vector<std::string> extract_hrnumbers(std::string_view s,
                                           const std::vector<std::string>& boundaries = {"s", "m", "h", "D", "W",
                                                                                         "M", "Y"});

// Bytes as decimal text; "0" when no unit is found or the number cannot be read.
std::string human2bytes(std::string_view string, bool binary = true);
// Seconds of one duration word as decimal text; "0" when it cannot be read. An empty text
// raises IndexError.
std::string human2seconds(std::string_view string);
// Sum of the duration words of `string`, as decimal text.
std::string humanduration2seconds(std::string_view string);

// The range text with every bound converted ("@4K:5 MiB" -> "@4096:5242880").
std::string humanrange2bytes(std::string_view string);
std::string humanrange2seconds(std::string_view string);

}  // namespace lib::human
