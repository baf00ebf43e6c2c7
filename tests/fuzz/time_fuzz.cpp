// The strict date-time reader, with the patterns in use and with outside patterns.
#include "fuzz.hpp"
#include "lib/time.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The input is cut into two fields, and both serve as text and as pattern in the calls below.
    auto f = zvfuzz::fields(zvfuzz::text(data, size), 2);
    static const char* const PATTERNS[] = {"%Y-%m-%d %H:%M:%S", "%Y-%m-%dT%H:%M:%S", "%a, %d %b %Y %H:%M:%S %z",
                                           "%Y-%m-%d"};
    // Only lib::Error counts as a proper refusal of bad input. Another exception passes through
    // and ends the run as a finding.
    auto guard = [](auto&& fn) {
        try {
            fn();
        } catch (const lib::Error&) {
        }
    };
    for (const char* p : PATTERNS) guard([&] { (void)lib::time::timestr2datetime(f[0], p); });
    // f[0], a text above, is the pattern here.
    guard([&] { (void)lib::time::timestr2datetime(f[1], f[0]); });
    guard([&] { (void)lib::time::timestr2epoch(f[1], f[0], lib::time::UTC); });
    guard([&] { (void)lib::time::timestrdiff(f[0], f[1]); });
    guard([&] { (void)lib::time::epoch2iso(lib::Value(f[0])); });
    return 0;
}
