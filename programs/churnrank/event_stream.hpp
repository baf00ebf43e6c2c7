#pragma once
// Reads a JSON array as it arrives, one element at a time, so that the memory held does not
// grow with the number of elements. The input is judged as lib::url::parse_json judges a whole
// text: the same texts are accepted, the same values come out, and a malformed text fails with
// the message parse_json gives for it (line and column included).
//
// Most elements go through a fast reader that checks the grammar and keeps only the members
// a caller asks for; an element it does not take on (escapes it leaves to the full reader,
// exponents, deep nesting, any fault) goes to parse_json, which then decides.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "lib/result.hpp"
#include "lib/url.hpp"
#include "lib/value.hpp"

namespace churnrank {

using lib::fail;
using lib::Map;
using lib::Result;
using lib::Value;

// The members kept of each element: a tree of names. A leaf keeps the member's value whole; an
// inner node keeps an object with only the named members (a value of another kind whole).
struct Pick {
    std::string name;
    std::vector<Pick> members;
};

namespace detail {

using Table = std::array<unsigned char, 256>;
constexpr Table table(std::string_view bytes, bool controls = false, bool high = false) {
    Table t{};
    for (char c : bytes) t[static_cast<unsigned char>(c)] = 1;
    for (int c = 0; c < 256; ++c)
        if ((controls && c < 0x20) || (high && c >= 0x80)) t[static_cast<std::size_t>(c)] = 1;
    return t;
}
// Outside strings: what changes the nesting or the line. In strings: what ends a plain run.
inline constexpr Table STRUCTURE = table("\"{}[]\n");
inline constexpr Table STRING_END = table("\"\\");
inline constexpr Table STRING_SPECIAL = table("\"\\", true, true);

// The first byte at or after p that a string cannot take as it is: a quote, a backslash, a
// control character or a byte of a multi-byte sequence.
inline const char* skip_plain(const char* p, const char* end) {
#if defined(__SSE2__)
    // sixteen bytes at a time; compared as signed, bytes from 0x80 on are below 0x20 as well
    const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), space = _mm_set1_epi8(0x20);
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                         _mm_cmplt_epi8(v, space));
        if (const int mask = _mm_movemask_epi8(hit)) return p + __builtin_ctz(static_cast<unsigned>(mask));
        p += 16;
    }
#endif
    while (p < end && !STRING_SPECIAL[static_cast<unsigned char>(*p)]) ++p;
    return p;
}

// Line feeds in `bytes`; indented answers have one every few bytes.
inline std::size_t count_line_feeds(std::string_view bytes) {
    std::size_t n = 0;
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
#if defined(__SSE2__)
    // per-lane counts (a match is -1), summed before a lane can pass 255
    const __m128i lf = _mm_set1_epi8('\n'), zero = _mm_setzero_si128();
    while (end - p >= 16) {
        __m128i counts = zero;
        for (int k = 0; k < 255 && end - p >= 16; ++k, p += 16)
            counts = _mm_sub_epi8(counts, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), lf));
        const __m128i sums = _mm_sad_epu8(counts, zero);
        n += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) + static_cast<std::size_t>(_mm_extract_epi16(sums, 4));
    }
#endif
    for (; p < end; ++p) n += *p == '\n';
    return n;
}

}  // namespace detail

// The picked members of a value read whole (a value that is no object stays as it is).
inline Value pick_members(Value v, const std::vector<Pick>& picks) {
    if (!v.is_map()) return v;
    Map kept;
    for (auto& [k, x] : v.as_map())
        for (const Pick& p : picks)
            if (p.name == k) kept.emplace_back(k, p.members.empty() ? std::move(x) : pick_members(std::move(x), p.members));
    return Value(std::move(kept));
}

class ArrayStream {
public:
    // `on_element` gets each element of the top-level array in order, with only the picked
    // members when `picks` is not empty. The input is read in blocks of `block` bytes at least,
    // so that few elements straddle the end of what has arrived; such an element waits until
    // the block has doubled.
    ArrayStream(std::vector<Pick> picks, std::function<void(Value&&)> on_element, std::size_t block = 256 * 1024)
        : picks_(std::move(picks)), on_element_(std::move(on_element)), block_(block), retry_at_(block) {}

    // Stops the elements from being handed on; the rest of the input is still checked.
    void mute() { muted_ = true; }
    // False once the input is known to be unusable: the rest need not arrive.
    bool usable() const { return !failed_; }

    void feed(std::string_view piece) {
        if (failed_ || ended_) return;
        // What waits to be read, and the text kept for messages, stay bounded like any answer.
        if (buf_.size() + history_.size() + piece.size() > lib::url::MAX_ANSWER) {
            fail_with("Answer of more than " + std::to_string(lib::url::MAX_ANSWER) + " bytes held at once");
            return;
        }
        if (whole_) {
            history_.append(piece);
            return;
        }
        buf_.append(piece);
        if (buf_.size() >= retry_at_) process(false);
    }

    // At the end of the input: the failure of a malformed text. A valid text whose top level
    // is no array comes back in `other`.
    Result<void> finish() {
        if (!failed_ && !whole_ && !ended_) process(true);
        if (failed_) return fail(message_);
        if (whole_) {
            auto v = lib::url::parse_json(history_);
            history_.clear();
            if (!v) return fail(v.error());
            other = std::move(*v);
            return {};
        }
        if (state_ == State::done) return {};
        return fail(failure({}, {}));
    }

    std::optional<Value> other;

private:
    enum class State { start, after_open, after_comma, after_value, done };

    std::vector<Pick> picks_;
    std::function<void(Value&&)> on_element_;
    bool muted_ = false;
    bool failed_ = false;
    bool whole_ = false;  // top level is no array: the text is read whole
    bool ended_ = false;  // a NUL byte after the array
    std::string message_;

    std::size_t block_;
    std::string buf_;  // arrived, not yet read
    std::size_t retry_at_;

    State state_ = State::start;
    std::uint64_t line_ = 0;    // line feeds before the current byte
    std::uint64_t column_ = 0;  // bytes since the last line feed

    // A failure message names the line and column and repeats what the reader read since the
    // last string or number began. So the text since the start of the last element that holds
    // one (or since the start, before there is such an element) is kept, with the state there.
    std::string history_;
    bool anchored_ = false;
    State anchor_state_ = State::after_open;
    std::uint64_t anchor_line_ = 0, anchor_column_ = 0;

    static bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

    void advance(char c) {
        history_ += c;
        if (c == '\n') {
            ++line_;
            column_ = 0;
        } else {
            ++column_;
        }
    }

    void advance(std::string_view bytes) {
        const std::size_t lines = detail::count_line_feeds(bytes);
        if (!lines) {
            column_ += bytes.size();
            return;
        }
        line_ += lines;
        column_ = bytes.size() - bytes.rfind('\n') - 1;
    }

    // A text that puts the reader in `state` at (line, column), for failure messages.
    static std::string prefix(State state, std::uint64_t line, std::uint64_t column) {
        std::string p = state == State::after_open ? "[" : "[0,";
        if (line == 0) {
            if (column > p.size()) p.append(column - p.size(), ' ');
        } else {
            p.append(line, '\n');
            p.append(column, ' ');
        }
        return p;
    }

    // What parse_json says of the text read so far, then `element` and `tail`.
    std::string failure(std::string_view element, std::string_view tail) {
        std::string text = anchored_ ? prefix(anchor_state_, anchor_line_, anchor_column_) : std::string();
        text += history_;
        text += element;
        text += tail;
        auto v = lib::url::parse_json(text);
        if (!v) return v.error();
        return "invalid JSON. No JSON object could be decoded.";  // not reached: the text is malformed
    }

    void fail_with(std::string msg) {
        failed_ = true;
        message_ = std::move(msg);
        history_.clear();
        history_.shrink_to_fit();
        buf_.clear();
        buf_.shrink_to_fit();
    }

    // Reads what has arrived; an element cut off by the end of it waits for more, unless the
    // input has ended.
    void process(bool eof) {
        std::string_view in(buf_);
        std::size_t i = 0;
        while (!failed_ && i < in.size()) {
            if (state_ == State::start) {
                // a byte-order mark, white space, then the array
                const char c = in[i];
                const bool bom = history_.size() < 3 && static_cast<unsigned char>(c) >= 0x80 &&
                                 history_.find_first_not_of("\xef\xbb\xbf") == std::string::npos;
                if (is_ws(c) || bom) {
                    advance(c);
                    ++i;
                    continue;
                }
                if (c != '[') {
                    // no array: read the whole text as it is
                    whole_ = true;
                    history_.append(in.substr(i));
                    buf_.clear();
                    return;
                }
                if (auto ok = lib::url::parse_json(history_ + "[]"); !ok) {
                    fail_with(failure({}, "["));  // a broken byte-order mark
                    return;
                }
                advance(c);
                ++i;
                state_ = State::after_open;
                continue;
            }
            while (i < in.size() && is_ws(in[i])) advance(in[i++]);
            if (i == in.size()) break;
            const char c = in[i];
            if (state_ == State::done) {
                // the reader takes a NUL byte for the end of the text: what follows is not read
                if (c == '\0') {
                    ended_ = true;
                    buf_.clear();
                    return;
                }
                if (!fail_at_token(in, i, eof)) break;
                return;
            }
            if (state_ == State::after_value) {
                if (c == ',') state_ = State::after_comma;
                else if (c == ']') state_ = State::done;
                else {
                    if (!fail_at_token(in, i, eof)) break;
                    return;
                }
                advance(c);
                ++i;
                continue;
            }
            if (c == ']' && state_ == State::after_open) {
                advance(c);
                ++i;
                state_ = State::done;
                continue;
            }
            if (c == ']' || c == ',' || c == '}' || c == ':') {
                fail_with(failure({}, in.substr(i, 1)));
                return;
            }
            const std::size_t end = element(in, i, eof);
            if (end == std::string_view::npos) break;  // cut off: wait for more
            i = end;
        }
        if (failed_) return;
        buf_.erase(0, i);
        retry_at_ = std::max(block_, 2 * buf_.size());
        if (eof && !buf_.empty()) {
            // an element cut off by the end of the input
            fail_with(failure(buf_, {}));
        }
    }

    // Fails with the token at in[i] that may not stand there. The reader reports such a token
    // once it has read all of it, so it must have arrived whole: false while it has not.
    bool fail_at_token(std::string_view in, std::size_t i, bool eof) {
        std::size_t j = i + 1;
        if (in[i] == '"') {
            while (j < in.size() && in[j] != '"' && static_cast<unsigned char>(in[j]) >= 0x20) j += in[j] == '\\' ? 2 : 1;
        } else if (in[i] != ',' && in[i] != ':' && in[i] != '[' && in[i] != ']' && in[i] != '{' && in[i] != '}') {
            while (j < in.size() && !is_ws(in[j]) && std::string_view(",:[]{}\"").find(in[j]) == std::string_view::npos) ++j;
        } else {
            j = i;
        }
        if (j >= in.size() && !eof) return false;
        fail_with(failure({}, in.substr(i, std::min(j + 1, in.size()) - i)));
        return true;
    }

    // The end of the element that starts at in[i] (a value, then nothing of it may follow), or
    // npos when the input arrived so far ends inside it.
    static std::size_t element_end(std::string_view in, std::size_t i, bool eof, char& delimiter) {
        delimiter = 0;
        const char first = in[i];
        if (first != '{' && first != '[' && first != '"') {
            for (std::size_t j = i; j < in.size(); ++j) {
                const char c = in[j];
                if (is_ws(c) || c == ',' || c == ']' || c == '}' || c == '[' || c == '{' || c == ':' || c == '"') {
                    delimiter = c;
                    return j;
                }
            }
            return eof ? in.size() : std::string_view::npos;
        }
        int depth = 0;
        bool in_string = false;
        for (std::size_t j = i; j < in.size(); ++j) {
            if (in_string) {
                while (j < in.size() && !detail::STRING_END[static_cast<unsigned char>(in[j])]) ++j;
                if (j == in.size()) break;
                if (in[j] == '\\') ++j;
                else {
                    in_string = false;
                    if (depth == 0) return j + 1;
                }
                continue;
            }
            while (j < in.size() && detail::STRUCTURE[static_cast<unsigned char>(in[j])] == 0) ++j;
            if (j == in.size()) break;
            const char c = in[j];
            if (c == '"') in_string = true;
            else if (c == '{' || c == '[') ++depth;
            else if (c == '}' || c == ']') {
                if (--depth == 0) return j + 1;
            }
        }
        return std::string_view::npos;
    }

    static bool has_token(std::string_view element) {
        return element.find_first_of("\"-0123456789") != std::string_view::npos;
    }

    // Reads the element at in[i]; the offset after it, or npos when it is cut off.
    std::size_t element(std::string_view in, std::size_t i, bool eof) {
        const State after = state_;
        const std::uint64_t line = line_, column = column_;
        const bool number = in[i] == '-' || (in[i] >= '0' && in[i] <= '9');
        std::optional<Value> picked;
        std::size_t end = std::string_view::npos;
        // the fast reader first: it finds the end too
        {
            Fast f{in.data() + i, in.data() + in.size()};
            bool ok = false;
            if (!muted_ && !picks_.empty()) ok = value(f, &picks_, &picked);
            else ok = value(f, nullptr, muted_ ? nullptr : &picked);
            // a number at the end of what arrived may go on in the next piece
            if (ok && !(number && f.p == f.end && !eof)) end = static_cast<std::size_t>(f.p - in.data());
            else picked.reset();
        }
        char delimiter = 0;
        if (end == std::string_view::npos) {
            end = element_end(in, i, eof, delimiter);
            if (end == std::string_view::npos) return end;
            // the full reader, at the nesting depth the element has in the array
            std::string nested = "[";
            nested.append(in.substr(i, end - i)).append("]");
            auto v = lib::url::parse_json(nested);
            if (!v) {
                fail_with(failure(in.substr(i, end - i), std::string_view(&delimiter, delimiter ? 1 : 0)));
                return std::string_view::npos;
            }
            picked = std::move(v->as_list().front());
            if (!picks_.empty()) picked = pick_members(std::move(*picked), picks_);
        }
        const std::string_view bytes = in.substr(i, end - i);
        advance(bytes);
        // the element is part of the text read
        if (has_token(bytes)) {
            anchored_ = true;
            anchor_state_ = after;
            anchor_line_ = line;
            anchor_column_ = column;
            history_.assign(bytes);
        } else {
            history_.append(bytes);
        }
        state_ = State::after_value;
        if (!muted_) on_element_(std::move(*picked));
        return end;
    }

    // ---- the fast reader ----------------------------------------------------------------

    struct Fast {
        const char* p;
        const char* end;
        int depth = 0;
    };
    static constexpr int FAST_MAX_DEPTH = 512;

    static void skip_ws(Fast& f) {
        while (f.p < f.end && is_ws(*f.p)) ++f.p;
    }

    // A string whose bytes need no decoding: valid UTF-8 without escapes. `plain` false when
    // the string has escapes (valid ones; the caller decodes it with the full reader).
    static bool string(Fast& f, bool& plain) {
        ++f.p;  // the quote
        plain = true;
        while (f.p < f.end) {
            f.p = detail::skip_plain(f.p, f.end);
            if (f.p == f.end) break;
            const unsigned char c = static_cast<unsigned char>(*f.p);
            if (c == '"') {
                ++f.p;
                return true;
            }
            if (c < 0x20) return false;
            if (c == '\\') {
                plain = false;
                if (f.end - f.p < 2) return false;
                const char e = f.p[1];
                if (e == 'u') {
                    if (f.end - f.p < 6) return false;
                    unsigned cp = 0;
                    for (int k = 2; k < 6; ++k) {
                        const char h = f.p[k];
                        cp <<= 4;
                        if (h >= '0' && h <= '9') cp |= static_cast<unsigned>(h - '0');
                        else if (h >= 'a' && h <= 'f') cp |= static_cast<unsigned>(h - 'a' + 10);
                        else if (h >= 'A' && h <= 'F') cp |= static_cast<unsigned>(h - 'A' + 10);
                        else return false;
                    }
                    if (cp >= 0xD800 && cp <= 0xDFFF) return false;  // pairs go to the full reader
                    f.p += 6;
                    continue;
                }
                if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' && e != 'r' && e != 't')
                    return false;
                f.p += 2;
                continue;
            }
            if (c < 0x80) {
                ++f.p;
                continue;
            }
            // well-formed UTF-8 only: no overlongs, surrogates or values above U+10FFFF
            const auto at = [&](int k) { return static_cast<unsigned char>(f.p[k]); };
            const auto cont = [&](int k, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
                return f.end - f.p > k && at(k) >= lo && at(k) <= hi;
            };
            int len = 0;
            if (c >= 0xC2 && c <= 0xDF) len = cont(1) ? 2 : 0;
            else if (c == 0xE0) len = cont(1, 0xA0) && cont(2) ? 3 : 0;
            else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) len = cont(1) && cont(2) ? 3 : 0;
            else if (c == 0xED) len = cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
            else if (c == 0xF0) len = cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
            else if (c >= 0xF1 && c <= 0xF3) len = cont(1) && cont(2) && cont(3) ? 4 : 0;
            else if (c == 0xF4) len = cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
            if (!len) return false;
            f.p += len;
        }
        return false;
    }

    // Numbers without an exponent and short enough that no reading of them can overflow.
    static bool number(Fast& f) {
        const char* start = f.p;
        if (*f.p == '-') ++f.p;
        if (f.p == f.end) return false;
        if (*f.p == '0') ++f.p;
        else if (*f.p >= '1' && *f.p <= '9')
            while (f.p < f.end && *f.p >= '0' && *f.p <= '9') ++f.p;
        else return false;
        if (f.p - start > 300) return false;
        if (f.p < f.end && *f.p == '.') {
            ++f.p;
            const char* digits = f.p;
            while (f.p < f.end && *f.p >= '0' && *f.p <= '9') ++f.p;
            if (f.p == digits) return false;
        }
        if (f.p < f.end && (*f.p == 'e' || *f.p == 'E')) return false;
        return true;
    }

    static bool literal(Fast& f, std::string_view word) {
        if (static_cast<std::size_t>(f.end - f.p) < word.size() || std::string_view(f.p, word.size()) != word)
            return false;
        f.p += word.size();
        return true;
    }

    // Checks one value; with `pick`, an object keeps the picked members in `out` (values of
    // other kinds are kept whole). Without, the value is only checked.
    static bool value(Fast& f, const std::vector<Pick>* pick, std::optional<Value>* out) {
        skip_ws(f);
        if (f.p == f.end) return false;
        const char* start = f.p;
        const char c = *f.p;
        if (c == '{') {
            if (++f.depth > FAST_MAX_DEPTH) return false;
            ++f.p;
            Map kept;
            skip_ws(f);
            if (f.p < f.end && *f.p == '}') {
                ++f.p;
            } else {
                for (;;) {
                    skip_ws(f);
                    if (f.p == f.end || *f.p != '"') return false;
                    const char* kstart = f.p;
                    bool plain = false;
                    if (!string(f, plain)) return false;
                    // keys are compared only where members are picked
                    std::string decoded;
                    std::string_view key;
                    if (pick) {
                        if (plain) {
                            key = std::string_view(kstart + 1, static_cast<std::size_t>(f.p - kstart - 2));
                        } else {
                            auto k = lib::url::parse_json(std::string_view(kstart, static_cast<std::size_t>(f.p - kstart)));
                            if (!k) return false;
                            decoded = k->as_text();
                            key = decoded;
                        }
                    }
                    skip_ws(f);
                    if (f.p == f.end || *f.p != ':') return false;
                    ++f.p;
                    const Pick* sub = nullptr;
                    if (pick)
                        for (const Pick& pk : *pick)
                            if (pk.name == key) sub = &pk;
                    if (sub) {
                        std::optional<Value> v;
                        if (!value(f, sub->members.empty() ? nullptr : &sub->members, &v)) return false;
                        // a repeated member keeps its first place and its last value
                        if (Value* old = find(kept, key)) *old = std::move(*v);
                        else kept.emplace_back(std::string(key), std::move(*v));
                    } else if (!value(f, nullptr, nullptr)) {
                        return false;
                    }
                    skip_ws(f);
                    if (f.p == f.end) return false;
                    if (*f.p == ',') {
                        ++f.p;
                        continue;
                    }
                    if (*f.p != '}') return false;
                    ++f.p;
                    break;
                }
            }
            --f.depth;
            if (out) {
                if (pick) *out = Value(std::move(kept));
                else if (!whole(start, f.p, out)) return false;
            }
            return true;
        }
        bool ok = false;
        if (c == '[') {
            if (++f.depth > FAST_MAX_DEPTH) return false;
            ++f.p;
            skip_ws(f);
            if (f.p < f.end && *f.p == ']') {
                ++f.p;
                ok = true;
            } else {
                for (;;) {
                    if (!value(f, nullptr, nullptr)) return false;
                    skip_ws(f);
                    if (f.p == f.end) return false;
                    if (*f.p == ',') {
                        ++f.p;
                        continue;
                    }
                    if (*f.p != ']') return false;
                    ++f.p;
                    ok = true;
                    break;
                }
            }
            --f.depth;
        } else if (c == '"') {
            bool plain = false;
            ok = string(f, plain);
            if (ok && out && plain) {
                *out = Value(std::string(start + 1, f.p - 1));
                return true;
            }
        } else if (c == 't') {
            ok = literal(f, "true");
        } else if (c == 'f') {
            ok = literal(f, "false");
        } else if (c == 'n') {
            ok = literal(f, "null");
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            ok = number(f);
        }
        if (!ok) return false;
        return out ? whole(start, f.p, out) : true;
    }

    static Value* find(Map& m, std::string_view key) {
        for (auto& [k, v] : m)
            if (k == key) return &v;
        return nullptr;
    }

    // A kept value of its own kind, read by the full reader so that it comes out the same.
    static bool whole(const char* start, const char* end, std::optional<Value>* out) {
        auto v = lib::url::parse_json(std::string_view(start, static_cast<std::size_t>(end - start)));
        if (!v) return false;
        *out = std::move(*v);
        return true;
    }

};

}  // namespace churnrank
