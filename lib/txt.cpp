#include "lib/txt.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <unordered_map>
#include <unordered_set>

namespace lib::txt {

namespace {

// ---- UTF-8 scanning -------------------------------------------------------------------------

inline unsigned char byte_at(std::string_view s, size_t i) { return static_cast<unsigned char>(s[i]); }

// Length of the well-formed sequence at s[i] (0 when there is none) and, through `subpart`,
// the length of its maximal subpart (at least 1) when it is ill-formed.
size_t utf8_seq(std::string_view s, size_t i, char32_t* cp, size_t* subpart) {
    const unsigned char c = byte_at(s, i);
    if (c < 0x80) {
        *cp = c;
        return 1;
    }
    size_t need;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) need = 1;
    else if (c == 0xE0) need = 2, lo = 0xA0;
    else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) need = 2;
    else if (c == 0xED) need = 2, hi = 0x9F;
    else if (c == 0xF0) need = 3, lo = 0x90;
    else if (c >= 0xF1 && c <= 0xF3) need = 3;
    else if (c == 0xF4) need = 3, hi = 0x8F;
    else {
        *subpart = 1;
        return 0;
    }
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

// True when byte offset p does not fall inside a well-formed sequence of s.
bool is_boundary(std::string_view s, size_t p) {
    if (p == 0 || p >= s.size()) return true;
    for (size_t k = 1; k <= 3 && k <= p; ++k) {
        const size_t q = p - k;
        const unsigned char c = byte_at(s, q);
        if (c < 0xC2 || c > 0xF4) continue;
        char32_t cp;
        size_t sub;
        const size_t n = utf8_seq(s, q, &cp, &sub);
        if (n > k) return false;
    }
    return true;
}

// First occurrence of `needle` in `s` at or after `from`, on code-point boundaries, so a
// carried byte never matches the tail of a multi-byte character.
size_t find_cp(std::string_view s, std::string_view needle, size_t from = 0) {
    size_t pos = s.find(needle, from);
    while (pos != std::string_view::npos && !(is_boundary(s, pos) && is_boundary(s, pos + needle.size())))
        pos = s.find(needle, pos + 1);
    return pos;
}

bool contains_cp(std::string_view s, std::string_view needle) { return find_cp(s, needle) != std::string_view::npos; }

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

std::string hex2(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "0x%02x", v);
    return b;
}

std::string char_escape(char32_t cp) {
    char b[16];
    if (cp <= 0xFF) std::snprintf(b, sizeof b, "\\x%02x", static_cast<unsigned>(cp));
    else if (cp <= 0xFFFF) std::snprintf(b, sizeof b, "\\u%04x", static_cast<unsigned>(cp));
    else std::snprintf(b, sizeof b, "\\U%08x", static_cast<unsigned>(cp));
    return b;
}

// ---- Codecs ---------------------------------------------------------------------------------

enum class Codec { utf8, ascii, latin1, iconv };

struct Encoding {
    Codec codec;
    std::string name;   // as messages show it
    std::string iconv;  // name handed to iconv
};

std::string normalize_name(std::string_view name) {
    std::string out;
    bool gap = false;
    for (char ch : name) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '.') {
            if (gap && !out.empty()) out += '_';
            out += ch, gap = false;
        } else if (c >= 'A' && c <= 'Z') {
            if (gap && !out.empty()) out += '_';
            out += static_cast<char>(c - 'A' + 'a'), gap = false;
        } else {
            gap = true;
        }
    }
    return out;
}

bool one_of(std::string_view s, std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), s) != names.end();
}

bool iconv_knows(const std::string& name) {
    iconv_t cd = iconv_open("UTF-8", name.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    iconv_close(cd);
    return true;
}

Encoding lookup_encoding(std::string_view name) {
    const std::string n = normalize_name(name);
    if (one_of(n, {"utf_8", "utf8", "u8", "utf", "utf8_ucs2", "utf8_ucs4", "cp65001"})) return {Codec::utf8, "utf-8", ""};
    if (one_of(n, {"ascii", "646", "us_ascii", "us", "ansi_x3.4_1968", "ansi_x3_4_1968", "ansi_x3.4_1986", "cp367",
                   "csascii", "ibm367", "iso646_us", "iso_646.irv_1991", "iso_ir_6"}))
        return {Codec::ascii, "ascii", ""};
    if (one_of(n, {"latin_1", "latin1", "latin", "l1", "iso8859_1", "iso_8859_1", "iso_8859_1_1987", "8859", "cp819",
                   "ibm819", "iso_ir_100", "csisolatin1"}))
        return {Codec::latin1, "latin-1", ""};
    // iconv takes suffixes such as //IGNORE and an empty name for the locale's charset; neither
    // is an encoding name.
    bool plain = !name.empty();
    for (char c : name)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_' ||
              c == '.'))
            plain = false;
    if (plain && !n.empty()) {
        std::string dashed = n;
        std::replace(dashed.begin(), dashed.end(), '_', '-');
        std::string bare;
        for (char c : n)
            if (c != '_') bare += c;
        for (const std::string& cand : {std::string(name), dashed, bare})
            if (iconv_knows(cand)) return {Codec::iconv, std::string(name), cand};
    }
    throw LookupError("unknown encoding: " + std::string(name));
}

struct Iconv {
    iconv_t cd;
    Iconv(const char* to, const char* from) : cd(iconv_open(to, from)) {}
    ~Iconv() {
        if (ok()) iconv_close(cd);
    }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;
    bool ok() const { return cd != reinterpret_cast<iconv_t>(-1); }
};

[[noreturn]] void unknown_handler(std::string_view errors) {
    throw LookupError("unknown error handler name '" + std::string(errors) + "'");
}

enum class Mode { strict, replace, escape, other };

Mode mode_of(std::string_view errors) {
    if (errors == "strict") return Mode::strict;
    if (errors == "replace") return Mode::replace;
    if (errors == "surrogateescape") return Mode::escape;
    return Mode::other;
}

[[noreturn]] void decode_error(const Encoding& enc, std::string_view bytes, size_t start, size_t end,
                               std::string_view reason) {
    std::string msg = "'" + enc.name + "' codec can't decode ";
    if (end - start == 1)
        msg += "byte " + hex2(byte_at(bytes, start)) + " in position " + std::to_string(start);
    else
        msg += "bytes in position " + std::to_string(start) + "-" + std::to_string(end - 1);
    throw UnicodeDecodeError(msg + ": " + std::string(reason));
}

[[noreturn]] void encode_error(const Encoding& enc, char32_t cp, size_t pos, std::string_view reason) {
    throw UnicodeEncodeError("'" + enc.name + "' codec can't encode character '" + char_escape(cp) +
                             "' in position " + std::to_string(pos) + ": " + std::string(reason));
}

// Handles bytes [start, end) that the codec cannot decode.
void on_bad_bytes(std::string& out, const Encoding& enc, std::string_view bytes, size_t start, size_t end,
                  std::string_view errors, std::string_view reason) {
    switch (mode_of(errors)) {
    case Mode::strict: decode_error(enc, bytes, start, end, reason);
    case Mode::replace: out += REPLACEMENT; return;
    case Mode::escape:
        for (size_t i = start; i < end; ++i)
            if (byte_at(bytes, i) < 0x80) decode_error(enc, bytes, start, end, reason);
        out.append(bytes.substr(start, end - start));
        return;
    case Mode::other: unknown_handler(errors);
    }
}

std::string decode_utf8(const Encoding& enc, std::string_view b, std::string_view errors) {
    std::string out;
    out.reserve(b.size());
    size_t i = 0;
    while (i < b.size()) {
        char32_t cp;
        size_t sub = 1;
        const size_t n = utf8_seq(b, i, &cp, &sub);
        if (n) {
            out.append(b.substr(i, n));
            i += n;
            continue;
        }
        const unsigned char c = byte_at(b, i);
        const bool bad_start = c < 0xC2 || c > 0xF4;
        const char* reason = bad_start ? "invalid start byte"
                             : i + sub >= b.size() ? "unexpected end of data"
                                                   : "invalid continuation byte";
        on_bad_bytes(out, enc, b, i, i + sub, errors, reason);
        i += sub;
    }
    return out;
}

// Bytes per ASCII character in the encoding (2 for UTF-16, 4 for UTF-32), which is how far an
// undecodable unit reaches; a byte order mark cancels out in the difference.
size_t code_unit(const Encoding& enc) {
    auto len = [&](const char* text) -> size_t {
        Iconv cv(enc.iconv.c_str(), "UTF-8");
        if (!cv.ok()) return 0;
        char buf[32];
        char* in = const_cast<char*>(text);
        size_t inleft = std::char_traits<char>::length(text), oleft = sizeof buf;
        char* o = buf;
        if (iconv(cv.cd, &in, &inleft, &o, &oleft) == static_cast<size_t>(-1)) return 0;
        return sizeof buf - oleft;
    };
    const size_t one = len("a"), two = len("aa");
    return two > one && two - one <= 4 ? two - one : 1;
}

std::string decode_iconv(const Encoding& enc, std::string_view b, std::string_view errors) {
    Iconv cv("UTF-8", enc.iconv.c_str());
    if (!cv.ok()) throw LookupError("unknown encoding: " + enc.name);
    std::string out;
    std::string buf(4 * b.size() + 16, '\0');
    char* in = const_cast<char*>(b.data());
    size_t inleft = b.size();
    size_t unit = 0;
    while (inleft > 0) {
        char* o = buf.data();
        size_t oleft = buf.size();
        const size_t r = iconv(cv.cd, &in, &inleft, &o, &oleft);
        const int err = errno;
        out.append(buf.data(), static_cast<size_t>(o - buf.data()));
        if (r != static_cast<size_t>(-1) || err == E2BIG) continue;
        const size_t pos = static_cast<size_t>(in - b.data());
        if (err == EILSEQ) {
            if (!unit) unit = code_unit(enc);
            const size_t n = std::min(unit, inleft);
            on_bad_bytes(out, enc, b, pos, pos + n, errors, "illegal multibyte sequence");
            in += n, inleft -= n;
        } else if (err == EINVAL) {
            on_bad_bytes(out, enc, b, pos, b.size(), errors, "incomplete multibyte sequence");
            in += inleft, inleft = 0;
        } else {
            throw UnicodeDecodeError("'" + enc.name + "' codec failed");
        }
    }
    char* o = buf.data();
    size_t oleft = buf.size();
    iconv(cv.cd, nullptr, nullptr, &o, &oleft);
    out.append(buf.data(), static_cast<size_t>(o - buf.data()));
    return out;
}

// Encodes the code point `cp` (well-formed in `text` at `i`), which the codec cannot write.
void on_unencodable(Bytes& out, const Encoding& enc, const CodePoint& t, std::string_view text, size_t i, size_t pos,
                    std::string_view errors, std::string_view reason, std::string_view question) {
    switch (mode_of(errors)) {
    case Mode::strict: encode_error(enc, t.cp, pos, reason);
    case Mode::replace: out.data.append(question); return;
    case Mode::escape:
        if (t.carried) {
            out.data += text[i];
            return;
        }
        encode_error(enc, t.cp, pos, reason);
    case Mode::other: unknown_handler(errors);
    }
}

Bytes encode_simple(const Encoding& enc, std::string_view text, std::string_view errors) {
    Bytes out;
    out.data.reserve(text.size());
    size_t pos = 0;
    const char32_t limit = enc.codec == Codec::ascii ? 0x80 : enc.codec == Codec::latin1 ? 0x100 : 0x110000;
    for (size_t i = 0; i < text.size(); ++pos) {
        const CodePoint t = next_cp(text, i);
        if (t.carried) {
            on_unencodable(out, enc, t, text, i, pos, errors,
                           enc.codec == Codec::utf8    ? "surrogates not allowed"
                           : enc.codec == Codec::ascii ? "ordinal not in range(128)"
                                                       : "ordinal not in range(256)",
                           "?");
        } else if (t.cp < limit) {
            if (enc.codec == Codec::utf8) out.data.append(text.substr(i, t.len));
            else out.data += static_cast<char>(t.cp);
        } else {
            on_unencodable(out, enc, t, text, i, pos, errors,
                           limit == 0x80 ? "ordinal not in range(128)" : "ordinal not in range(256)", "?");
        }
        i += t.len;
    }
    return out;
}

// Converts a run of well-formed UTF-8; returns false with `done` at the code point iconv refused.
bool iconv_chunk(Iconv& cv, std::string_view chunk, std::string& out, size_t& done) {
    std::string buf(4 * chunk.size() + 16, '\0');
    char* in = const_cast<char*>(chunk.data());
    size_t inleft = chunk.size();
    while (inleft) {
        char* o = buf.data();
        size_t oleft = buf.size();
        const size_t r = iconv(cv.cd, &in, &inleft, &o, &oleft);
        const int err = errno;
        out.append(buf.data(), static_cast<size_t>(o - buf.data()));
        if (r == static_cast<size_t>(-1) && err != E2BIG) {
            done = static_cast<size_t>(in - chunk.data());
            return false;
        }
    }
    done = chunk.size();
    return true;
}

Bytes encode_iconv(const Encoding& enc, std::string_view text, std::string_view errors) {
    Iconv cv(enc.iconv.c_str(), "UTF-8");
    if (!cv.ok()) throw LookupError("unknown encoding: " + enc.name);
    Bytes out;
    std::string question;
    auto qmark = [&]() -> const std::string& {
        if (question.empty()) {
            Iconv q(enc.iconv.c_str(), "UTF-8");
            size_t done = 0;
            if (!q.ok() || !iconv_chunk(q, "?", question, done)) question = "?";
        }
        return question;
    };
    size_t i = 0, pos = 0, unit = 0;
    while (i < text.size()) {
        // the longest run of well-formed characters from i
        size_t j = i, cps = 0;
        while (j < text.size()) {
            const CodePoint t = next_cp(text, j);
            if (t.carried) break;
            j += t.len, ++cps;
        }
        if (j > i) {
            size_t done = 0;
            if (iconv_chunk(cv, text.substr(i, j - i), out.data, done)) {
                i = j, pos += cps;
                continue;
            }
            for (size_t k = i; k < i + done; k += next_cp(text, k).len) ++pos;
            i += done;
            const CodePoint t = next_cp(text, i);
            on_unencodable(out, enc, t, text, i, pos, errors, "cannot encode character", qmark());
            i += t.len, ++pos;
            continue;
        }
        const CodePoint t = next_cp(text, i);
        // A lone byte would break the alignment of a wider code unit (UTF-16, UTF-32).
        if (mode_of(errors) == Mode::escape && !unit) unit = code_unit(enc);
        if (mode_of(errors) == Mode::escape && unit > 1) encode_error(enc, t.cp, pos, "surrogates not allowed");
        on_unencodable(out, enc, t, text, i, pos, errors, "surrogates not allowed", qmark());
        i += t.len, ++pos;
    }
    std::string tail(64, '\0');
    char* o = tail.data();
    size_t oleft = tail.size();
    iconv(cv.cd, nullptr, nullptr, &o, &oleft);
    out.data.append(tail.data(), static_cast<size_t>(o - tail.data()));
    return out;
}

bool is_composed(const Errors& e) {
    return std::find(COMPOSED_ERROR_HANDLERS.begin(), COMPOSED_ERROR_HANDLERS.end(), e) != COMPOSED_ERROR_HANDLERS.end();
}

std::string_view resolve(const Errors& e) {
    if (is_composed(e)) return "surrogateescape";
    return *e;
}

}  // namespace

std::string decode(std::string_view bytes, std::string_view encoding, std::string_view errors) {
    const Encoding enc = lookup_encoding(encoding);
    switch (enc.codec) {
    case Codec::utf8:
        if (errors == "surrogateescape") return std::string(bytes);
        return decode_utf8(enc, bytes, errors);
    case Codec::ascii: {
        std::string out;
        out.reserve(bytes.size());
        for (size_t i = 0; i < bytes.size(); ++i) {
            if (byte_at(bytes, i) < 0x80) out += bytes[i];
            else on_bad_bytes(out, enc, bytes, i, i + 1, errors, "ordinal not in range(128)");
        }
        return out;
    }
    case Codec::latin1: {
        std::string out;
        out.reserve(bytes.size() * 2);
        for (size_t i = 0; i < bytes.size(); ++i) append_utf8(out, byte_at(bytes, i));
        return out;
    }
    case Codec::iconv: return decode_iconv(enc, bytes, errors);
    }
    return {};
}

Bytes encode(std::string_view text, std::string_view encoding, std::string_view errors) {
    const Encoding enc = lookup_encoding(encoding);
    if (enc.codec == Codec::iconv) return encode_iconv(enc, text, errors);
    if (enc.codec == Codec::utf8 && errors == "surrogateescape") return Bytes{std::string(text)};
    return encode_simple(enc, text, errors);
}

std::string to_text(const Bytes& obj, std::string_view encoding, Errors errors) {
    return decode(obj.data, encoding, resolve(errors));
}
std::string to_text(std::string_view obj, std::string_view, Errors) { return std::string(obj); }
std::string to_text(const std::string& obj, std::string_view, Errors) { return obj; }
std::string to_text(const char* obj, std::string_view, Errors) { return obj; }

Value to_text(const Value& obj, std::string_view encoding, Errors errors, std::string_view nonstring) {
    if (obj.is_text()) return obj;
    if (obj.is_bytes()) return to_text(obj.as_bytes(), encoding, errors);
    if (nonstring == "simplerepr") return lib::str(obj);
    if (nonstring == "passthru") return obj;
    if (nonstring == "empty") return std::string();
    if (nonstring == "strict") throw TypeError("obj must be a string type");
    throw TypeError("Invalid value " + std::string(nonstring) + " for to_text's nonstring parameter");
}

Bytes to_bytes(std::string_view obj, std::string_view encoding, Errors errors) {
    const std::string_view mode = resolve(errors);
    try {
        return encode(obj, encoding, mode);
    } catch (const UnicodeEncodeError&) {
        if (errors && *errors != "surrogate_then_replace") throw;
        // Carried bytes go back out as their bytes, every other character in UTF-8; the
        // sequences that are not UTF-8 then become U+FFFD and the target writes what it can.
        const std::string repaired = decode(obj, "utf-8", "replace");
        return encode(repaired, encoding, "replace");
    }
}
Bytes to_bytes(const std::string& obj, std::string_view encoding, Errors errors) {
    return to_bytes(std::string_view(obj), encoding, errors);
}
Bytes to_bytes(const char* obj, std::string_view encoding, Errors errors) {
    return to_bytes(std::string_view(obj), encoding, errors);
}
Bytes to_bytes(const Bytes& obj, std::string_view, Errors) { return obj; }

Value to_bytes(const Value& obj, std::string_view encoding, Errors errors, std::string_view nonstring) {
    if (obj.is_bytes()) return obj;
    if (obj.is_text()) return to_bytes(std::string_view(obj.as_text()), encoding, errors);
    const std::string_view mode = resolve(errors);
    if (nonstring == "simplerepr") return encode(lib::str(obj), encoding, mode);
    if (nonstring == "passthru") return obj;
    if (nonstring == "empty") return encode("", encoding, mode);
    if (nonstring == "strict") throw TypeError("obj must be a string type");
    throw TypeError("Invalid value " + std::string(nonstring) + " for to_bytes' nonstring parameter");
}

// ---- Regular expressions --------------------------------------------------------------------

struct CompiledPattern {
    pcre2_code* code = nullptr;
    size_t groups = 0;
    std::vector<std::pair<std::string, size_t>> names;
    ~CompiledPattern() { pcre2_code_free(code); }
};

struct MatchAccess {
    static Match make(const CompiledPattern& cp, std::string_view s, pcre2_match_data* md) {
        Match m;
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
        const size_t n = cp.groups + 1;
        m.spans_.reserve(n);
        m.texts_.reserve(n);
        const size_t have = pcre2_get_ovector_count(md);
        for (size_t g = 0; g < n; ++g) {
            const size_t a = g < have ? ov[2 * g] : PCRE2_UNSET, b = g < have ? ov[2 * g + 1] : PCRE2_UNSET;
            if (a == PCRE2_UNSET) {
                m.spans_.emplace_back(Match::npos, Match::npos);
                m.texts_.emplace_back(std::nullopt);
            } else {
                m.spans_.emplace_back(a, b);
                m.texts_.emplace_back(std::string(s.substr(a, b - a)));
            }
        }
        m.names_ = cp.names;
        return m;
    }
};

namespace {

// Rewrites the few places where the Python dialect and PCRE2 differ; origin[k] is the offset
// in `p` that byte k of the result came from.
std::string translate(std::string_view p, bool verbose, std::vector<size_t>& origin) {
    std::string out;
    out.reserve(p.size() + 8);
    origin.clear();
    auto put = [&](std::string_view t, size_t from) {
        out.append(t);
        origin.insert(origin.end(), t.size(), from);
    };
    auto is_hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
    // White space as the text helpers see it; PCRE2's \s would differ (\x1c..\x1f, U+180E).
    constexpr std::string_view spaces =
        "\\t-\\r\\x{1c}-\\x{20}\\x{85}\\x{a0}\\x{1680}\\x{2000}-\\x{200a}\\x{2028}\\x{2029}\\x{202f}\\x{205f}\\x{3000}";
    bool in_class = false;
    size_t class_start = 0;
    for (size_t i = 0; i < p.size();) {
        const char c = p[i];
        if (c == '\\' && i + 1 < p.size()) {
            const char e = p[i + 1];
            if (e == 'Z' && !in_class) {
                put("\\z", i);
                i += 2;
            } else if ((e == 'u' && i + 6 <= p.size() && std::all_of(p.begin() + i + 2, p.begin() + i + 6, is_hex)) ||
                       (e == 'U' && i + 10 <= p.size() && std::all_of(p.begin() + i + 2, p.begin() + i + 10, is_hex))) {
                const size_t n = e == 'u' ? 4 : 8;
                put("\\x{" + std::string(p.substr(i + 2, n)) + "}", i);
                i += 2 + n;
            } else if (e == 's') {
                if (in_class) put(spaces, i);
                else put("[" + std::string(spaces) + "]", i);
                i += 2;
            } else if (e == 'S' && !in_class) {
                put("[^" + std::string(spaces) + "]", i);
                i += 2;
            } else {
                // keep the escape whole (also a multi-byte character after it)
                size_t n = 1 + next_cp(p, i + 1).len;
                put(p.substr(i, n), i);
                i += n;
            }
            continue;
        }
        if (in_class) {
            // a ']' right after '[' or '[^' is a literal
            if (c == ']' && i > class_start) in_class = false;
            put(p.substr(i, 1), i);
            ++i;
            continue;
        }
        if (c == '#' && verbose) {
            // a comment runs to the line end; a '[' in it opens no class
            const size_t nl = std::min(p.find('\n', i), p.size());
            put(p.substr(i, nl - i), i);
            i = nl;
            continue;
        }
        if (c == '[') {
            in_class = true;
            class_start = i + 1;
            if (class_start < p.size() && p[class_start] == '^') ++class_start;
            put("[", i);
            ++i;
            continue;
        }
        if (c == '{' && i + 1 < p.size() && p[i + 1] == ',') {
            // {,n} is {0,n}
            size_t j = i + 2;
            while (j < p.size() && p[j] >= '0' && p[j] <= '9') ++j;
            if (j > i + 2 && j < p.size() && p[j] == '}') {
                put("{0", i);
                ++i;
                continue;
            }
        }
        const size_t n = next_cp(p, i).len;
        put(p.substr(i, n), i);
        i += n;
    }
    return out;
}

size_t cp_count(std::string_view s, size_t upto) {
    size_t n = 0;
    for (size_t i = 0; i < upto && i < s.size(); i += next_cp(s, i).len) ++n;
    return n;
}

std::shared_ptr<const CompiledPattern> compile_code(std::string_view pattern, unsigned flags) {
    std::vector<size_t> origin;
    const std::string tp = translate(pattern, (flags & VERBOSE) != 0, origin);
    uint32_t opts = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF | PCRE2_ALT_CIRCUMFLEX;
    if (flags & IGNORECASE) opts |= PCRE2_CASELESS;
    if (flags & MULTILINE) opts |= PCRE2_MULTILINE;
    if (flags & DOTALL) opts |= PCRE2_DOTALL;
    if (flags & VERBOSE) opts |= PCRE2_EXTENDED;
    pcre2_compile_context* ctx = pcre2_compile_context_create(nullptr);
    pcre2_set_newline(ctx, PCRE2_NEWLINE_LF);
    int errcode = 0;
    PCRE2_SIZE erroff = 0;
    pcre2_code* code =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(tp.data()), tp.size(), opts, &errcode, &erroff, ctx);
    pcre2_compile_context_free(ctx);
    if (!code) {
        PCRE2_UCHAR buf[256];
        pcre2_get_error_message(errcode, buf, sizeof buf);
        const size_t off = erroff < origin.size() ? origin[erroff] : pattern.size();
        const size_t pos = cp_count(pattern, off);
        throw RegexError(std::string(reinterpret_cast<const char*>(buf)) + " at position " + std::to_string(pos),
                         std::string(pattern), pos);
    }
    auto cp = std::make_shared<CompiledPattern>();
    cp->code = code;
    uint32_t count = 0, namecount = 0, entry = 0;
    pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &count);
    pcre2_pattern_info(code, PCRE2_INFO_NAMECOUNT, &namecount);
    pcre2_pattern_info(code, PCRE2_INFO_NAMEENTRYSIZE, &entry);
    cp->groups = count;
    PCRE2_SPTR table = nullptr;
    pcre2_pattern_info(code, PCRE2_INFO_NAMETABLE, &table);
    for (uint32_t k = 0; k < namecount; ++k) {
        PCRE2_SPTR e = table + k * entry;
        const size_t num = (static_cast<size_t>(e[0]) << 8) | e[1];
        cp->names.emplace_back(std::string(reinterpret_cast<const char*>(e + 2)), num);
    }
    return cp;
}

// Runs one match from `offset`; the caller owns `md`.
bool run_match(const Regex& re, std::string_view s, size_t offset, uint32_t opts, pcre2_match_data* md) {
    const int rc = pcre2_match(re.code()->code, reinterpret_cast<PCRE2_SPTR>(s.data()), s.size(), offset, opts, md,
                               nullptr);
    if (rc >= 0) return true;
    if (rc == PCRE2_ERROR_NOMATCH) return false;
    PCRE2_UCHAR buf[256];
    pcre2_get_error_message(rc, buf, sizeof buf);
    throw Error("regular expression match failed: " + std::string(reinterpret_cast<const char*>(buf)));
}

struct MatchData {
    pcre2_match_data* md;
    explicit MatchData(const Regex& re) : md(pcre2_match_data_create_from_pattern(re.code()->code, nullptr)) {}
    ~MatchData() { pcre2_match_data_free(md); }
    MatchData(const MatchData&) = delete;
    MatchData& operator=(const MatchData&) = delete;
};

void require(const Regex& re) {
    if (!re.valid()) throw ValueError("no compiled pattern");
}

std::string error_message(std::string_view regex, std::string_view key, const RegexError& e) {
    std::string msg = "`" + std::string(regex) + "`";
    if (!key.empty()) msg += " (" + std::string(key) + ")";
    return msg + " contains one or more errors: " + e.what();
}

}  // namespace

size_t Regex::groups() const noexcept { return code_ ? code_->groups : 0; }

Regex compile(std::string_view pattern, unsigned flags) {
    // Cache per run; built on first use, never at start-up.
    static std::unordered_map<std::string, Regex> cache;
    std::string key = std::to_string(flags) + ":" + std::string(pattern);
    if (auto it = cache.find(key); it != cache.end()) return it->second;
    Regex re;
    re.code_ = compile_code(pattern, flags);
    re.pattern_ = std::string(pattern);
    re.flags_ = flags;
    if (cache.size() >= 256) cache.clear();
    cache.emplace(std::move(key), re);
    return re;
}

std::optional<std::string> Match::group(size_t n) const {
    if (n >= texts_.size()) throw IndexError("no such group");
    return texts_[n];
}

std::optional<std::string> Match::group(std::string_view name) const {
    for (const auto& [nm, num] : names_)
        if (nm == name) return group(num);
    throw IndexError("no such group");
}

size_t Match::start(size_t n) const {
    if (n >= spans_.size()) throw IndexError("no such group");
    return spans_[n].first;
}

size_t Match::end(size_t n) const {
    if (n >= spans_.size()) throw IndexError("no such group");
    return spans_[n].second;
}

std::optional<Match> match(const Regex& re, std::string_view s) {
    require(re);
    MatchData d(re);
    if (!run_match(re, s, 0, PCRE2_ANCHORED, d.md)) return std::nullopt;
    return MatchAccess::make(*re.code(), s, d.md);
}

std::optional<Match> search(const Regex& re, std::string_view s) {
    require(re);
    MatchData d(re);
    if (!run_match(re, s, 0, 0, d.md)) return std::nullopt;
    return MatchAccess::make(*re.code(), s, d.md);
}

std::vector<Match> find_all(const Regex& re, std::string_view s) {
    require(re);
    std::vector<Match> out;
    MatchData d(re);
    size_t pos = 0;
    uint32_t opts = 0;
    while (pos <= s.size()) {
        if (!run_match(re, s, pos, opts, d.md)) {
            if (opts == 0) break;
            // After an empty match only a non-empty one may start at the same place; else go on
            // one code point later (stepping ourselves, so a carried byte is no barrier).
            pos += pos < s.size() ? next_cp(s, pos).len : 1;
            opts = 0;
            continue;
        }
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(d.md);
        out.push_back(MatchAccess::make(*re.code(), s, d.md));
        pos = ov[1];
        opts = ov[0] == ov[1] ? PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED : 0;
    }
    return out;
}

namespace {

// Python's replacement template applied to one match.
void expand(std::string& out, std::string_view repl, const Match& m) {
    auto bad = [&](const std::string& what) { throw RegexError(what, std::string(repl), 0); };
    auto put_group = [&](const std::optional<std::string>& g) {
        if (g) out += *g;
    };
    for (size_t i = 0; i < repl.size(); ++i) {
        const char c = repl[i];
        if (c != '\\') {
            out += c;
            continue;
        }
        if (i + 1 >= repl.size()) bad("bad escape (end of pattern)");
        const char e = repl[++i];
        if (e == '0') {
            // octal escape: \0, \0o, \0oo
            unsigned v = 0;
            for (int k = 0; k < 2 && i + 1 < repl.size() && repl[i + 1] >= '0' && repl[i + 1] <= '7'; ++k)
                v = v * 8 + static_cast<unsigned>(repl[++i] - '0');
            out += static_cast<char>(v);
        } else if (e >= '1' && e <= '9') {
            size_t n = static_cast<size_t>(e - '0');
            if (i + 1 < repl.size() && repl[i + 1] >= '0' && repl[i + 1] <= '9') n = n * 10 + (repl[++i] - '0');
            if (n == 0 || n > m.groups()) bad("invalid group reference " + std::to_string(n));
            put_group(m.group(n));
        } else if (e == 'g') {
            const size_t close = repl.find('>', i);
            if (i + 1 >= repl.size() || repl[i + 1] != '<' || close == std::string_view::npos)
                bad("missing group name");
            const std::string_view name = repl.substr(i + 2, close - i - 2);
            i = close;
            if (name.empty()) bad("missing group name");
            if (std::all_of(name.begin(), name.end(), [](char d) { return d >= '0' && d <= '9'; })) {
                const size_t n = static_cast<size_t>(std::stoul(std::string(name)));
                if (n > m.groups()) bad("invalid group reference " + std::string(name));
                put_group(m.group(n));
            } else {
                try {
                    put_group(m.group(name));
                } catch (const IndexError&) {
                    bad("unknown group name '" + std::string(name) + "'");
                }
            }
        } else {
            switch (e) {
            case '\\': out += '\\'; break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case 'f': out += '\f'; break;
            case 'v': out += '\v'; break;
            case 'a': out += '\a'; break;
            case 'b': out += '\b'; break;
            default:
                if ((e >= 'a' && e <= 'z') || (e >= 'A' && e <= 'Z')) bad(std::string("bad escape \\") + e);
                out += '\\';
                out += e;
            }
        }
    }
}

}  // namespace

std::string sub(const Regex& re, std::string_view repl, std::string_view s) {
    std::string out;
    size_t last = 0;
    for (const Match& m : find_all(re, s)) {
        out.append(s.substr(last, m.start() - last));
        expand(out, repl, m);
        last = m.end();
    }
    out.append(s.substr(last));
    return out;
}

namespace {
Result<Regex> cr(std::string_view regex, std::string_view key = "") {
    try {
        return compile(regex);
    } catch (const RegexError& e) {
        return fail(error_message(regex, key, e));
    }
}
}  // namespace

Result<Regex> compile_regex(std::string_view regex, std::string_view key) { return cr(regex, key); }

std::vector<Result<Regex>> compile_regex(const std::vector<RegexItem>& regex, std::string_view key) {
    std::vector<Result<Regex>> out;
    out.reserve(regex.size());
    for (const RegexItem& item : regex) {
        if (const auto* re = std::get_if<Regex>(&item)) out.emplace_back(*re);
        else out.push_back(cr(std::get<std::string>(item), key));
    }
    return out;
}

Result<std::optional<Match>> match_regex(std::string_view regex, std::string_view string, std::string_view key) {
    Regex re;
    try {
        re = compile(regex);
    } catch (const RegexError& e) {
        return fail(error_message(regex, key, e));
    }
    return match(re, string);
}

Result<std::optional<Match>> match_regex(const Regex& regex, std::string_view string, std::string_view) {
    return match(regex, string);
}

// ---- Text helpers ---------------------------------------------------------------------------

bool is_linebreak_cp(char32_t cp) {
    return (cp >= '\n' && cp <= '\r') || (cp >= 0x1c && cp <= 0x1e) || cp == 0x85 || cp == 0x2028 || cp == 0x2029;
}

std::vector<std::string> splitlines(std::string_view s) {
    std::vector<std::string> out;
    size_t start = 0, i = 0;
    while (i < s.size()) {
        const CodePoint t = next_cp(s, i);
        if (!t.carried && is_linebreak_cp(t.cp)) {
            out.emplace_back(s.substr(start, i - start));
            i += t.len;
            if (t.cp == '\r' && i < s.size() && s[i] == '\n') ++i;
            start = i;
        } else {
            i += t.len;
        }
    }
    if (start < s.size()) out.emplace_back(s.substr(start));
    return out;
}

std::vector<std::string> split_words(std::string_view s) {
    std::vector<std::string> out;
    size_t i = 0, start = std::string_view::npos;
    while (i < s.size()) {
        const CodePoint t = next_cp(s, i);
        const bool space = !t.carried && lib::is_space_cp(t.cp);
        if (space && start != std::string_view::npos) {
            out.emplace_back(s.substr(start, i - start));
            start = std::string_view::npos;
        } else if (!space && start == std::string_view::npos) {
            start = i;
        }
        i += t.len;
    }
    if (start != std::string_view::npos) out.emplace_back(s.substr(start));
    return out;
}

std::string extract_str(std::string_view s, std::string_view from_txt, std::string_view to_txt, bool include_fromto,
                        bool be_tolerant) {
    const size_t from = find_cp(s, from_txt);
    if (from == std::string_view::npos) return {};
    const size_t after = from + from_txt.size();
    const size_t to = find_cp(s, to_txt, after);
    if (to == std::string_view::npos) {
        if (!be_tolerant) return {};
        return std::string(s.substr(include_fromto ? from : after));
    }
    if (include_fromto) return std::string(s.substr(from, to + to_txt.size() - from));
    return std::string(s.substr(after, to - after));
}

std::string filter_mltext(std::string_view _input, const std::vector<std::string>& ignore) {
    std::string out;
    for (const std::string& line : splitlines(_input)) {
        const bool drop = std::any_of(ignore.begin(), ignore.end(), [&](const std::string& item) {
            return contains_cp(line, item);
        });
        if (drop) continue;
        out += line;
        out += '\n';
    }
    return out;
}

std::string filter_mltext(std::string_view _input, std::string_view ignore) {
    std::vector<std::string> items;
    for (size_t i = 0; i < ignore.size();) {
        const size_t n = next_cp(ignore, i).len;
        items.emplace_back(ignore.substr(i, n));
        i += n;
    }
    return filter_mltext(_input, items);
}

namespace {
// Orders texts by code point; byte order differs once carried bytes are involved.
bool cp_less(std::string_view a, std::string_view b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const CodePoint x = next_cp(a, i), y = next_cp(b, j);
        if (x.cp != y.cp) return x.cp < y.cp;
        i += x.len, j += y.len;
    }
    return i >= a.size() && j < b.size();
}
}  // namespace

std::vector<std::vector<std::string>> mltext2array(std::string_view _input, bool skip_header, std::int64_t sort_key) {
    constexpr std::string_view trim = " \t\n\r";
    const size_t b = _input.find_first_not_of(trim);
    std::string_view body = b == std::string_view::npos ? std::string_view() : _input.substr(b);
    body = body.substr(0, body.find_last_not_of(trim) + 1);
    std::vector<std::vector<std::string>> rows;
    size_t start = 0;
    while (true) {
        const size_t nl = body.find('\n', start);
        rows.push_back(split_words(body.substr(start, nl == std::string_view::npos ? nl : nl - start)));
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    if (skip_header) rows.erase(rows.begin());
    if (sort_key == -1) return rows;
    auto word = [sort_key](const std::vector<std::string>& row) -> const std::string& {
        const auto n = static_cast<std::int64_t>(row.size());
        const std::int64_t k = sort_key < 0 ? n + sort_key : sort_key;
        if (k < 0 || k >= n) throw IndexError("list index out of range");
        return row[static_cast<size_t>(k)];
    };
    for (const auto& row : rows) word(row);
    std::stable_sort(rows.begin(), rows.end(),
                     [&](const auto& x, const auto& y) { return cp_less(word(x), word(y)); });
    return rows;
}

std::string pluralize(std::string_view noun, const Value& value, std::string_view suffix) {
    std::string_view singular, plural = suffix;
    if (const size_t comma = suffix.find(','); comma != std::string_view::npos) {
        if (suffix.find(',', comma + 1) != std::string_view::npos)
            throw ValueError("too many values to unpack (expected 2)");
        singular = suffix.substr(0, comma);
        plural = suffix.substr(comma + 1);
    }
    std::int64_t n;
    if (value.is_bool()) {
        n = value.as_bool() ? 1 : 0;
    } else if (value.is_int()) {
        n = value.as_int();
    } else if (value.is_float()) {
        const double d = value.as_float();
        if (std::isnan(d)) throw ValueError("cannot convert float NaN to integer");
        if (std::isinf(d)) throw ValueError("cannot convert float infinity to integer");
        // only "is it one" matters; this also keeps huge values from overflowing
        n = std::trunc(d) == 1.0 ? 1 : 2;
    } else if (value.is_text()) {
        n = lib::parse_int(value.as_text());
    } else if (value.is_bytes()) {
        n = lib::parse_int(value.as_bytes().data);
    } else {
        throw TypeError(std::string("int() argument must be a string, a bytes-like object or a real number, not '") +
                        value.kind_name() + "'");
    }
    return std::string(noun) + std::string(n == 1 ? singular : plural);
}

std::string uniq(std::string_view string) {
    std::unordered_set<std::string> seen;
    std::string out;
    for (std::string& w : split_words(string)) {
        if (!seen.insert(w).second) continue;
        if (!out.empty()) out += ' ';
        out += w;
    }
    return out;
}

}  // namespace lib::txt
