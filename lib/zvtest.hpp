#pragma once
// Canned command results for --test: "stdout-file-or-text,stderr-file-or-text,retc".
#include <string>
#include <vector>

#include "lib/shell.hpp"

namespace lib::zvtest {

inline constexpr const char* VERSION = "2023112901";
inline constexpr const char* AUTHOR = ZV_AUTHOR;

// Each of the first two items is the content of the regular file it names, else its own text;
// the third is the exit code (empty: 0). Raises ValueError on fewer than three items or a
// third item that is no whole number.
shell::CommandResult test(const std::vector<std::string>& args);

}  // namespace lib::zvtest
