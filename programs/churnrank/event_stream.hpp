#pragma once
// Reads a JSON array as it arrives, one element at a time, so that the memory held does not
// grow with the number of elements. The input is judged as lib::url::parse_json judges a whole
// text: the same texts are accepted, the same values come out, and a malformed text fails with
// the message parse_json gives for it (line and column included).
//
// Most elements go through a fast reader that checks the grammar and keeps only the members
// a caller asks for; an element it does not take on (escapes it leaves to the full reader,
// exponents, deep nesting, any fault) goes to parse_json, which then decides.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
    // members when `picks` is not empty.
    ArrayStream(std::vector<Pick> picks, std::function<void(Value&&)> on_element)
        : picks_(std::move(picks)), on_element_(std::move(on_element)) {}

    // Stops the elements from being handed on; the rest of the input is still checked.
    void mute() { muted_ = true; }

    void feed(std::string_view piece) {
        if (failed_) return;
        if (whole_) {
            history_.append(piece);
            return;
        }
        for (std::size_t i = 0; i < piece.size() && !failed_;) i = step(piece, i);
    }

    // At the end of the input: the failure of a malformed text. A valid text whose top level
    // is no array comes back in `other`.
    Result<void> finish() {
        if (failed_) return fail(message_);
        if (whole_) {
            auto v = lib::url::parse_json(history_);
            history_.clear();
            if (!v) return fail(v.error());
            other = std::move(*v);
            return {};
        }
        if (state_ == State::done) return {};
        return fail(failure({}));
    }

    std::optional<Value> other;

private:
    enum class State { start, after_open, after_comma, after_value, element, done };

    std::vector<Pick> picks_;
    std::function<void(Value&&)> on_element_;
    bool muted_ = false;
    bool failed_ = false;
    bool whole_ = false;  // top level is no array: the text is read whole
    std::string message_;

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

    State elem_after_ = State::after_open;  // where the current element began
    std::uint64_t elem_line_ = 0, elem_column_ = 0;
    std::string elem_;  // the current element's bytes
    bool elem_token_ = false;  // it holds a string or a number
    int depth_ = 0;
    bool in_string_ = false;
    bool escaped_ = false;
    bool scalar_ = false;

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

    // What parse_json says of the text read so far followed by `tail`.
    std::string failure(std::string_view tail) {
        std::string text = anchored_ ? prefix(anchor_state_, anchor_line_, anchor_column_) : std::string();
        text += history_;
        if (state_ == State::element) text += elem_;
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
        elem_.clear();
        elem_.shrink_to_fit();
    }

    std::size_t step(std::string_view in, std::size_t i) {
        switch (state_) {
            case State::start: {
                // a byte-order mark, white space, then the array
                while (i < in.size()) {
                    const char c = in[i];
                    const bool bom = history_.size() < 3 && static_cast<unsigned char>(c) >= 0x80 &&
                                     history_.find_first_not_of("\xef\xbb\xbf") == std::string::npos;
                    if (is_ws(c) || bom) {
                        advance(c);
                        ++i;
                        continue;
                    }
                    if (c == '[') {
                        if (auto ok = lib::url::parse_json(history_ + "[]"); !ok) {
                            fail_with(failure("["));  // a broken byte-order mark
                            return in.size();
                        }
                        advance(c);
                        state_ = State::after_open;
                        return i + 1;
                    }
                    // no array: read the whole text as it is
                    whole_ = true;
                    history_.append(in.substr(i));
                    return in.size();
                }
                return i;
            }
            case State::after_open:
            case State::after_comma:
            case State::after_value:
            case State::done: {
                while (i < in.size() && is_ws(in[i])) advance(in[i++]);
                if (i == in.size()) return i;
                const char c = in[i];
                const std::string_view here(&in[i], 1);
                if (state_ == State::done) {
                    fail_with(failure(here));
                    return in.size();
                }
                if (state_ == State::after_value) {
                    if (c == ',') state_ = State::after_comma;
                    else if (c == ']') state_ = State::done;
                    else {
                        fail_with(failure(here));
                        return in.size();
                    }
                    advance(c);
                    return i + 1;
                }
                if (c == ']' && state_ == State::after_open) {
                    advance(c);
                    state_ = State::done;
                    return i + 1;
                }
                if (c == ']' || c == ',' || c == '}' || c == ':') {
                    fail_with(failure(here));
                    return in.size();
                }
                elem_after_ = state_;
                elem_line_ = line_;
                elem_column_ = column_;
                elem_.clear();
                depth_ = 0;
                in_string_ = escaped_ = false;
                scalar_ = c != '{' && c != '[' && c != '"';
                elem_token_ = c == '"' || c == '-' || (c >= '0' && c <= '9');
                state_ = State::element;
                return i;
            }
            case State::element:
                return scan_element(in, i);
        }
        return in.size();
    }

    // Finds the end of the current element, copying its bytes.
    std::size_t scan_element(std::string_view in, std::size_t i) {
        const std::size_t from = i;
        bool complete = false;
        char delimiter = 0;
        while (i < in.size()) {
            if (in_string_) {
                // jump to the next quote or backslash
                if (escaped_) {
                    escaped_ = false;
                    ++i;
                    continue;
                }
                // a plain loop: find_first_of calls memchr once per byte here
                std::size_t j = i;
                while (j < in.size() && in[j] != '"' && in[j] != '\\') ++j;
                if (j == in.size()) {
                    i = j;
                    break;
                }
                i = j + 1;
                if (in[j] == '\\') escaped_ = true;
                else {
                    in_string_ = false;
                    if (depth_ == 0) {
                        complete = true;
                        break;
                    }
                }
                continue;
            }
            const char c = in[i];
            if (scalar_) {
                if (is_ws(c) || c == ',' || c == ']' || c == '}' || c == '[' || c == '{' || c == ':' || c == '"') {
                    complete = true;
                    delimiter = c;
                    break;
                }
                ++i;
                continue;
            }
            ++i;
            if (c == '\n') ++line_;
            else if (c == '"') in_string_ = elem_token_ = true;
            else if (c == '{' || c == '[') ++depth_;
            else if (c == '}' || c == ']') {
                if (--depth_ == 0) {
                    complete = true;
                    break;
                }
            } else if (c == '-' || (c >= '0' && c <= '9')) {
                elem_token_ = true;
            }
        }
        // the column of the position reached; line feeds in strings make the element malformed,
        // and its failure is then judged from its start
        const std::string_view taken = in.substr(from, i - from);
        const std::size_t last_lf = taken.rfind('\n');
        if (last_lf == std::string_view::npos) column_ += taken.size();
        else column_ = taken.size() - last_lf - 1;
        elem_.append(taken);
        if (!complete) return i;
        element_done(delimiter);
        return i;
    }

    void element_done(char delimiter) {
        std::optional<Value> picked;
        if (!muted_ && !picks_.empty()) picked = fast_pick(elem_);
        else if (muted_ && fast_valid(elem_)) picked = Value();
        if (!picked) {
            // the full reader, at the nesting depth the element has in the array
            auto v = lib::url::parse_json("[" + elem_ + "]");
            if (!v) {
                const char tail[1] = {delimiter};
                fail_with(failure(std::string_view(tail, delimiter ? 1 : 0)));
                return;
            }
            picked = std::move(v->as_list().front());
            if (!picks_.empty()) picked = pick_members(std::move(*picked), picks_);
        }
        // the element is part of the text read
        if (elem_token_) {
            anchored_ = true;
            anchor_state_ = elem_after_;
            anchor_line_ = elem_line_;
            anchor_column_ = elem_column_;
            history_.swap(elem_);
        } else {
            history_ += elem_;
        }
        elem_.clear();
        state_ = State::after_value;
        if (!muted_) on_element_(std::move(*picked));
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

    std::optional<Value> fast_pick(std::string_view text) const {
        Fast f{text.data(), text.data() + text.size()};
        std::optional<Value> out;
        if (!value(f, &picks_, &out)) return std::nullopt;
        skip_ws(f);
        if (f.p != f.end) return std::nullopt;
        return out;
    }

    static bool fast_valid(std::string_view text) {
        Fast f{text.data(), text.data() + text.size()};
        if (!value(f, nullptr, nullptr)) return false;
        skip_ws(f);
        return f.p == f.end;
    }
};

}  // namespace churnrank
