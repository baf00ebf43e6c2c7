// Human-readable sizes, durations and ranges, and the %-template of the writers.
#include "fuzz.hpp"
#include "lib/human.hpp"
#include "lib/value.hpp"

namespace {

// Templates are the programs' own text, never outside input: a width of many digits would only
// measure the allocator, so such templates are left out.
bool small_widths(const std::string& t) {
    std::size_t run = 0;
    for (char c : t) {
        run = (c >= '0' && c <= '9') ? run + 1 : 0;
        if (run > 4) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto f = zvfuzz::fields(zvfuzz::text(data, size), 2);
    const std::string& s = f[0];
    auto guard = [](auto&& fn) {
        try {
            fn();
        } catch (const lib::Error&) {
        }
    };
    guard([&] { (void)lib::human::human2bytes(s); });
    guard([&] { (void)lib::human::human2bytes(s, false); });
    guard([&] { (void)lib::human::human2seconds(s); });
    guard([&] { (void)lib::human::humanduration2seconds(s); });
    guard([&] { (void)lib::human::humanrange2bytes(s); });
    guard([&] { (void)lib::human::humanrange2seconds(s); });
    guard([&] { (void)lib::human::extract_hrnumbers(s); });
    const auto n = lib::try_parse_float(s);
    const lib::Value v = n ? lib::Value(*n) : lib::Value(s);
    guard([&] { (void)lib::human::number2human(v); });
    guard([&] { (void)lib::human::seconds2human(v); });
    guard([&] { (void)lib::human::seconds2human(v, false, true); });
    guard([&] { (void)lib::human::bytes2human(v); });
    if (!f[1].empty() && small_widths(f[1])) {
        guard([&] { (void)lib::human::bytes2human(v, f[1]); });
        guard([&] { (void)lib::human::bps2human(v, f[1]); });
    }
    return 0;
}
