// INI files such as password files; an error description never holds a value. References
// may bring at most MAX_INTERPOLATED_SIZE bytes into the values, so a section's values never
// come to more than the input and that bound.
#include <cstdlib>

#include "fuzz.hpp"
#include "lib/ini.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        auto r = lib::ini::parse(zvfuzz::text(data, size), "fuzz.ini");
        if (!r) return 0;
        for (const auto& s : r->sections) {
            std::size_t total = 0;
            for (const auto& item : s.items) total += item.second.size();
            if (total > size + lib::ini::MAX_INTERPOLATED_SIZE) std::abort();
        }
    } catch (const lib::Error&) {
    }
    return 0;
}
