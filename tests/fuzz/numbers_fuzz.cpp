// The number readers: whole and decimal numbers, option converters, type guessing.
#include <cmath>
#include <cstdlib>

#include "fuzz.hpp"
#include "lib/args.hpp"
#include "lib/base.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string s(zvfuzz::text(data, size));
    const auto i = lib::try_parse_int(s);
    const auto d = lib::try_parse_float(s);
    // every whole number reads as a decimal number too, to the same value where it is exact
    if (i && (!d || (std::fabs(static_cast<double>(*i)) < 9e15 && *d != static_cast<double>(*i)))) std::abort();
    if (i && lib::parse_int(lib::str(lib::Value(*i))) != *i) std::abort();
    try {
        (void)lib::args::int_or_none(s);
        (void)lib::args::float_or_none(s);
    } catch (const lib::Error&) {
    }
    (void)lib::args::number_unit_method(s);
    (void)lib::args::csv(s);
    (void)lib::base::is_numeric(s);
    try {
        (void)lib::base::smartcast(s);
        (void)lib::base::guess_type(s);
        (void)lib::base::str2bool(s);
        (void)lib::base::str2state(s);
    } catch (const lib::Error&) {
    }
    return 0;
}
