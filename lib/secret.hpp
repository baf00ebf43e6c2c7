#pragma once
// Secrets a run holds (passwords, API secrets, credentials, issued tokens): registered once,
// masked wherever the run would write them (the report sink and standard error).
#include <string>
#include <string_view>

namespace lib::secret {

// Text written in place of a secret.
inline constexpr std::string_view MASK = "********";
// Secrets shorter than this are too common a text to replace in all output; the program keeps
// them out of its own messages instead.
inline constexpr std::size_t MIN_MASKED = 4;

// Registers a secret, with the forms it takes in a request: form-encoded and JSON-escaped.
void add(std::string_view secret);

// The text with every registered secret of MIN_MASKED bytes or more replaced by MASK; a line
// feed of a secret also matches CR LF.
std::string mask(std::string_view text);

// True when the text holds a registered secret of any length (for the program's own messages).
bool holds_secret(std::string_view text);

// Forgets every registered secret (tests).
void clear();

}  // namespace lib::secret
