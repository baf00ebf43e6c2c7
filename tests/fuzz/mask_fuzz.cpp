// Addresses as failure messages show them, and the output sink that every message passes:
// whatever the text, no control byte but tab and line feed comes out, a text without one comes
// out unchanged, and where a write is cut does not change the output.
#include <cstdlib>

#include "fuzz.hpp"
#include "lib/base.hpp"
#include "lib/url.hpp"

namespace {

bool unsafe(unsigned char c) { return (c < 0x20 && c != '\t' && c != '\n') || c == 0x7F; }

std::string through_sink(std::string_view a, std::string_view b) {
    std::string out;
    lib::base::set_capture(&out);
    lib::base::write_out(a);
    lib::base::write_out(b);
    lib::base::set_capture(nullptr);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view in = zvfuzz::text(data, size);
    (void)lib::url::mask_secrets(in);
    (void)lib::url::strip_tags(in);

    std::string whole = through_sink(in, "");
    for (unsigned char c : whole)
        if (unsafe(c)) std::abort();
    bool clean = true;
    for (unsigned char c : in) clean = clean && !unsafe(c);
    if (clean && whole != in) std::abort();
    // the first byte chooses where the text is cut in two writes
    std::size_t cut = size ? data[0] % (size + 1) : 0;
    if (through_sink(in.substr(0, cut), in.substr(cut)) != whole) std::abort();
    return 0;
}
