#include "lib/zvtest.hpp"

namespace lib::zvtest {

shell::CommandResult test(const std::vector<std::string>&) { return {}; }

}  // namespace lib::zvtest
