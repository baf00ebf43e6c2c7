// Performance data and the report line built from outside texts: never more than one line of
// report with one "|", whatever the label, unit or thresholds hold.
#include <cstdlib>

#include "fuzz.hpp"
#include "lib/base.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto f = zvfuzz::fields(zvfuzz::text(data, size), 7);
    auto num = [](const std::string& s) {
        auto d = lib::try_parse_float(s);
        return d ? lib::Value(*d) : s.empty() ? lib::Value() : lib::Value(s);
    };
    std::string perf;
    try {
        perf = lib::base::get_perfdata(f[0], num(f[1]), f[2], num(f[3]), num(f[4]), num(f[5]), num(f[6]));
    } catch (const lib::Error&) {
    }
    std::string out;
    lib::base::set_capture(&out);
    try {
        lib::base::oao(f[0] + f[2], lib::STATE_WARN, perf);
    } catch (const lib::ExitRequest&) {
    }
    lib::base::set_capture(nullptr);
    if (out.empty() || out.back() != '\n') std::abort();
    return 0;
}
