#include "lib/args.hpp"

#include "lib/error.hpp"
#include "lib/value.hpp"

namespace lib::args {

std::vector<std::string> csv(std::string_view arg) {
    std::vector<std::string> out;
    while (true) {
        auto comma = arg.find(',');
        out.emplace_back(strip(arg.substr(0, comma)));
        if (comma == std::string_view::npos) break;
        arg.remove_prefix(comma + 1);
    }
    return out;
}

}  // namespace lib::args

namespace lib::args {

std::optional<double> float_or_none(const Value&) { throw Error("not yet"); }
std::optional<std::int64_t> int_or_none(const Value&) { throw Error("not yet"); }
std::optional<std::string> str_or_none(const Value&) { throw Error("not yet"); }
std::optional<std::string> range_or_none(const Value&) { throw Error("not yet"); }
NumberUnitMethod number_unit_method(std::string_view, std::string_view, std::string_view) { throw Error("not yet"); }
std::string help(std::string_view) { throw Error("not yet"); }

}  // namespace lib::args
