// The option frame on outside command lines: every kind of option, "=" forms included. A first
// word "COLUMNS=..." sets the width the help is laid out for.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "fuzz.hpp"
#include "lib/base.hpp"
#include "lib/frame.hpp"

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
    try {
        p.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const lib::ExitRequest&) {
    }
    lib::base::set_capture(nullptr);
    return 0;
}
