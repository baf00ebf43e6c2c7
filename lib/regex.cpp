#include "lib/regex.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <unordered_map>

#include "lib/unicode.hpp"

namespace lib::txt {

struct CompiledPattern {
    pcre2_code* code = nullptr;
    size_t groups = 0;
    std::vector<std::pair<std::string, size_t>> names;
    ~CompiledPattern() { pcre2_code_free(code); }
};

// PCRE2 has no code point for a carried byte (U+DC80..U+DCFF are surrogates, and in its
// invalid-UTF mode a bad byte matches nothing and even ends an anchored match), so the engine
// sees each carried byte as a stand-in from the end of the last private-use plane; offsets
// are mapped back, so a match gives the subject's own bytes.
constexpr char32_t STAND_IN = 0x10FF00;

// The subject as the engine sees it.
class Subject {
public:
    explicit Subject(std::string_view s) : orig_(s) {
        size_t i = 0;
        for (CodePoint c; i < s.size() && !(c = next_cp(s, i)).carried;) i += c.len;
        if (i == s.size()) return;
        mapped_.reserve(s.size() + 16);
        mapped_.append(s.substr(0, i));
        while (i < s.size()) {
            const CodePoint c = next_cp(s, i);
            if (c.carried) {
                at_.push_back(mapped_.size());
                append_utf8(mapped_, STAND_IN + static_cast<unsigned char>(s[i]));
            } else {
                mapped_.append(s.substr(i, c.len));
            }
            i += c.len;
        }
    }
    Subject(const Subject&) = delete;
    Subject& operator=(const Subject&) = delete;
    std::string_view engine() const { return at_.empty() ? orig_ : std::string_view(mapped_); }
    std::string_view original() const { return orig_; }
    // Subject offset of an engine offset (always on a code-point boundary).
    size_t to_original(size_t off) const {
        if (at_.empty() || off == PCRE2_UNSET) return off;
        const size_t before = static_cast<size_t>(std::lower_bound(at_.begin(), at_.end(), off) - at_.begin());
        return off - 3 * before;
    }

private:
    std::string_view orig_;
    std::string mapped_;
    std::vector<size_t> at_;  // engine offsets of the stand-ins, ascending
};

struct MatchAccess {
    static Match make(const CompiledPattern& cp, const Subject& subj, pcre2_match_data* md) {
        const std::string_view s = subj.original();
        Match m;
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
        const size_t n = cp.groups + 1;
        m.spans_.reserve(n);
        m.texts_.reserve(n);
        const size_t have = pcre2_get_ovector_count(md);
        const std::string_view e = subj.engine();
        // Offsets inside a character (or a span that runs backwards) have no place in the
        // subject; with \C refused the engine gives none, and should one come it is an error
        // of the match, not a read out of bounds.
        auto whole = [&](size_t off) {
            return off == PCRE2_UNSET || off == e.size() ||
                   (off < e.size() && (static_cast<unsigned char>(e[off]) & 0xC0) != 0x80);
        };
        for (size_t g = 0; g < n; ++g) {
            const size_t ea = g < have ? ov[2 * g] : PCRE2_UNSET, eb = g < have ? ov[2 * g + 1] : PCRE2_UNSET;
            if (!whole(ea) || !whole(eb) || (ea != PCRE2_UNSET && (eb == PCRE2_UNSET || eb < ea)))
                throw Error("regular expression match failed: the match does not lie on whole characters");
            const size_t a = subj.to_original(ea), b = subj.to_original(eb);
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
                if (in_class)
                    put(spaces, i);
                else
                    put("[" + std::string(spaces) + "]", i);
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

constexpr std::string_view START_CALLOUT = "(?C255)";

std::shared_ptr<const CompiledPattern> compile_code(std::string_view pattern, unsigned flags) {
    std::vector<size_t> origin;
    // PCRE2 counts its match limit afresh at each start position, so a search over a long text
    // could still run for minutes; a callout at the start of every attempt watches the clock.
    std::string tp = translate(pattern, (flags & VERBOSE) != 0, origin);
    tp.insert(0, START_CALLOUT);
    origin.insert(origin.begin(), START_CALLOUT.size(), 0);
    // \C would match one byte of a character, and a match could end inside one.
    uint32_t opts = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF | PCRE2_ALT_CIRCUMFLEX | PCRE2_NEVER_BACKSLASH_C;
    if (flags & IGNORECASE) opts |= PCRE2_CASELESS;
    if (flags & MULTILINE) opts |= PCRE2_MULTILINE;
    if (flags & DOTALL) opts |= PCRE2_DOTALL;
    if (flags & VERBOSE) opts |= PCRE2_EXTENDED;
    pcre2_compile_context* ctx = pcre2_compile_context_create(nullptr);
    pcre2_set_newline(ctx, PCRE2_NEWLINE_LF);
    int errcode = 0;
    PCRE2_SIZE erroff = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(tp.data()), tp.size(), opts, &errcode, &erroff, ctx);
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

// Bounds of one match: a pattern that backtracks without end (nested repeats, many groups)
// fails with an error instead of taking minutes and gigabytes.
constexpr uint32_t MATCH_LIMIT = 1'000'000;
constexpr uint32_t DEPTH_LIMIT = 1'000'000;
constexpr uint32_t HEAP_LIMIT_KIB = 32 * 1024;

// All matches of one call (a search, every match of find_all or sub) end by this time.
constexpr std::chrono::seconds TIME_LIMIT{2};

struct Deadline {
    std::chrono::steady_clock::time_point at = std::chrono::steady_clock::now() + TIME_LIMIT;
    unsigned calls = 0;
    bool passed = false;
};

int on_start(pcre2_callout_block*, void* data) {
    auto* d = static_cast<Deadline*>(data);
    if (++d->calls % 64 == 0 && std::chrono::steady_clock::now() > d->at) {
        d->passed = true;
        return PCRE2_ERROR_CALLOUT;
    }
    return 0;
}

// A match context per call: the limits, and the callout that ends the call at its deadline.
class MatchContext {
public:
    MatchContext() : ctx_(pcre2_match_context_create(nullptr)) {
        pcre2_set_match_limit(ctx_, MATCH_LIMIT);
        pcre2_set_depth_limit(ctx_, DEPTH_LIMIT);
        pcre2_set_heap_limit(ctx_, HEAP_LIMIT_KIB);
        pcre2_set_callout(ctx_, on_start, &deadline_);
    }
    ~MatchContext() { pcre2_match_context_free(ctx_); }
    MatchContext(const MatchContext&) = delete;
    MatchContext& operator=(const MatchContext&) = delete;
    pcre2_match_context* get() { return ctx_; }
    bool passed() const { return deadline_.passed; }

private:
    Deadline deadline_;
    pcre2_match_context* ctx_;
};

// Runs one match from engine offset `offset`; the caller owns `md`.
bool run_match(const Regex& re, const Subject& subj, size_t offset, uint32_t opts, pcre2_match_data* md,
               MatchContext& mc) {
    const std::string_view s = subj.engine();
    const int rc =
        pcre2_match(re.code()->code, reinterpret_cast<PCRE2_SPTR>(s.data()), s.size(), offset, opts, md, mc.get());
    if (rc >= 0) return true;
    if (rc == PCRE2_ERROR_NOMATCH) return false;
    PCRE2_UCHAR buf[256];
    pcre2_get_error_message(rc, buf, sizeof buf);
    std::string why = reinterpret_cast<const char*>(buf);
    if (rc == PCRE2_ERROR_CALLOUT && mc.passed()) why = "time limit exceeded";
    if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT ||
        (rc == PCRE2_ERROR_CALLOUT && mc.passed()))
        why = "the pattern takes too much work on this text (" + why + ")";
    throw Error("regular expression match failed: " + why);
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

size_t Regex::groups() const noexcept {
    return code_ ? code_->groups : 0;
}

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
    const Subject subj(s);
    MatchContext mc;
    if (!run_match(re, subj, 0, PCRE2_ANCHORED, d.md, mc)) return std::nullopt;
    return MatchAccess::make(*re.code(), subj, d.md);
}

std::optional<Match> search(const Regex& re, std::string_view s) {
    require(re);
    MatchData d(re);
    const Subject subj(s);
    MatchContext mc;
    if (!run_match(re, subj, 0, 0, d.md, mc)) return std::nullopt;
    return MatchAccess::make(*re.code(), subj, d.md);
}

std::vector<Match> find_all(const Regex& re, std::string_view text) {
    require(re);
    std::vector<Match> out;
    MatchData d(re);
    const Subject subj(text);
    const std::string_view s = subj.engine();
    MatchContext mc;
    size_t pos = 0;
    uint32_t opts = 0;
    while (pos <= s.size()) {
        if (!run_match(re, subj, pos, opts, d.md, mc)) {
            if (opts == 0) break;
            // After an empty match only a non-empty one may start at the same place; else go on
            // one code point later (stepping ourselves, so a carried byte is no barrier).
            pos += pos < s.size() ? next_cp(s, pos).len : 1;
            opts = 0;
            continue;
        }
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(d.md);
        out.push_back(MatchAccess::make(*re.code(), subj, d.md));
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
                // read by hand: a number too large for any integer is just another bad reference
                size_t n = 0;
                for (char d : name) {
                    n = n * 10 + static_cast<size_t>(d - '0');
                    if (n > m.groups()) bad("invalid group reference " + std::string(name));
                }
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
                case '\\':
                    out += '\\';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'v':
                    out += '\v';
                    break;
                case 'a':
                    out += '\a';
                    break;
                case 'b':
                    out += '\b';
                    break;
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

Result<Regex> compile_regex(std::string_view regex, std::string_view key) {
    return cr(regex, key);
}

std::vector<Result<Regex>> compile_regex(const std::vector<RegexItem>& regex, std::string_view key) {
    std::vector<Result<Regex>> out;
    out.reserve(regex.size());
    for (const RegexItem& item : regex) {
        if (const auto* re = std::get_if<Regex>(&item))
            out.emplace_back(*re);
        else
            out.push_back(cr(std::get<std::string>(item), key));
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

}  // namespace lib::txt
