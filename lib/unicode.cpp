/*
 * Decodes UTF-8 one code point at a time and builds counting, comparing, searching and trimming on
 * that step. utf8_seq does the validation; next_cp wraps it and turns a byte it rejects into a
 * code point of its own, so a walk moves on by at least one byte and loses nothing. append_utf8 is
 * the inverse. The functions hold no state, and offsets are byte offsets into the given text.
 */
#include "lib/unicode.hpp"

namespace lib {

namespace {

inline unsigned char byte_at(std::string_view s, size_t i) {
    return static_cast<unsigned char>(s[i]);
}

// Length of the well-formed sequence at s[i] (0 when there is none) and, through `subpart`,
// the length of its maximal subpart (at least 1) when it is ill-formed.
size_t utf8_seq(std::string_view s, size_t i, char32_t* cp, size_t* subpart) {
    const unsigned char c = byte_at(s, i);
    if (c < 0x80) {
        *cp = c;
        return 1;
    }
    size_t need;
    // lo and hi bound the second byte only. The narrowed ranges shut out overlong forms (E0, F0),
    // surrogates (ED) and values above U+10FFFF (F4).
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF)
        need = 1;
    else if (c == 0xE0)
        need = 2, lo = 0xA0;
    else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF)
        need = 2;
    else if (c == 0xED)
        need = 2, hi = 0x9F;
    else if (c == 0xF0)
        need = 3, lo = 0x90;
    else if (c >= 0xF1 && c <= 0xF3)
        need = 3;
    else if (c == 0xF4)
        need = 3, hi = 0x8F;
    else {
        *subpart = 1;
        return 0;
    }
    // Keeps the payload bits of the lead byte. For E2 82 AC v starts at 2, becomes 0x82 and ends
    // as 0x20AC.
    char32_t v = c & (need == 1 ? 0x1F : need == 2 ? 0x0F : 0x07);
    for (size_t k = 1; k <= need; ++k) {
        if (i + k >= s.size()) {
            *subpart = k;
            return 0;
        }
        const unsigned char d = byte_at(s, i + k);
        const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        if (d < l || d > h) {
            *subpart = k;
            return 0;
        }
        v = (v << 6) | (d & 0x3F);
    }
    *cp = v;
    return need + 1;
}

// Length of the white-space code point at s[i], 0 when there is none.
size_t space_len(std::string_view s, size_t i) {
    const CodePoint c = next_cp(s, i);
    return is_space_cp(c.cp) ? c.len : 0;
}

}  // namespace

CodePoint next_cp(std::string_view s, size_t i) {
    char32_t cp = 0;
    size_t sub = 0;
    const size_t n = utf8_seq(s, i, &cp, &sub);
    if (n) return {cp, n, false};
    // Just one byte is consumed even when the ill-formed part is longer: E2 82 before "A" gives
    // U+DCE2, then U+DC82. Rejected bytes are 0x80 or higher, which keeps the result within
    // U+DC80..U+DCFF.
    return {0xDC00u + byte_at(s, i), 1, true};
}

size_t utf8_subpart(std::string_view s, size_t i) {
    char32_t cp = 0;
    size_t sub = 0;
    return utf8_seq(s, i, &cp, &sub) ? 0 : sub;
}

size_t cp_count(std::string_view s) {
    return cp_count(s, s.size());
}

size_t cp_count(std::string_view s, size_t upto) {
    size_t n = 0;
    // An upto inside a sequence counts that sequence too, since the test looks at its start.
    for (size_t i = 0; i < upto && i < s.size(); i += next_cp(s, i).len) ++n;
    return n;
}

void append_utf8(std::string& out, char32_t cp) {
    // Has to come before the three-byte case, which would otherwise encode these values as
    // surrogates.
    if (cp >= 0xDC80 && cp <= 0xDCFF) {
        out += static_cast<char>(cp - 0xDC00);
    } else if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | cp >> 6);
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | cp >> 12);
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | cp >> 18);
        out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

int cp_compare(std::string_view a, std::string_view b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        // Carried byte FF compares as U+DCFF and so sorts before U+E000, although its byte is
        // higher than the EE that starts U+E000.
        const CodePoint x = next_cp(a, i), y = next_cp(b, j);
        if (x.cp != y.cp) return x.cp < y.cp ? -1 : 1;
        i += x.len;
        j += y.len;
    }
    if (i < a.size()) return 1;
    return j < b.size() ? -1 : 0;
}

bool is_boundary(std::string_view s, size_t p) {
    if (p == 0 || p >= s.size()) return true;
    // A sequence has at most four bytes, so a lead byte that covers p lies no more than three
    // bytes back. In "é" (C3 A9) offset 1 finds C3 with length 2 > 1 and is no boundary.
    for (size_t k = 1; k <= 3 && k <= p; ++k) {
        const size_t q = p - k;
        const unsigned char c = byte_at(s, q);
        if (c < 0xC2 || c > 0xF4) continue;
        if (next_cp(s, q).len > k) return false;
    }
    return true;
}

size_t find_cp(std::string_view s, std::string_view needle, size_t from) {
    size_t pos = s.find(needle, from);
    while (pos != std::string_view::npos && !(is_boundary(s, pos) && is_boundary(s, pos + needle.size())))
        pos = s.find(needle, pos + 1);
    return pos;
}

bool is_space_cp(char32_t cp) {
    return cp == ' ' || (cp >= '\t' && cp <= '\r') || (cp >= 0x1c && cp <= 0x1f) || cp == 0x85 || cp == 0xa0 ||
           cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200a) || cp == 0x2028 || cp == 0x2029 || cp == 0x202f ||
           cp == 0x205f || cp == 0x3000;
}

std::string_view strip(std::string_view s) {
    while (!s.empty()) {
        const size_t len = space_len(s, 0);
        if (!len) break;
        s.remove_prefix(len);
    }
    // from the end: step back over continuation bytes to the start of the last sequence
    while (!s.empty()) {
        size_t start = s.size() - 1;
        size_t back = 0;
        while (start > 0 && back < 3 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start, ++back;
        // The sequence has to end exactly at the end of the text. In a blank followed by a stray
        // 80 the step back reaches the blank, whose length 1 does not cover both bytes, so nothing
        // is cut.
        const size_t len = space_len(s, start);
        if (len && start + len == s.size())
            s.remove_suffix(len);
        else
            break;
    }
    return s;
}

}  // namespace lib
