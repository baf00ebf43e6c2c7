#pragma once
// Running external programs: directly as a pipeline of word lists, or through /bin/sh.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/result.hpp"
#include "lib/value.hpp"

namespace lib::shell {

inline constexpr const char* VERSION = "2023112901";
inline constexpr const char* AUTHOR = ZV_AUTHOR;

// Variables for a started process, in order; a later entry of the same name wins.
using Env = std::vector<std::pair<std::string, std::string>>;

// Bytes of each output stream that a command result keeps: a command that floods its output
// must not take the host's memory. The rest is read and dropped, and the command runs on.
inline constexpr std::size_t OUTPUT_LIMIT = 4 * 1024 * 1024;

// What a command wrote and how it ended. `out` and `err` are the raw bytes as read (UTF-8 text
// with carried bytes), the first OUTPUT_LIMIT bytes of each; `retc` is the exit code, or minus
// the signal number that killed it.
struct CommandResult {
    std::string out;
    std::string err;
    std::int64_t retc = 0;
    bool operator==(const CommandResult&) const = default;
};

struct ExecOptions {
    std::optional<Env> env{};        // laid over the running program's environment
    bool shell = false;              // run the whole line through /bin/sh
    std::string stdin_text{};        // non-empty selects the shell as well
    std::optional<std::string> cwd{};  // working directory of the started processes
    Value timeout{};                 // none: no limit; else whole or fractional seconds
};

// (true, result of the last stage) whenever the command ran, whatever its exit code;
// (false, message) when it could not be started or ran into the time-out.
// Example: shell_exec(path + " --version"); shell_exec(line, {.shell = true}).
Result<CommandResult> shell_exec(const std::string& cmd, const ExecOptions& opts = {});

// Starts one stage from words given by the caller (no splitting), empty input, no time-out.
// Failure messages show `cmd_text` as the command.
Result<CommandResult> exec_words(const std::vector<std::string>& words, const std::string& cmd_text,
                                 const ExecOptions& opts = {});

// Trimmed stdout (stderr when stdout is empty), or the trimmed first group of `regex` in it;
// empty text on any failure.
std::string get_command_output(const std::string& cmd, std::string_view regex = {});

// Exit codes of sshpass.
inline constexpr std::array<std::pair<int, std::string_view>, 7> RETC_SSHPASS{{
    {1, "Invalid command line argument"},
    {2, "Conflicting arguments given"},
    {3, "General runtime error"},
    {4, "Unrecognized response from ssh (parse error)"},
    {5, "Invalid/incorrect password"},
    {6, "Host public key is unknown. sshpass exits without confirming the new key."},
    {7, "IP public key changed. sshpass exits without confirming the new key."},
}};

namespace detail {
// Splits one pipeline stage into words (quotes and backslashes as a shell would, nothing
// expanded); raises ValueError on an unclosed quote or a trailing backslash.
std::vector<std::string> split_words(std::string_view stage);
}  // namespace detail

}  // namespace lib::shell
