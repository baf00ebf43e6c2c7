#include "lib/shell.hpp"

namespace lib::shell {

Result<CommandResult> shell_exec(const std::string&, const ExecOptions&) { return fail("not implemented"); }
Result<CommandResult> exec_words(const std::vector<std::string>&, const std::string&, const ExecOptions&) {
    return fail("not implemented");
}
std::string get_command_output(const std::string&, std::string_view) { return {}; }
namespace detail {
std::vector<std::string> split_words(std::string_view) { return {}; }
}  // namespace detail

}  // namespace lib::shell
