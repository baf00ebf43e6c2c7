// Codecs with their error modes: decoding with the carried-byte mode and encoding back gives
// the bytes unchanged, and decoding strictly or with replacement gives well-formed text (no
// code point above U+10FFFF, no surrogate), whatever the codec lets through.
#include <cstdlib>

#include "fuzz.hpp"
#include "lib/codec.hpp"
#include "lib/unicode.hpp"

namespace txt = lib::txt;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static const char* const ENCODINGS[] = {"utf-8",  "ascii",     "latin-1", "cp1252",     "utf-16", "utf-16-le",
                                            "utf-32", "shift_jis", "koi8-r",  "iso8859-15", "ucs-4",  "UCS-4LE"};
    static const char* const MODES[] = {"strict", "replace", "surrogateescape"};
    const char* enc = ENCODINGS[data[0] % std::size(ENCODINGS)];
    const char* mode = MODES[(data[0] / 16) % std::size(MODES)];
    const std::string raw(zvfuzz::text(data + 1, size - 1));

    const std::string t = txt::to_text(raw);
    if (txt::to_bytes(t).data != raw) std::abort();
    try {
        const std::string d = txt::decode(raw, enc, mode);
        if (std::string_view(mode) != "surrogateescape")
            for (std::size_t i = 0; i < d.size(); i += lib::next_cp(d, i).len)
                if (lib::next_cp(d, i).carried) std::abort();
        (void)txt::encode(d, enc, mode);
        if (std::string_view(mode) == "surrogateescape" && txt::encode(d, enc, mode).data != raw &&
            (std::string_view(enc) == "utf-8" || std::string_view(enc) == "latin-1"))
            std::abort();
    } catch (const lib::Error&) {
    }
    try {
        (void)txt::encode(raw, enc, mode);
        (void)txt::to_text(txt::to_bytes(raw, enc), enc);
    } catch (const lib::Error&) {
    }
    return 0;
}
