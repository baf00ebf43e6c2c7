#pragma once
// Option-value converters, handed to the option parser as an option's value type.
#include <string>
#include <string_view>
#include <vector>

namespace lib::args {

inline constexpr const char* VERSION = "2024033101";
inline constexpr const char* AUTHOR = ZV_AUTHOR;

// Splits at every comma and trims each item; empty items stay.
std::vector<std::string> csv(std::string_view arg);

}  // namespace lib::args
