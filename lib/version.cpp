#include "lib/version.hpp"

#include "lib/error.hpp"
#include "lib/globals.hpp"

namespace lib::version {

VersionTuple version(std::string_view, std::size_t maxlen) { return VersionTuple(maxlen, 0); }

double version2float(std::string_view) { throw ValueError("not implemented"); }

std::string get_os_info() { return {}; }

std::pair<int, std::string> check_eol(const std::string& product, const std::string&, std::int64_t, bool, bool, bool,
                                      const std::string&, bool, bool, bool, std::int64_t) {
    return {STATE_UNKNOWN, "product " + product + " unknown"};
}

}  // namespace lib::version
