// The text form of decimal numbers reads back as the same number.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "fuzz.hpp"
#include "lib/value.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < sizeof(double)) return 0;
    double d;
    std::memcpy(&d, data, sizeof d);
    const std::string text = lib::float_str(d);
    if (text != lib::str(lib::Value(d))) std::abort();
    const double back = lib::parse_float(text);
    if (std::isnan(d) ? !std::isnan(back) : (back != d || std::signbit(back) != std::signbit(d))) std::abort();
    // always a point, an exponent or a word, so it never reads as a whole number
    if (lib::try_parse_int(text)) std::abort();
    return 0;
}
