#pragma once
// Regular expressions on PCRE2 (10.42 and later) in UTF mode with Unicode properties: the
// pattern syntax is PCRE2's, so beside the common syntax it also takes \R, \K, \Q...\E,
// [[:alpha:]], possessive quantifiers, recursion and the backtracking verbs. A few spellings of
// Python's `re` are rewritten to PCRE2's: \Z (end of text), \uXXXX and \UXXXXXXXX, {,n}, and
// \s / \S as the text helpers' white space. \C (one byte of a character) is refused as a
// pattern error. Replacement templates of sub() are Python's.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "lib/error.hpp"
#include "lib/result.hpp"

namespace lib::txt {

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

}  // namespace lib::txt
