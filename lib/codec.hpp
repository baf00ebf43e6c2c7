#pragma once
// Text and bytes: decoding and encoding with the codecs and their error modes.
//
// Text is std::string in UTF-8; a byte that is not part of a valid UTF-8 sequence is a carried
// byte and stands for itself. Bytes are lib::Bytes. So decoding UTF-8 with the default mode is
// the identity, and encoding writes carried bytes back unchanged.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "lib/error.hpp"
#include "lib/value.hpp"

namespace lib::txt {

// Decoding and encoding errors are ValueErrors; an unknown encoding or error-mode name is a
// LookupError.
class UnicodeError : public lib::ValueError {
public:
    using ValueError::ValueError;
    const char* kind() const noexcept override { return "UnicodeError"; }
};
class UnicodeDecodeError : public UnicodeError {
public:
    using UnicodeError::UnicodeError;
    const char* kind() const noexcept override { return "UnicodeDecodeError"; }
};
class UnicodeEncodeError : public UnicodeError {
public:
    using UnicodeError::UnicodeError;
    const char* kind() const noexcept override { return "UnicodeEncodeError"; }
};

// The `errors` argument: none (nullopt) or a mode name ("strict", "replace", "surrogateescape",
// "surrogate_or_replace", "surrogate_or_strict", "surrogate_then_replace").
using Errors = std::optional<std::string_view>;

// The codec always offers "surrogateescape".
inline constexpr bool HAS_SURROGATEESCAPE = true;
// The `errors` values that to_text and to_bytes resolve themselves (all to "surrogateescape").
inline constexpr std::array<Errors, 4> COMPOSED_ERROR_HANDLERS = {
    std::nullopt, Errors("surrogate_or_replace"), Errors("surrogate_or_strict"), Errors("surrogate_then_replace")};

// Plain codec calls. `errors` is "strict", "replace" or "surrogateescape"; any other name raises
// LookupError once the codec meets something it cannot convert.
std::string decode(std::string_view bytes, std::string_view encoding = "utf-8", std::string_view errors = "strict");
Bytes encode(std::string_view text, std::string_view encoding = "utf-8", std::string_view errors = "strict");

// Bytes to text. Text passes unchanged (nothing else is looked at).
std::string to_text(const Bytes& obj, std::string_view encoding = "utf-8", Errors errors = std::nullopt);
std::string to_text(std::string_view obj, std::string_view encoding = "utf-8", Errors errors = std::nullopt);
std::string to_text(const std::string& obj, std::string_view encoding = "utf-8", Errors errors = std::nullopt);
std::string to_text(const char* obj, std::string_view encoding = "utf-8", Errors errors = std::nullopt);
// Any value; `nonstring` ("simplerepr", "passthru", "empty", "strict") decides for values that
// are neither text nor bytes. Returns text, or the value itself under "passthru".
Value to_text(const Value& obj, std::string_view encoding = "utf-8", Errors errors = std::nullopt,
              std::string_view nonstring = "simplerepr");

// Text to bytes. Bytes pass unchanged (not checked against `encoding`).
Bytes to_bytes(std::string_view obj, std::string_view encoding = "utf-8", Errors errors = std::nullopt);
Bytes to_bytes(const std::string& obj, std::string_view encoding = "utf-8", Errors errors = std::nullopt);
Bytes to_bytes(const char* obj, std::string_view encoding = "utf-8", Errors errors = std::nullopt);
Bytes to_bytes(const Bytes& obj, std::string_view encoding = "utf-8", Errors errors = std::nullopt);
// Any value; returns bytes, or the value itself under "passthru".
Value to_bytes(const Value& obj, std::string_view encoding = "utf-8", Errors errors = std::nullopt,
               std::string_view nonstring = "simplerepr");

// Second name of to_text.
template <class... A>
auto to_native(A&&... a) -> decltype(to_text(std::forward<A>(a)...)) {
    return to_text(std::forward<A>(a)...);
}

}  // namespace lib::txt
