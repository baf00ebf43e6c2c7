/*
 * Converts between UTF-8 text, in which undecodable bytes may be carried along, and byte strings
 * in a named encoding. Each decode or encode call first resolves the name in lookup_encoding;
 * UTF-8, ASCII and Latin-1 are then handled by loops here and other names go through iconv. What a
 * codec cannot convert goes to on_bad_bytes or on_unencodable, which apply the error mode, so an
 * unknown mode name raises only once something fails to convert. The to_text and to_bytes
 * overloads sit on top: they first turn the composed mode names into surrogateescape, and to_bytes
 * may retry with replacement. No state outlives a call.
 */
#include "lib/codec.hpp"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <unordered_map>

namespace lib::txt {

namespace {

// U+FFFD in UTF-8: three bytes of text for one undecodable range, whatever the length of that
// range.
constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// Plain char may be signed, and then a byte such as 0xE9 would compare as negative and pass tests
// like "below 0x80".
inline unsigned char byte_at(std::string_view s, size_t i) {
    return static_cast<unsigned char>(s[i]);
}

std::string hex2(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "0x%02x", v);
    return b;
}

std::string char_escape(char32_t cp) {
    char b[16];
    if (cp <= 0xFF)
        std::snprintf(b, sizeof b, "\\x%02x", static_cast<unsigned>(cp));
    else if (cp <= 0xFFFF)
        std::snprintf(b, sizeof b, "\\u%04x", static_cast<unsigned>(cp));
    else
        std::snprintf(b, sizeof b, "\\U%08x", static_cast<unsigned>(cp));
    return b;
}

// The first three are converted by loops in this namespace; iconv stands for every other encoding
// that the library can open.
enum class Codec { utf8, ascii, latin1, iconv };

struct Encoding {
    Codec codec;
    std::string name;   // as messages show it
    std::string iconv;  // name handed to iconv
};

// Brings spellings of one name together before the alias lists are searched. ASCII letters become
// lower case, and a run of other characters becomes one underscore, but only between kept
// characters: " ISO--8859-1 " gives "iso_8859_1". A name without a letter, digit or dot gives an
// empty result.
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

// Tests only the direction towards UTF-8. Whether iconv can also write the encoding shows when
// encode_iconv opens its own converter.
bool iconv_knows(const std::string& name) {
    iconv_t cd = iconv_open("UTF-8", name.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    iconv_close(cd);
    return true;
}

// The alias lists come first, so the three built-in codecs are chosen without asking iconv. The
// lists hold normalized spellings: a new alias must be lower case, with underscores for
// separators, or it can never match.
Encoding lookup_encoding(std::string_view name) {
    const std::string n = normalize_name(name);
    if (one_of(n, {"utf_8", "utf8", "u8", "utf", "utf8_ucs2", "utf8_ucs4", "cp65001"}))
        return {Codec::utf8, "utf-8", ""};
    if (one_of(n, {"ascii", "646", "us_ascii", "us", "ansi_x3.4_1968", "ansi_x3_4_1968", "ansi_x3.4_1986", "cp367",
                   "csascii", "ibm367", "iso646_us", "iso_646.irv_1991", "iso_ir_6"}))
        return {Codec::ascii, "ascii", ""};
    if (one_of(n, {"latin_1", "latin1", "latin", "l1", "iso8859_1", "iso_8859_1", "iso_8859_1_1987", "8859", "cp819",
                   "ibm819", "iso_ir_100", "csisolatin1"}))
        return {Codec::latin1, "latin-1", ""};
    // iconv takes suffixes such as //IGNORE and an empty name for the locale's charset; neither
    // is an encoding name.
    bool plain = !name.empty();
    // The raw name is checked, since normalizing hides what must be refused: "latin2//IGNORE"
    // would already have become "latin2_ignore".
    for (char c : name)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_' ||
              c == '.'))
            plain = false;
    // A name such as "--" passes the character test but normalizes to nothing, and the derived
    // candidates would then be empty names.
    if (plain && !n.empty()) {
        std::string dashed = n;
        std::replace(dashed.begin(), dashed.end(), '_', '-');
        std::string bare;
        for (char c : n)
            if (c != '_') bare += c;
        // Spellings are tried in order and the first one iconv opens is kept: "Shift_JIS" is tried
        // as given, then as "shift-jis", then as "shiftjis". Messages go on showing the caller's
        // spelling.
        for (const std::string& cand : {std::string(name), dashed, bare})
            if (iconv_knows(cand)) return {Codec::iconv, std::string(name), cand};
    }
    throw LookupError("unknown encoding: " + std::string(name));
}

// Owns one conversion descriptor. A failed open is kept as the value -1, so users must ask ok()
// before converting, and the destructor then closes nothing. Copying is deleted because two owners
// would close the same descriptor twice.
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

// The composed names such as "surrogate_or_strict" are not known here and come out as Mode::other,
// so callers must pass them through resolve first.
Mode mode_of(std::string_view errors) {
    if (errors == "strict") return Mode::strict;
    if (errors == "replace") return Mode::replace;
    if (errors == "surrogateescape") return Mode::escape;
    return Mode::other;
}

// Positions are byte offsets and `end` is exclusive, while the message shows the last bad byte:
// start 3 and end 5 read "bytes in position 3-4". A single byte is also shown by its value.
[[noreturn]] void decode_error(const Encoding& enc, std::string_view bytes, size_t start, size_t end,
                               std::string_view reason) {
    std::string msg = "'" + enc.name + "' codec can't decode ";
    if (end - start == 1)
        msg += "byte " + hex2(byte_at(bytes, start)) + " in position " + std::to_string(start);
    else
        msg += "bytes in position " + std::to_string(start) + "-" + std::to_string(end - 1);
    throw UnicodeDecodeError(msg + ": " + std::string(reason));
}

// Here `pos` counts code points, not bytes, unlike the positions in decode_error.
[[noreturn]] void encode_error(const Encoding& enc, char32_t cp, size_t pos, std::string_view reason) {
    throw UnicodeEncodeError("'" + enc.name + "' codec can't encode character '" + char_escape(cp) + "' in position " +
                             std::to_string(pos) + ": " + std::string(reason));
}

// Handles bytes [start, end) that the codec cannot decode.
void on_bad_bytes(std::string& out, const Encoding& enc, std::string_view bytes, size_t start, size_t end,
                  std::string_view errors, std::string_view reason) {
    // The strict and other cases need no break because the functions they call do not return.
    switch (mode_of(errors)) {
        case Mode::strict:
            decode_error(enc, bytes, start, end, reason);
        case Mode::replace:
            out += REPLACEMENT;
            return;
        case Mode::escape:
            // A byte below 0x80 cannot be carried, since in the text it would read as an ordinary
            // ASCII character. The whole range is checked before anything is appended. A lone
            // UTF-16LE surrogate 00 D8 therefore raises because of its 00.
            for (size_t i = start; i < end; ++i)
                if (byte_at(bytes, i) < 0x80) decode_error(enc, bytes, start, end, reason);
            out.append(bytes.substr(start, end - start));
            return;
        case Mode::other:
            unknown_handler(errors);
    }
}

std::string decode_utf8(const Encoding& enc, std::string_view b, std::string_view errors) {
    std::string out;
    out.reserve(b.size());
    size_t i = 0;
    while (i < b.size()) {
        const size_t sub = utf8_subpart(b, i);
        // Zero from utf8_subpart means that a well-formed sequence starts here, and it is copied
        // unchanged. Otherwise the value is the length of the bad range, so both paths move i
        // forward.
        if (!sub) {
            const size_t n = next_cp(b, i).len;
            out.append(b.substr(i, n));
            i += n;
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(b[i]);
        // 80 to BF are continuation bytes, C0 and C1 could only begin overlong forms, and F5
        // upwards would lie beyond U+10FFFF.
        const bool bad_start = c < 0xC2 || c > 0xF4;
        // A bad range that reaches the end of the input counts as cut off: a final E2 82 taken as
        // one range gives "unexpected end of data".
        const char* reason = bad_start             ? "invalid start byte"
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
    // For UTF-16 with a byte order mark the lengths are 4 and 6, which gives 2. A failed
    // conversion counts as length 0, and a failure or an odd difference falls back to 1, so a
    // caller that skips by this amount moves on.
    const size_t one = len("a"), two = len("aa");
    return two > one && two - one <= 4 ? two - one : 1;
}

// Appends the UTF-8 form of UTF-32LE units.
void append_utf32le(std::string& out, const char* units, size_t size) {
    // The value is put together byte by byte, so neither the host's byte order nor alignment
    // matters: 41 00 00 00 gives U+0041. The top byte is widened to an unsigned type before the
    // shift, which keeps it out of the sign bit of an int.
    for (size_t i = 0; i + 4 <= size; i += 4) {
        const auto* u = reinterpret_cast<const unsigned char*>(units + i);
        append_utf8(out, static_cast<char32_t>(u[0] | u[1] << 8 | u[2] << 16 | static_cast<char32_t>(u[3]) << 24));
    }
}

std::string decode_iconv(const Encoding& enc, std::string_view b, std::string_view errors) {
    // Through UTF-32, whose converter refuses what no Unicode text holds: code points above
    // U+10FFFF, which UCS-4 and iconv's own UTF-8 decoders let through, and surrogates.
    Iconv cv("UTF-32LE", enc.iconv.c_str());
    if (!cv.ok()) throw LookupError("unknown encoding: " + enc.name);
    std::string out;
    out.reserve(b.size());
    // a full buffer only makes iconv stop and go on
    std::string buf(std::min<size_t>(4 * b.size() + 16, 1 << 16), '\0');
    char* in = const_cast<char*>(b.data());
    size_t inleft = b.size();
    // Zero means not yet measured. code_unit opens converters of its own, so it runs only after a
    // first illegal sequence.
    size_t unit = 0;
    while (inleft > 0) {
        char* o = buf.data();
        size_t oleft = buf.size();
        const size_t r = iconv(cv.cd, &in, &inleft, &o, &oleft);
        // Saved at once, because the append below may allocate and change errno.
        const int err = errno;
        // What was converted before the fault is stored first, so that a replacement or carried
        // byte lands after it.
        append_utf32le(out, buf.data(), buf.size() - oleft);
        if (r != static_cast<size_t>(-1) || err == E2BIG) continue;
        const size_t pos = static_cast<size_t>(in - b.data());
        // Only one code unit is given up, then decoding goes on: two bytes for UTF-16, or fewer if
        // the input ends sooner.
        if (err == EILSEQ) {
            if (!unit) unit = code_unit(enc);
            const size_t n = std::min(unit, inleft);
            on_bad_bytes(out, enc, b, pos, pos + n, errors, "illegal multibyte sequence");
            in += n, inleft -= n;
        } else if (err == EINVAL) {
            // The input ends within a character. All remaining bytes form one bad range, so
            // replace mode writes a single U+FFFD for them, and the loop ends.
            on_bad_bytes(out, enc, b, pos, b.size(), errors, "incomplete multibyte sequence");
            in += inleft, inleft = 0;
        } else {
            throw UnicodeDecodeError("'" + enc.name + "' codec failed");
        }
    }
    char* o = buf.data();
    size_t oleft = buf.size();
    // Without input, iconv writes out what the converter still holds back. Some decoders keep a
    // character until they know whether a combining mark follows, and it would be lost here.
    iconv(cv.cd, nullptr, nullptr, &o, &oleft);
    append_utf32le(out, buf.data(), static_cast<size_t>(o - buf.data()));
    return out;
}

// Encodes the code point `cp` (well-formed in `text` at `i`), which the codec cannot write.
void on_unencodable(Bytes& out, const Encoding& enc, const CodePoint& t, std::string_view text, size_t i, size_t pos,
                    std::string_view errors, std::string_view reason, std::string_view question) {
    // `question` arrives already converted to the target encoding. Escape mode writes a carried
    // byte back raw, but raises for a real character that the encoding lacks.
    switch (mode_of(errors)) {
        case Mode::strict:
            encode_error(enc, t.cp, pos, reason);
        case Mode::replace:
            out.data.append(question);
            return;
        case Mode::escape:
            if (t.carried) {
                out.data += text[i];
                return;
            }
            encode_error(enc, t.cp, pos, reason);
        case Mode::other:
            unknown_handler(errors);
    }
}

Bytes encode_simple(const Encoding& enc, std::string_view text, std::string_view errors) {
    Bytes out;
    out.data.reserve(text.size());
    size_t pos = 0;
    // The UTF-8 limit lies above the last code point, U+10FFFF, so the final branch below is
    // reached only for ASCII and Latin-1.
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
            // Below their limits ASCII and Latin-1 bytes equal the code point: U+00E9 is written
            // as the byte E9.
            if (enc.codec == Codec::utf8)
                out.data.append(text.substr(i, t.len));
            else
                out.data += static_cast<char>(t.cp);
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
    // A full buffer (E2BIG) only starts another round. On a refusal, everything before the refused
    // character is already in `out`, so the caller must continue behind `done` and not convert the
    // run again.
    std::string buf(4 * chunk.size() + 16, '\0');
    char* in = const_cast<char*>(chunk.data());
    size_t inleft = chunk.size();
    while (inleft) {
        char* o = buf.data();
        size_t oleft = buf.size();
        const size_t r = iconv(cv.cd, &in, &inleft, &o, &oleft);
        const int err = errno;
        out.append(buf.data(), buf.size() - oleft);
        if (r == static_cast<size_t>(-1) && err != E2BIG) {
            done = static_cast<size_t>(in - chunk.data());
            return false;
        }
    }
    done = chunk.size();
    return true;
}

Bytes encode_iconv(const Encoding& enc, std::string_view text, std::string_view errors) {
    // One converter serves the whole text, so shift state and a byte order mark already written
    // carry over from one run to the next.
    Iconv cv(enc.iconv.c_str(), "UTF-8");
    if (!cv.ok()) throw LookupError("unknown encoding: " + enc.name);
    Bytes out;
    std::string question;
    // Converted at the first failure and kept for the rest of the call. If the target cannot write
    // a question mark, the plain byte is used.
    auto qmark = [&]() -> const std::string& {
        if (question.empty()) {
            Iconv q(enc.iconv.c_str(), "UTF-8");
            size_t done = 0;
            if (!q.ok() || !iconv_chunk(q, "?", question, done)) question.assign(1, '?');
        }
        return question;
    };
    // `i` is a byte offset into the text, while `pos` counts code points for the messages; both
    // must advance together.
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
            // `done` is a byte offset within the run. If "ab€" is refused at the euro sign, `done`
            // is 2, so `pos` and `i` each grow by 2 before the character is handled.
            pos += cp_count(text.substr(i, done));
            i += done;
            const CodePoint t = next_cp(text, i);
            on_unencodable(out, enc, t, text, i, pos, errors, "cannot encode character", qmark());
            i += t.len, ++pos;
            continue;
        }
        // An empty run means that i stands on a carried byte.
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
    // Ends the output in the initial shift state; ISO-2022-JP, for one, needs a closing escape
    // sequence after Japanese text.
    iconv(cv.cd, nullptr, nullptr, &o, &oleft);
    out.data.append(tail.data(), static_cast<size_t>(o - tail.data()));
    return out;
}

bool is_composed(const Errors& e) {
    return std::find(COMPOSED_ERROR_HANDLERS.begin(), COMPOSED_ERROR_HANDLERS.end(), e) !=
           COMPOSED_ERROR_HANDLERS.end();
}

// nullopt counts as composed, so the dereference is reached only with a name present. The returned
// view points into the caller's string and must not outlive it.
std::string_view resolve(const Errors& e) {
    if (is_composed(e)) return "surrogateescape";
    return *e;
}

}  // namespace

std::string decode(std::string_view bytes, std::string_view encoding, std::string_view errors) {
    const Encoding enc = lookup_encoding(encoding);
    switch (enc.codec) {
        case Codec::utf8:
            // In this mode every invalid byte would stand for itself in the text, so the result
            // equals the input and no scan is needed.
            if (errors == "surrogateescape") return std::string(bytes);
            return decode_utf8(enc, bytes, errors);
        case Codec::ascii: {
            std::string out;
            out.reserve(bytes.size());
            for (size_t i = 0; i < bytes.size(); ++i) {
                if (byte_at(bytes, i) < 0x80)
                    out += bytes[i];
                else
                    on_bad_bytes(out, enc, bytes, i, i + 1, errors, "ordinal not in range(128)");
            }
            return out;
        }
        // Every byte is a code point of its own, so nothing can fail and `errors` is not looked
        // at. Bytes from 0x80 up take two bytes in UTF-8, hence the doubled reserve.
        case Codec::latin1: {
            std::string out;
            out.reserve(bytes.size() * 2);
            for (size_t i = 0; i < bytes.size(); ++i) append_utf8(out, byte_at(bytes, i));
            return out;
        }
        case Codec::iconv:
            return decode_iconv(enc, bytes, errors);
    }
    return {};
}

Bytes encode(std::string_view text, std::string_view encoding, std::string_view errors) {
    const Encoding enc = lookup_encoding(encoding);
    if (enc.codec == Codec::iconv) return encode_iconv(enc, text, errors);
    // The mirror of the shortcut in decode: carried bytes leave as themselves and the rest is
    // UTF-8 already.
    if (enc.codec == Codec::utf8 && errors == "surrogateescape") return Bytes{std::string(text)};
    return encode_simple(enc, text, errors);
}

std::string to_text(const Bytes& obj, std::string_view encoding, Errors errors) {
    return decode(obj.data, encoding, resolve(errors));
}
std::string to_text(std::string_view obj, std::string_view, Errors) {
    return std::string(obj);
}
std::string to_text(const std::string& obj, std::string_view, Errors) {
    return obj;
}
std::string to_text(const char* obj, std::string_view, Errors) {
    return obj;
}

// `nonstring` is read only for values that are neither text nor bytes, so a misspelt setting goes
// unnoticed until such a value arrives.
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
        // Only the default and "surrogate_then_replace" get a second try: "é" to ASCII ends as
        // "?", while "surrogate_or_strict" raises. An unknown encoding is a LookupError, which is
        // not caught here.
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
Bytes to_bytes(const Bytes& obj, std::string_view, Errors) {
    return obj;
}

Value to_bytes(const Value& obj, std::string_view encoding, Errors errors, std::string_view nonstring) {
    if (obj.is_bytes()) return obj;
    if (obj.is_text()) return to_bytes(std::string_view(obj.as_text()), encoding, errors);
    // The calls below go straight to encode and skip the retry of to_bytes, so a representation
    // that the encoding cannot write raises even under the default mode.
    const std::string_view mode = resolve(errors);
    if (nonstring == "simplerepr") return encode(lib::str(obj), encoding, mode);
    if (nonstring == "passthru") return obj;
    if (nonstring == "empty") return encode("", encoding, mode);
    if (nonstring == "strict") throw TypeError("obj must be a string type");
    throw TypeError("Invalid value " + std::string(nonstring) + " for to_bytes' nonstring parameter");
}

}  // namespace lib::txt
