// Addresses as failure messages show them.
#include "fuzz.hpp"
#include "lib/url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)lib::url::mask_secrets(zvfuzz::text(data, size));
    (void)lib::url::strip_tags(zvfuzz::text(data, size));
    return 0;
}
