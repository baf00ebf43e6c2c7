#include "lib/args.hpp"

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
