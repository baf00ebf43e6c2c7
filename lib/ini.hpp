#pragma once
// Reader of INI files such as password files: "[section]" headers, "key = value" or
// "key: value" lines, continuation lines by deeper indentation, "#" and ";" comment lines,
// a DEFAULT section whose keys every section has, and "%%" / "%(name)s" interpolation.
//
// Values may be secrets: an error description names the file, the line and the key, never a
// value or the text of a line.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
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
// values. A DEFAULT value whose references reach a key that some section sets is read anew in
// every section, and counts there as written too; any other reads the same everywhere and is
// held once (its references still count in every section).
inline constexpr std::size_t MAX_INTERPOLATED_SIZE = std::size_t{1} << 20;

using Item = std::pair<std::string, std::string>;

struct Section {
    std::string name;
    // The section's own keys in lower case with their interpolated values, in file order.
    std::vector<Item> own;
    // Values of DEFAULT keys this section does not set but reads differently from the others:
    // (index in Config::defaults, value), by index.
    std::vector<std::pair<std::size_t, std::string>> read_defaults;
    std::unordered_map<std::string, std::size_t> own_index;  // key -> position in `own`
};

// A section's keys are the DEFAULT keys first, then its own, each in file order (a key of both
// keeps the DEFAULT position). DEFAULT values are kept once and looked up, not copied into
// every section.
struct Config {
    struct Default {
        std::string key;
        std::string value;  // the same in every section, unless the section has it in read_defaults
    };
    std::vector<Default> defaults;
    std::unordered_map<std::string, std::size_t> default_index;
    // The sections in file order; DEFAULT is not one of them.
    std::vector<Section> sections;

    // The value of `key` (lower case) in `section`; nullptr when the section has no such key.
    const std::string* get(const Section& section, const std::string& key) const;
    // Calls f(key, value) for each key of `section` in order.
    void for_each(const Section& section, const std::function<void(const std::string&, const std::string&)>& f) const;
    // The value of the first key in file order (sections in order, each in its keys' order)
    // for which `match` holds; nullptr when there is none. Linear in the keys of the file.
    const std::string* first(const std::function<bool(const std::string&)>& match) const;
};

// Reads INI text; `filename` names the source in error descriptions. Text that is not valid
// UTF-8 raises lib::txt::UnicodeDecodeError.
Result<Config> parse(std::string_view text, std::string_view filename);

// Reads the file at `path`; nullopt when there is nothing to read (missing, unreadable, a
// directory).
std::optional<Result<Config>> read(const std::string& path);

}  // namespace lib::ini
