// The option frame on outside command lines: every kind of option, "=" forms included. A first
// word "COLUMNS=..." sets the width the help is laid out for. A list of stray words in a usage
// error never shows what follows an option name: the value after "=", the rest of a short word,
// any word that is no option.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "fuzz.hpp"
#include "lib/base.hpp"
#include "lib/frame.hpp"

namespace {

// What a stray word may show, and what it must not.
std::string_view shown_part(std::string_view w) {
    if (w.substr(0, 2) == "--") return w.substr(0, w.find('='));
    if (w.substr(0, 1) == "-") return w.substr(0, 2);
    return {};
}

std::string_view hidden_part(std::string_view w) {
    const std::string_view shown = shown_part(w);
    if (shown.size() == w.size()) return {};
    return w.substr(shown.size() + (w.substr(0, 2) == "--" ? 1 : 0));
}

void check_strays(const std::vector<std::string>& words, const std::string& err) {
    // Only the parser's list of stray words: another message may echo a value that holds the
    // list's wording. The first "error: " is the message's own; what follows it may be echoed.
    const std::string_view e(err);
    const auto at = e.find(": error: ");
    if (at == std::string_view::npos) return;
    std::string_view list = e.substr(at + 9);
    bool stray_list = false;
    for (std::string_view head : {"The following argument was not expected: ",
                                  "The following arguments were not expected: "}) {
        if (list.substr(0, head.size()) != head) continue;
        list.remove_prefix(head.size());
        stray_list = true;
    }
    if (!stray_list) return;
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string_view hidden = hidden_part(words[i]);
        // short parts, and parts with "*" or blanks, may occur in the list by chance; the output
        // sink rewrites controls and invalid bytes, so only visible ASCII is looked for
        if (hidden.size() < 3) continue;
        bool plain = true;
        for (const char c : hidden) plain = plain && c > ' ' && c < 0x7f && c != '*';
        if (!plain) continue;
        bool by_chance = false;
        for (size_t k = 1; k < words.size() && !by_chance; ++k)
            by_chance = shown_part(words[k]).find(hidden) != std::string_view::npos;
        if (!by_chance && list.find(hidden) != std::string_view::npos) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> words{"prog"};
    std::string_view in = zvfuzz::text(data, size);
    while (words.size() < 64) {
        auto at = in.find('\0');
        words.emplace_back(in.substr(0, at));
        if (at == std::string_view::npos) break;
        in.remove_prefix(at + 1);
    }
    if (words.size() > 1 && words[1].rfind("COLUMNS=", 0) == 0) {
        ::setenv("COLUMNS", words[1].c_str() + 8, 1);
        words.erase(words.begin() + 1);
    } else {
        ::unsetenv("COLUMNS");
    }
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    bool flag = false;
    std::int64_t count = 5, timeout = 8;
    double ratio = 0.5;
    std::string state = "ok";
    std::optional<std::string> warn, password;
    std::vector<std::string> match;
    std::optional<std::vector<std::string>> test;
    lib::frame::Parser p("Fuzzed.", "1");
    lib::frame::add_always_ok(p, flag);
    lib::frame::add_test(p, test);
    lib::frame::add_timeout(p, timeout);
    p.option("-w,--warning", warn, "w");
    p.option("--count", count, "c");
    p.option("--ratio", ratio, "r");
    p.option("--state", state, "s", {}, {"ok", "warn", "crit", "unk"});
    p.append("--match", match, "m");
    p.option("-p,--password", password, "p");
    std::string out;
    lib::base::set_capture(&out);
    // the usage error is read back from a memory stream; libFuzzer and the sanitizers write to
    // descriptor 2 itself, not through stderr
    char* err_buf = nullptr;
    size_t err_len = 0;
    FILE* mem = ::open_memstream(&err_buf, &err_len);
    if (!mem) std::abort();
    FILE* const saved = stderr;
    stderr = mem;
    try {
        p.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const lib::ExitRequest&) {
    }
    stderr = saved;
    std::fclose(mem);
    const std::string err(err_buf, err_len);
    std::free(err_buf);
    lib::base::set_capture(nullptr);
    check_strays(words, err);
    return 0;
}
