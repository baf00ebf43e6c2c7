#include "lib/human.hpp"

#include "lib/error.hpp"

namespace lib::human {

std::string bytes2human(const Value&, std::string_view) { throw ValueError("not yet available"); }
std::string bits2human(const Value&, std::string_view) { throw ValueError("not yet available"); }
std::string bps2human(const Value&, std::string_view) { throw ValueError("not yet available"); }
Value number2human(const Value& n) { return n; }
std::string seconds2human(const Value&, bool, bool) { throw ValueError("not yet available"); }
std::vector<std::string> extract_hrnumbers(std::string_view, const std::vector<std::string>&) { return {}; }
std::string human2bytes(std::string_view, bool) { return "0"; }
std::string human2seconds(std::string_view) { return "0"; }
std::string humanduration2seconds(std::string_view) { return "0"; }
std::string humanrange2bytes(std::string_view s) { return std::string(s); }
std::string humanrange2seconds(std::string_view s) { return std::string(s); }

}  // namespace lib::human
