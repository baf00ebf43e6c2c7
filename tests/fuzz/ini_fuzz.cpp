// INI files such as password files; an error description never holds a value. References
// may bring at most MAX_INTERPOLATED_SIZE bytes into the values, and a DEFAULT value is held
// once unless a section reads it for itself (which counts), so a section's values never come
// to more than the input and that bound, and neither do all that the sections hold for
// themselves, nor the DEFAULT values held once.
#include <cstdlib>

#include "fuzz.hpp"
#include "lib/ini.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        auto r = lib::ini::parse(zvfuzz::text(data, size), "fuzz.ini");
        if (!r) return 0;
        const std::size_t bound = size + lib::ini::MAX_INTERPOLATED_SIZE;
        std::size_t held = 0;
        for (const auto& s : r->sections) {
            std::size_t total = 0;
            r->for_each(s, [&](const std::string&, const std::string& value) { total += value.size(); });
            if (total > bound) std::abort();
            for (const auto& item : s.own) held += item.second.size();
            for (const auto& item : s.read_defaults) held += item.second.size();
            // what lookups give is what the section holds or DEFAULT's shared value
            for (const auto& item : s.own)
                if (r->get(s, item.first) != &item.second) std::abort();
        }
        std::size_t shared = 0;
        for (const auto& d : r->defaults) shared += d.value.size();
        if (held > bound || shared > bound) std::abort();
    } catch (const lib::Error&) {
    }
    return 0;
}
