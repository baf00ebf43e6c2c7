#pragma once
// JSON texts as values and values as JSON texts.
#include <cstddef>
#include <string>
#include <string_view>

#include "lib/result.hpp"
#include "lib/value.hpp"

namespace lib::json {

// Deeper documents are refused both ways: building, converting and destroying them recurse.
inline constexpr std::size_t MAX_DEPTH = 1000;

// The value of a JSON text: objects as Map in document order (a repeated key keeps its first
// place and its last value), whole numbers as int64 (beyond it as double), other numbers as
// double. Fails with the reader's own description of the fault.
Result<Value> decode(std::string_view text);

// Compact JSON text of a value, non-ASCII characters escaped. Fails for what has no JSON
// form: NaN and the infinities, bytes, date-times, text that is no well-formed UTF-8.
Result<std::string> encode(const Value& v);

}  // namespace lib::json
