// Tracks whether the installed OpenVPN is end-of-life.
#include "lib/base.hpp"
#include "lib/frame.hpp"

namespace {

constexpr const char* VERSION = "2025022301";
constexpr const char* DESCRIPTION = "Tracks if OpenVPN is EOL.";

void run(int argc, char** argv) {
    lib::frame::Parser parser(DESCRIPTION, VERSION);
    parser.parse(argc, argv);
    lib::base::cu("not implemented");
}

}  // namespace

int main(int argc, char** argv) { return lib::frame::run(argc, argv, run); }
