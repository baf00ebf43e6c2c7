// Test program: reads each kind of option value through the shared option frame and prints
// what the converters made of it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/args.hpp"
#include "lib/base.hpp"
#include "lib/frame.hpp"

namespace {

constexpr const char* VERSION = "2024033101";
constexpr const char* DESCRIPTION = "Prints the converted option values.";

struct Args {
    std::optional<std::int64_t> INT;
    std::optional<double> FLOAT;
    std::optional<std::string> STR;
    std::optional<std::string> RANGE;
    std::optional<std::vector<std::string>> LIST;
    std::optional<lib::args::NumberUnitMethod> THRESHOLD;
    std::optional<std::vector<std::string>> TEST;
};

lib::Value list_value(const std::optional<std::vector<std::string>>& items) {
    if (!items) return lib::none;
    lib::List out(items->begin(), items->end());
    return out;
}

Args parse_args(int argc, char** argv) {
    Args args;
    lib::frame::Parser parser(DESCRIPTION, VERSION);
    parser.option("--int", args.INT, "A whole number or none. Default: %(default)s", lib::args::int_or_none, {},
                  false, "int_or_none");
    parser.option("--float", args.FLOAT, "A number or none. Default: %(default)s", lib::args::float_or_none, {},
                  false, "float_or_none");
    parser.option("--str", args.STR, "A text or none. Default: %(default)s", lib::args::str_or_none, {}, false,
                  "str_or_none");
    parser.option("-r,--range", args.RANGE, "A range or none. Default: %(default)s", lib::args::range_or_none, {},
                  false, "range_or_none");
    parser.add({"--list", "Comma-separated items.", "None", "csv", {}, false, false},
               [&args](const std::string& text) { args.LIST = lib::args::csv(text); });
    parser.add({"--threshold", "Number, unit and method.", "None", "number_unit_method", {}, false, false},
               [&args](const std::string& text) { args.THRESHOLD = lib::args::number_unit_method(text); });
    lib::frame::add_test(parser, args.TEST);
    parser.parse(argc, argv);
    return args;
}

void run(int argc, char** argv) {
    Args args = parse_args(argc, argv);
    lib::Value threshold;
    if (args.THRESHOLD) threshold = lib::List{args.THRESHOLD->number, args.THRESHOLD->unit, args.THRESHOLD->method};
    std::string msg = "int=" + lib::repr(args.INT) + " float=" + lib::repr(args.FLOAT) + " str=" +
                      lib::repr(args.STR) + " range=" + lib::repr(args.RANGE) + " list=" + lib::repr(list_value(args.LIST)) +
                      " threshold=" + lib::repr(threshold) + " test=" + lib::repr(list_value(args.TEST));
    lib::base::oao(msg);
}

}  // namespace

int main(int argc, char** argv) { return lib::frame::run(argc, argv, run); }
