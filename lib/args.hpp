#pragma once
// Option-value converters, handed to the option parser as an option's value type. A converter
// refuses a text by raising (ValueError), which the parser reports as an invalid value.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/value.hpp"

namespace lib::args {

inline constexpr const char* VERSION = "2024033101";
inline constexpr const char* AUTHOR = ZV_AUTHOR;

// Splits at every comma and trims each item; empty items stay.
std::vector<std::string> csv(std::string_view arg);

// None when the text form of `arg`, lower-cased, is exactly "none" (or `arg` is none);
// else the number read from it. Refuse text that is no number of their kind.
std::optional<double> float_or_none(const Value& arg);
std::optional<std::int64_t> int_or_none(const Value& arg);
// None by the same rule, else the text form of `arg`, untrimmed.
std::optional<std::string> str_or_none(const Value& arg);
// As str_or_none; the range syntax is checked only where the range is used.
std::optional<std::string> range_or_none(const Value& arg);

// A threshold such as "9.5GFREE" split into number text, unit and method, both upper-cased.
struct NumberUnitMethod {
    std::string number;
    std::string unit;
    std::string method;
    bool operator==(const NumberUnitMethod&) const = default;
};
NumberUnitMethod number_unit_method(std::string_view arg, std::string_view unit = "%", std::string_view method = "USED");

// The shared help text of an option; raises KeyError for a name that has none ("--match" has).
std::string help(std::string_view param);

}  // namespace lib::args
