#pragma once
// Code points of UTF-8 text with carried bytes: decoding, counting, comparing, white space.
//
// A byte that does not start a well-formed sequence (no overlongs, surrogates or values above
// U+10FFFF) is a carried byte: a code point of its own, U+DC80..U+DCFF, of length 1. Every
// operation here treats it as one code point and never drops it.
#include <cstddef>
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

}  // namespace lib
