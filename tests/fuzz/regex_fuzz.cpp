// The regex helpers on outside patterns and texts: a pattern error or a bounded-match error,
// never a crash, and every match lies on the subject's own bytes.
#include <cstdlib>

#include "fuzz.hpp"
#include "lib/regex.hpp"
#include "lib/unicode.hpp"

namespace txt = lib::txt;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const unsigned flags = data[0] & 15u;
    auto f = zvfuzz::fields(zvfuzz::text(data + 1, size - 1), 3, '\0');
    const std::string &pattern = f[0], &subject = f[1], &repl = f[2];
    txt::Regex re;
    try {
        re = txt::compile(pattern, flags);
    } catch (const txt::RegexError&) {
        return 0;
    }
    try {
        if (auto m = txt::match(re, subject)) {
            if (m->start() != 0 || m->end() > subject.size()) std::abort();
            if (m->str() != subject.substr(0, m->end())) std::abort();
        }
        if (auto m = txt::search(re, subject)) {
            if (m->start() > m->end() || m->end() > subject.size()) std::abort();
            if (m->str() != subject.substr(m->start(), m->end() - m->start())) std::abort();
            if (!lib::is_boundary(subject, m->start()) || !lib::is_boundary(subject, m->end())) std::abort();
        }
        size_t last = 0;
        for (const auto& m : txt::find_all(re, subject)) {
            if (m.start() < last || m.end() > subject.size()) std::abort();
            last = m.end();
        }
        (void)txt::sub(re, repl, subject);
        (void)txt::match_regex(pattern, subject);
    } catch (const txt::RegexError&) {
    } catch (const lib::Error&) {
        // a match that hit its bounds
    }
    return 0;
}
