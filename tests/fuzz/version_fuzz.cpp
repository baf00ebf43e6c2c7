// Version texts as programs and servers give them.
#include "fuzz.hpp"
#include "lib/version.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view s = zvfuzz::text(data, size);
    (void)lib::version::version(s);
    (void)lib::version::version(s, size % 7);
    try {
        (void)lib::version::version2float(s);
    } catch (const lib::Error&) {
    }
    return 0;
}
