// JSON answers to values; a failure message never repeats the text it read.
#include <cstdlib>

#include "fuzz.hpp"
#include "lib/url.hpp"
#include "lib/value.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view s = zvfuzz::text(data, size);
    auto v = lib::url::parse_json(s);
    if (v) {
        (void)lib::str(*v);
        (void)lib::repr(*v);
    }
    return 0;
}
