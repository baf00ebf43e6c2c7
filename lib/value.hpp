#pragma once
// Plain values for data whose kind is decided at run time (JSON, SQLite rows, table cells),
// their text forms and the number readers.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "lib/unicode.hpp"

namespace lib {

struct None {
    bool operator==(const None&) const = default;
};
inline constexpr None none{};

// Octets, kept apart from text (which is UTF-8 with carried bytes).
struct Bytes {
    std::string data;
    bool operator==(const Bytes&) const = default;
};

// A calendar date and time of day to the microsecond, with or without a UTC offset.
struct DateTime {
    int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0, microsecond = 0;
    std::optional<int> utc_offset;  // seconds east of UTC; empty for a naive date-time
    bool operator==(const DateTime&) const = default;
};

struct Value;
using List = std::vector<Value>;
using Map = std::vector<std::pair<std::string, Value>>;  // insertion-ordered

struct Value {
    using Variant = std::variant<None, bool, std::int64_t, double, std::string, Bytes, List, Map, DateTime>;
    Variant v;

    Value() : v(None{}) {}
    Value(None) : v(None{}) {}
    Value(std::nullptr_t) : v(None{}) {}
    Value(bool b) : v(b) {}
    Value(int i) : v(static_cast<std::int64_t>(i)) {}
    Value(long i) : v(static_cast<std::int64_t>(i)) {}
    Value(long long i) : v(static_cast<std::int64_t>(i)) {}
    Value(unsigned i) : v(static_cast<std::int64_t>(i)) {}
    Value(double d) : v(d) {}
    Value(const char* s) : v(std::string(s)) {}
    Value(std::string s) : v(std::move(s)) {}
    Value(std::string_view s) : v(std::string(s)) {}
    Value(Bytes b) : v(std::move(b)) {}
    Value(List l) : v(std::move(l)) {}
    Value(Map m) : v(std::move(m)) {}
    Value(DateTime t) : v(std::move(t)) {}
    template <class T>
    Value(const std::optional<T>& o) : Value() {
        if (o) *this = Value(*o);
    }

    bool is_none() const { return std::holds_alternative<None>(v); }
    bool is_bool() const { return std::holds_alternative<bool>(v); }
    bool is_int() const { return std::holds_alternative<std::int64_t>(v); }
    bool is_float() const { return std::holds_alternative<double>(v); }
    bool is_number() const { return is_bool() || is_int() || is_float(); }
    bool is_text() const { return std::holds_alternative<std::string>(v); }
    bool is_bytes() const { return std::holds_alternative<Bytes>(v); }
    bool is_list() const { return std::holds_alternative<List>(v); }
    bool is_map() const { return std::holds_alternative<Map>(v); }
    bool is_datetime() const { return std::holds_alternative<DateTime>(v); }

    // Checked access: raises TypeError on the wrong kind.
    bool as_bool() const;
    std::int64_t as_int() const;
    double as_float() const;  // any number kind
    const std::string& as_text() const;
    const Bytes& as_bytes() const;
    const List& as_list() const;
    List& as_list();
    const Map& as_map() const;
    Map& as_map();
    const DateTime& as_datetime() const;

    // Map lookup by key; nullptr when absent or not a map.
    const Value* find(std::string_view key) const;
    Value* find(std::string_view key);
    // Map lookup that raises KeyError when the key is absent.
    const Value& at(std::string_view key) const;
    // Map insert-or-replace, keeping the position of an existing key.
    void set(std::string_view key, Value val);

    // Python-style truthiness: none, false, 0, 0.0, empty text/bytes/list/map are false.
    bool truthy() const;
    // Name of the kind, as messages show it: NoneType, bool, int, float, str, bytes, list, dict, datetime.
    const char* kind_name() const;
};

// Equality of the dynamic-language rules: 1 == 1.0 == true; text never equals a number;
// maps compare without regard to order.
bool operator==(const Value& a, const Value& b);

// Text form: text unchanged, numbers in their shortest form, None/True/False, lists and maps
// with quoted texts.
std::string str(const Value& v);
// Quoted form, as inside lists and maps: texts in quotes, everything else as `str`.
std::string repr(const Value& v);
std::string repr_text(std::string_view s);

// Shortest text that reads back as the same double, always with a point or exponent
// (80.0, 2.612, 1e+16, inf, nan).
std::string float_str(double d);
std::string datetime_str(const DateTime& t);

// Number readers: white space at both ends is ignored; anything else raises ValueError.
std::int64_t parse_int(std::string_view s);
double parse_float(std::string_view s);
// Same readers without raising.
std::optional<std::int64_t> try_parse_int(std::string_view s);
std::optional<double> try_parse_float(std::string_view s);

// The whole part of a decimal, cut toward zero; empty for NaN, the infinities and anything
// outside the 64-bit range, which no cast may be asked to hold.
std::optional<std::int64_t> whole_of(double d);
// Same, raising ValueError for what has no whole number of 64 bits.
std::int64_t to_whole(double d);

// Exact order of two numbers (whole, decimal, boolean), also where a double cannot hold the
// whole number; unordered when one is NaN. Raises TypeError for a value that is no number.
std::partial_ordering compare_numbers(const Value& a, const Value& b);

// Order of two values of one kind (numbers together): <0, 0 or >0. Raises TypeError for kinds
// without a common order. NaN sorts after every number, so that sorting stays well-defined.
int order(const Value& a, const Value& b);
// Indices 0..n-1 stably sorted by *keys[i] (as `order`), descending when `reverse`.
std::vector<size_t> stable_order(const std::vector<const Value*>& keys, bool reverse = false);

}  // namespace lib
