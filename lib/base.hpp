#pragma once
// States and their tags, the report and exit helpers, performance data, threshold ranges,
// and small helpers on values and collections.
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
// CR LF becomes LF, and every other C0 control byte but tab and line feed, DEL and every C1
// control character (U+0080 to U+009F) becomes U+FFFD; registered secrets are masked
// (lib/secret.hpp), in the text as given and as cleaned. A CR or a C2 byte that ends a write
// waits for the next write to that output (or a change of the capture buffer, or the end of
// the run).
void set_capture(std::string* buffer);
void write_out(std::string_view text);
// Standard error (after flushing standard output), masked and cleaned the same way.
void write_err(std::string_view text);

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
// Writes the message of a failed pair, untrimmed, with every "|" as "!", and ends the run with
// `state`.
[[noreturn]] void coe_fail(const std::string& msg, int state);
template <class T>
T coe(Result<T> result, int state = STATE_UNKNOWN) {
    if (!result) coe_fail(result.error(), state);
    if constexpr (!std::is_void_v<T>) return std::move(*result);
}
// Ends the run with UNKNOWN, after `msg` and, while an error is handled, its call trace (every
// "|" of both as "!").
[[noreturn]] void cu(const std::optional<std::string>& msg = std::nullopt);
// The call trace of the error being handled, its kind and message first; empty when none is.
std::string current_trace();

std::string get_perfdata(const Value& label, const Value& value, const Value& uom = none, const Value& warn = none,
                         const Value& crit = none, const Value& _min = none, const Value& _max = none);

// (true, acceptable) or (false, message) when the range cannot be used.
Result<bool> match_range(const Value& value, const Value& spec);
int get_state(const Value& value, const Value& warn, const Value& crit, std::string_view _operator = "ge");

// Value and collection helpers.

// (index, record) of the first record in `haystack` whose `key` field equals `needle`;
// (-1, none) when none matches or the search meets anything it cannot look into.
std::pair<std::int64_t, Value> lookup_lod(const Value& haystack, std::string_view key, const Value& needle);

// The value as a decimal number, else (a text that is no number) the text itself.
// Raises TypeError for none, lists and maps.
Value smartcast(const Value& value);

// For a map: its entries as a list of [key, value] pairs, sorted by value (or by the lower-cased
// key), descending when `reverse`; stable. Any other value comes back unchanged.
Value sort(const Value& array, bool reverse = true, bool sort_by_key = false);

// False for none, "" and "false" in any case; true for any other text.
bool str2bool(const Value& s);

// Per key, the sum of the numeric values of both maps; non-numeric values are skipped.
Map sum_dict(const Value& dict1, const Value& dict2);
// Per key, the sum of the numeric values of all maps in the list.
Map sum_lod(const Value& mylist);

// Consumer names of guess_type.
inline constexpr std::string_view GUESS_NATIVE = "native";
inline constexpr std::string_view GUESS_SQLITE = "sqlite";
// "native": the value as a whole number, else a decimal number, else its text form (none stays none).
// "sqlite": the column type name "integer", "real" or "text" ("string" for none).
// Any other consumer: none.
Value guess_type(const Value& v, std::string_view consumer = GUESS_NATIVE);

// True when every item of the list is an empty or white-space-only text.
bool is_empty_list(const Value& l);
// True for whole and decimal numbers and booleans.
bool is_numeric(const Value& value);

}  // namespace lib::base
