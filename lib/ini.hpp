#pragma once
// Reader of INI files such as password files: "[section]" headers, "key = value" or
// "key: value" lines, continuation lines by deeper indentation, "#" and ";" comment lines,
// a DEFAULT section whose keys every section has, and "%%" / "%(name)s" interpolation.
//
// Values may be secrets: an error description names the file, the line and the key, never a
// value or the text of a line.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/result.hpp"

namespace lib::ini {

inline constexpr const char* VERSION = "2025123101";

// How deep "%(name)s" references may nest; a cycle ends here.
inline constexpr int MAX_INTERPOLATION_DEPTH = 10;

// How much text references may bring into all values of a file together (so into any one).
// Each reference counts the value it names as written, nested references included: a few KiB
// of references that fan out stay within bounds of memory and time, also when they name empty
// values.
inline constexpr std::size_t MAX_INTERPOLATED_SIZE = std::size_t{1} << 20;

struct Section {
    std::string name;
    // Keys in lower case with their interpolated values: the DEFAULT keys first, then the
    // section's own, each in file order (a key of both keeps the DEFAULT position).
    std::vector<std::pair<std::string, std::string>> items;
};

// The sections in file order; DEFAULT is not one of them.
struct Config {
    std::vector<Section> sections;
};

// Reads INI text; `filename` names the source in error descriptions. Text that is not valid
// UTF-8 raises lib::txt::UnicodeDecodeError.
Result<Config> parse(std::string_view text, std::string_view filename);

// Reads the file at `path`; nullopt when there is nothing to read (missing, unreadable, a
// directory).
std::optional<Result<Config>> read(const std::string& path);

}  // namespace lib::ini
