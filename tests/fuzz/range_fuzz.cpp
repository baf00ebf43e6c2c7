// Threshold ranges and the state decision: a value and two range texts from outside.
#include "fuzz.hpp"
#include "lib/base.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto f = zvfuzz::fields(zvfuzz::text(data, size), 4);
    const lib::Value value = lib::try_parse_float(f[0]) ? lib::Value(*lib::try_parse_float(f[0])) : lib::Value(f[0]);
    try {
        (void)lib::base::match_range(value, f[1]);
        (void)lib::base::match_range(value, lib::Value(f[1]));
    } catch (const lib::Error&) {
    }
    // An unusable range ends the run through the report sink.
    std::string out;
    lib::base::set_capture(&out);
    for (const char* op : {"ge", "gt", "le", "lt", "eq", "ne", "range"}) {
        try {
            (void)lib::base::get_state(value, f[1], f[2], op);
            (void)lib::base::get_state(lib::Value(f[3]), f[1], lib::none, op);
        } catch (const lib::Error&) {
        } catch (const lib::ExitRequest&) {
        }
    }
    lib::base::set_capture(nullptr);
    return 0;
}
