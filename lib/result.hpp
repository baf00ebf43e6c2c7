#pragma once
// Result pairs: success with a value, or failure with a message text.
#include <expected>
#include <string>
#include <utility>

namespace lib {

template <class T>
using Result = std::expected<T, std::string>;

// `return lib::fail("message");` in any function returning a Result.
inline std::unexpected<std::string> fail(std::string msg) { return std::unexpected<std::string>(std::move(msg)); }

}  // namespace lib
