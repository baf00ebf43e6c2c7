// INI files such as password files; an error description never holds a value.
#include "fuzz.hpp"
#include "lib/ini.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        (void)lib::ini::parse(zvfuzz::text(data, size), "fuzz.ini");
    } catch (const lib::Error&) {
    }
    return 0;
}
