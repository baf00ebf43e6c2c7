#pragma once
// Code points of UTF-8 text with carried bytes: decoding, counting, comparing, white space,
// case mapping and replacing.
//
// A byte that does not start a well-formed sequence (no overlongs, surrogates or values above
// U+10FFFF) is a carried byte: a code point of its own, U+DC80..U+DCFF, of length 1. Every
// operation here treats it as one code point and never drops it.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lib {

struct CodePoint {
    char32_t cp;
    size_t len;
    bool carried;
};
CodePoint next_cp(std::string_view s, size_t i);  // i < s.size()
// For an ill-formed sequence at s[i]: the length of its maximal subpart (at least 1), which
// a decoder replaces as one unit. 0 when the sequence at s[i] is well-formed.
size_t utf8_subpart(std::string_view s, size_t i);
// Code points in s, a carried byte counting as one.
size_t cp_count(std::string_view s);
// Code points in s before byte offset `upto`.
size_t cp_count(std::string_view s, size_t upto);
// Byte length of the first n code points of s (all of s when it has fewer).
size_t cp_prefix(std::string_view s, size_t n);
// The code point of a text that holds exactly one (a carried byte included); else empty.
std::optional<CodePoint> only_cp(std::string_view s);
// Appends the UTF-8 form of cp; a carried byte goes out as the byte it stands for.
void append_utf8(std::string& out, char32_t cp);

// Order of two texts by code point: <0, 0 or >0. Byte order differs once carried bytes are
// involved (a carried byte sorts as U+DCxx).
int cp_compare(std::string_view a, std::string_view b);

// True when byte offset p does not fall inside a well-formed sequence of s.
bool is_boundary(std::string_view s, size_t p);
// First occurrence of `needle` in `s` at or after `from`, on code-point boundaries, so a
// carried byte never matches the tail of a multi-byte character; npos when there is none.
size_t find_cp(std::string_view s, std::string_view needle, size_t from = 0);

// True for the white-space code points: ASCII blanks, tabs and line breaks, \x1c..\x1f and the
// Unicode space separators and line/paragraph separators.
bool is_space_cp(char32_t cp);
// Text with white space (as is_space_cp) removed at both ends.
std::string_view strip(std::string_view s);
// White space around a number as the number readers skip it: the same set without the ASCII
// separators \x1c..\x1f, which the dynamic language's int() and float() keep.
std::string_view strip_for_number(std::string_view s);

// Unicode case mapping of every code point on its own, as the dynamic language's lower() and
// upper() map it (the Kelvin sign lowers to "k", "\u00df" uppers to "SS"); the context rule of
// the final sigma is not applied. Carried bytes stay as they are.
std::string lower(std::string_view s);
std::string upper(std::string_view s);

// s with every occurrence of `from` replaced by `to`, left to right, matching on code-point
// boundaries only. An empty `from` puts `to` before every code point and at the end.
std::string replace_all(std::string_view s, std::string_view from, std::string_view to);

// ASCII-only helpers, for protocol words and digits that are ASCII by definition.
inline bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
inline char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
// Equality ignoring the case of ASCII letters only.
bool iequals_ascii(std::string_view a, std::string_view b);

}  // namespace lib
