// The regex helpers on outside patterns and texts: a pattern error or a bounded-match error,
// never a crash, and every match lies on the subject's own bytes.
//
// Patterns, subjects and templates are cut to a few hundred bytes: the engine's limits bound
// each match, but a long subject multiplies a heavy pattern's work by its start positions,
// and a few such inputs would take most of the run's time.
#include <cstdlib>

#include "fuzz.hpp"
#include "lib/regex.hpp"
#include "lib/unicode.hpp"

namespace txt = lib::txt;

namespace {

constexpr std::size_t MAX_PATTERN = 256, MAX_SUBJECT = 512, MAX_REPL = 64;

void check_span(const txt::Match& m, const std::string& subject) {
    if (m.start() > m.end() || m.end() > subject.size()) std::abort();
    if (m.str() != subject.substr(m.start(), m.end() - m.start())) std::abort();
    if (!lib::is_boundary(subject, m.start()) || !lib::is_boundary(subject, m.end())) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const unsigned flags = data[0] & 15u;
    auto f = zvfuzz::fields(zvfuzz::text(data + 1, size - 1), 3, '\0');
    std::string &pattern = f[0], &subject = f[1], &repl = f[2];
    if (pattern.size() > MAX_PATTERN) pattern.resize(MAX_PATTERN);
    if (subject.size() > MAX_SUBJECT) subject.resize(MAX_SUBJECT);
    if (repl.size() > MAX_REPL) repl.resize(MAX_REPL);
    txt::Regex re;
    try {
        re = txt::compile(pattern, flags);
    } catch (const txt::RegexError&) {
        return 0;
    }
    try {
        // (\K may start a match after the subject's start)
        if (auto m = txt::match(re, subject)) check_span(*m, subject);
        if (auto m = txt::search(re, subject)) check_span(*m, subject);
        const auto all = txt::find_all(re, subject);
        size_t last = 0;
        for (const auto& m : all) {
            check_span(m, subject);
            if (m.start() < last) std::abort();
            last = m.end();
        }
        (void)txt::sub(re, repl, subject);
        // with no flags the pattern just compiled, so match_regex gives no pattern error
        const auto mr = txt::match_regex(pattern, subject);
        if (flags == txt::NOFLAG && !mr) std::abort();
    } catch (const txt::RegexError&) {
        // a bad replacement template
    } catch (const lib::Error&) {
        // a match that hit its bounds
    }
    return 0;
}
