#pragma once
// Version texts as comparable tuples and decimal numbers, and the end-of-life evaluation.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/url.hpp"

namespace lib::version {

inline constexpr const char* VERSION = "2024120901";
inline constexpr const char* AUTHOR = ZV_AUTHOR;

// File of the one-day cache of release-cycle lists, in the user's own folder of the temporary
// directory.
inline constexpr std::string_view EOL_CACHE_FILENAME = "zarnivelt-lib-version.db";
inline constexpr std::int64_t EOL_CACHE_LIFETIME = 86400;

// Whole numbers that compare element by element; parts too long for 64 bits saturate.
using VersionTuple = std::vector<std::int64_t>;

// "v5.13.19-4-pve" -> (5, 13, 19): every character but digits, "." and "-" dropped, "-" read
// as ".", empty parts dropped, padded with 0 or cut to exactly `maxlen` parts. Never raises.
VersionTuple version(std::string_view ver, std::size_t maxlen = 3);

// "2.6.12" -> 2.612: first part, ".", all further parts joined. Raises ValueError when the
// kept characters hold no digit.
double version2float(std::string_view ver);

// "$NAME $VERSION" from /etc/os-release, or the empty text.
std::string get_os_info();

// The settings of `check_eol`, in their order, for designated initialisers:
//   check_eol(product, installed, {.offset_eol = args.OFFSET_EOL, .timeout = args.TIMEOUT})
struct EolOptions {
    std::int64_t offset_eol = -30;  // days added to the end-of-life date before it counts as passed
    bool check_major = false;       // a newer major, minor or patch release warns
    bool check_minor = false;
    bool check_patch = false;
    std::string_view pattern = "%Y-%m-%d";  // of the dates in the release data
    bool extended_support = false;     // the end of extended support counts where the data have one
    bool insecure = false;
    bool no_proxy = false;
    lib::url::Seconds timeout = 8;
};

// (state, message) of an installed version against the product's release cycles, taken from
// the one-day cache, else the end-of-life API at `product`, else the built-in table.
// State is OK, WARN or UNKNOWN. Malformed release data raise.
std::pair<int, std::string> check_eol(const std::string& product, const std::string& version_string,
                                      const EolOptions& options = {});

}  // namespace lib::version
