#pragma once
// Text and bytes, regular expressions and small text helpers.
//
// Text is std::string in UTF-8; a byte that is not part of a valid UTF-8 sequence is a carried
// byte and stands for itself. Bytes are lib::Bytes. So decoding UTF-8 with the default mode is
// the identity, and encoding writes carried bytes back unchanged.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "lib/error.hpp"
#include "lib/result.hpp"
#include "lib/value.hpp"

namespace lib::txt {

inline constexpr const char* VERSION = "2024111501";

// ---- Text and bytes -------------------------------------------------------------------------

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

// ---- Regular expressions (Python `re` dialect on PCRE2) -----------------------------------

// A malformed pattern; what() is the engine's description.
class RegexError : public lib::Error {
public:
    RegexError(const std::string& msg, std::string pattern, std::size_t pos,
               std::source_location where = std::source_location::current())
        : Error(msg, where), pattern_(std::move(pattern)), pos_(pos) {}
    const char* kind() const noexcept override { return "RegexError"; }
    const std::string& pattern() const noexcept { return pattern_; }
    std::size_t pos() const noexcept { return pos_; }  // in code points of the pattern

private:
    std::string pattern_;
    std::size_t pos_;
};

enum RegexFlags : unsigned {
    NOFLAG = 0,
    IGNORECASE = 1u << 0,
    MULTILINE = 1u << 1,
    DOTALL = 1u << 2,
    VERBOSE = 1u << 3,
};

struct CompiledPattern;  // engine data, shared between copies

// A compiled pattern. Cheap to copy.
class Regex {
public:
    Regex() = default;
    const std::string& pattern() const noexcept { return pattern_; }
    unsigned flags() const noexcept { return flags_; }
    std::size_t groups() const noexcept;  // number of capturing groups
    const CompiledPattern* code() const noexcept { return code_.get(); }
    bool valid() const noexcept { return code_ != nullptr; }

private:
    friend Regex compile(std::string_view pattern, unsigned flags);
    std::string pattern_;
    unsigned flags_ = 0;
    std::shared_ptr<const CompiledPattern> code_;
};

// One match: the matched text and its groups. Offsets are byte offsets into the subject.
class Match {
public:
    // Group 0 is the whole match; an unknown group number or name raises IndexError.
    // A group that took no part in the match is none.
    std::optional<std::string> group(std::size_t n = 0) const;
    std::optional<std::string> group(std::string_view name) const;
    std::string str(std::size_t n = 0) const { return group(n).value_or(std::string()); }
    std::size_t groups() const noexcept { return spans_.empty() ? 0 : spans_.size() - 1; }
    // Byte offsets of a group; npos for a group that did not take part.
    std::size_t start(std::size_t n = 0) const;
    std::size_t end(std::size_t n = 0) const;
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

private:
    friend struct MatchAccess;
    std::vector<std::pair<std::size_t, std::size_t>> spans_;
    std::vector<std::optional<std::string>> texts_;
    std::vector<std::pair<std::string, std::size_t>> names_;
};

// Compiles a pattern; raises RegexError when it is malformed. Compiled patterns are cached
// for the run.
Regex compile(std::string_view pattern, unsigned flags = NOFLAG);
// Match anchored at the start of `s` (need not reach its end).
std::optional<Match> match(const Regex& re, std::string_view s);
// First match anywhere in `s`.
std::optional<Match> search(const Regex& re, std::string_view s);
// All non-overlapping matches, left to right.
std::vector<Match> find_all(const Regex& re, std::string_view s);
// Every match replaced by `repl`, in which \1..\99, \g<n> and \g<name> stand for groups and
// \\, \n, \t, \r, \f, \v, \a, \b for their characters.
std::string sub(const Regex& re, std::string_view repl, std::string_view s);

// A pattern given either as text or compiled.
using RegexItem = std::variant<std::string, Regex>;

// (true, compiled) or (false, "`{regex}`{key part} contains one or more errors: {description}").
Result<Regex> compile_regex(std::string_view regex, std::string_view key = "");
// One pair per item, in order; a compiled item is taken unchanged.
std::vector<Result<Regex>> compile_regex(const std::vector<RegexItem>& regex, std::string_view key = "");

// (true, match) or (true, none) when `string` does not match at its start; (false, message)
// when the pattern is malformed.
Result<std::optional<Match>> match_regex(std::string_view regex, std::string_view string, std::string_view key = "");
Result<std::optional<Match>> match_regex(const Regex& regex, std::string_view string, std::string_view key = "");

// ---- Text helpers ---------------------------------------------------------------------------

// Line breaks: \n, \r, \r\n, \v, \f, \x1c, \x1d, \x1e, U+0085, U+2028, U+2029.
bool is_linebreak_cp(char32_t cp);
// The lines of a text without their breaks; a final break starts no line.
std::vector<std::string> splitlines(std::string_view s);
// Maximal runs of non-white-space (lib::is_space_cp); never empty.
std::vector<std::string> split_words(std::string_view s);

// The piece of `s` between the first `from_txt` and the first `to_txt` after it.
std::string extract_str(std::string_view s, std::string_view from_txt, std::string_view to_txt,
                        bool include_fromto = false, bool be_tolerant = true);

// Every line of `_input` that contains none of `ignore`, each followed by "\n".
std::string filter_mltext(std::string_view _input, const std::vector<std::string>& ignore);
// A text as `ignore` stands for the list of its characters.
std::string filter_mltext(std::string_view _input, std::string_view ignore);

// Rows of words; sorted stably by the word at `sort_key` unless it is -1 (IndexError when a
// row has no such word).
std::vector<std::vector<std::string>> mltext2array(std::string_view _input, bool skip_header = false,
                                                   std::int64_t sort_key = -1);

// `noun` with the singular ending when `value`, read as a whole number, is 1, else with the
// plural ending; "sing,plur" in `suffix` names both endings.
std::string pluralize(std::string_view noun, const Value& value, std::string_view suffix = "s");

// Each distinct word once, at its first place, joined by single blanks.
std::string uniq(std::string_view string);

}  // namespace lib::txt
