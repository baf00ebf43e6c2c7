// Returns the message, state and performance data given on its command line.
#include <optional>
#include <string>

#include "lib/base.hpp"
#include "lib/frame.hpp"

namespace {

constexpr const char* VERSION = "2023112901";
constexpr const char* DESCRIPTION = "This check just returns the given message, state and perfdata.";

constexpr const char* DEFAULT_MSG = "Everything is ok.";
constexpr const char* DEFAULT_STATE = "ok";
const std::optional<std::string> DEFAULT_PERFDATA = std::nullopt;

struct Args {
    bool ALWAYS_OK = false;
    std::string MESSAGE = DEFAULT_MSG;
    std::optional<std::string> PERFDATA = DEFAULT_PERFDATA;
    std::string STATE = DEFAULT_STATE;
};

Args parse_args(int argc, char** argv) {
    Args args;
    lib::frame::Parser parser(DESCRIPTION, VERSION);
    lib::frame::add_always_ok(parser, args.ALWAYS_OK);
    parser.option("--message", args.MESSAGE, "The message to return. Default:  %(default)s");
    parser.option("--perfdata", args.PERFDATA,
                  "The perfdata to return, formatted according to the nagios guidelines. Default:  %(default)s");
    parser.option("--state", args.STATE, "The state to return (ok, warn, crit, unk). Default:  %(default)s", {},
                  {"ok", "warn", "crit", "unk"});
    parser.parse(argc, argv);
    return args;
}

void run(int argc, char** argv) {
    Args args = parse_args(argc, argv);
    int state = *lib::base::str2state(args.STATE);
    lib::base::oao(args.MESSAGE, state, args.PERFDATA, args.ALWAYS_OK);
}

}  // namespace

int main(int argc, char** argv) { return lib::frame::run(argc, argv, run); }
