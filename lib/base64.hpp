#pragma once
// Base64 with the standard alphabet and "=" padding (RFC 4648, section 4).
#include <string>
#include <string_view>

namespace lib::base64 {

// Encodes any bytes, UTF-8 or not; the result is ASCII.
std::string encode(std::string_view bytes);

}  // namespace lib::base64
