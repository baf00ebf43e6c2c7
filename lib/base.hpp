#pragma once
// States and their tags, the report and exit helpers, performance data, threshold ranges.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "lib/error.hpp"
#include "lib/globals.hpp"
#include "lib/result.hpp"
#include "lib/value.hpp"

namespace lib::base {

inline constexpr const char* VERSION = "2024112002";
inline constexpr const char* AUTHOR = ZV_AUTHOR;

#if defined(_WIN32)
inline constexpr bool WINDOWS = true;
#else
inline constexpr bool WINDOWS = false;
#endif
#if defined(__linux__)
inline constexpr bool LINUX = true;
#else
inline constexpr bool LINUX = false;
#endif
#if defined(__x86_64__) || defined(_M_X64)
inline constexpr bool X86_64 = true;
#else
inline constexpr bool X86_64 = false;
#endif

// Output sink of every report. Standard output unless a capture buffer is set (tests).
void set_capture(std::string* buffer);
void write_out(std::string_view text);

// Reads a state argument as a whole number: whole numbers unchanged, decimals cut toward
// zero, texts must hold a whole number; anything else raises.
std::int64_t to_state(const Value& state);

// The state tag; a number outside 0..3 comes back as that number.
Value state2str(const Value& state, bool empty_ok = true, const Value& prefix = "", const Value& suffix = "");
// State from a word; none when unrecognised and ignore_error is false.
std::optional<int> str2state(const Value& string, bool ignore_error = true);
int get_worst(const Value& state1, const Value& state2);

// Prints the report and ends the run with the state (0 under always_ok).
[[noreturn]] void oao(std::string_view msg, int state = STATE_OK, const std::optional<std::string>& perfdata = std::string(),
                      bool always_ok = false);
// Writes the message of a failed pair and ends the run with `state`.
[[noreturn]] void coe_fail(const std::string& msg, int state);
template <class T>
T coe(Result<T> result, int state = STATE_UNKNOWN) {
    if (!result) coe_fail(result.error(), state);
    if constexpr (!std::is_void_v<T>) return std::move(*result);
}
// Ends the run with UNKNOWN, after `msg` and, while an error is handled, its call trace.
[[noreturn]] void cu(const std::optional<std::string>& msg = std::nullopt);
// The call trace of the error being handled; empty when none is.
std::string current_trace();

std::string get_perfdata(const Value& label, const Value& value, const Value& uom = none, const Value& warn = none,
                         const Value& crit = none, const Value& _min = none, const Value& _max = none);

// (true, acceptable) or (false, message) when the range cannot be used.
Result<bool> match_range(const Value& value, const Value& spec);
int get_state(const Value& value, const Value& warn, const Value& crit, std::string_view _operator = "ge");

}  // namespace lib::base
