// Addresses as failure messages show them, and the output sink that every message passes:
// whatever the text, no control character but tab and line feed comes out (no C0 byte, no DEL,
// no C1 character in UTF-8), a text without one comes out unchanged, where a write is cut does
// not change the output, and a registered secret never comes out, whatever its line ends.
#include <cstdlib>

#include "fuzz.hpp"
#include "lib/base.hpp"
#include "lib/secret.hpp"
#include "lib/url.hpp"

namespace {

bool unsafe_at(std::string_view s, std::size_t i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F) return true;
    // a C1 character: C2 80 to C2 9F
    return c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
           static_cast<unsigned char>(s[i + 1]) <= 0x9F;
}

bool has_unsafe(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i)
        if (unsafe_at(s, i)) return true;
    return false;
}

std::string through_sink(std::string_view a, std::string_view b) {
    std::string out;
    lib::base::set_capture(&out);
    lib::base::write_out(a);
    lib::base::write_out(b);
    lib::base::set_capture(nullptr);
    return out;
}

// holds a line feed, which the text may carry as CR LF
constexpr std::string_view SECRET = "s3\nc7";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view in = zvfuzz::text(data, size);
    (void)lib::url::mask_secrets(in);
    (void)lib::url::strip_tags(in);

    std::string whole = through_sink(in, "");
    if (has_unsafe(whole)) std::abort();
    if (!has_unsafe(in) && whole != in) std::abort();
    // the first byte chooses where the text is cut in two writes
    std::size_t cut = size ? data[0] % (size + 1) : 0;
    if (through_sink(in.substr(0, cut), in.substr(cut)) != whole) std::abort();

    lib::secret::add(SECRET);
    std::string masked = through_sink(in, "");
    lib::secret::clear();
    if (masked.find(SECRET) != std::string::npos) std::abort();
    return 0;
}
