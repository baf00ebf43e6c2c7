/*
 * Gives the dynamic value its behaviour: checked access to the held kind, map lookup, truth,
 * equality, ordering, text forms and number parsing, with kind names and printed forms as in
 * Python. The as_ accessors return the held alternative or throw TypeError through one helper, and
 * most other functions go through them. Equality and ordering share compare_numbers, so an int and
 * a float are compared by exact value in both. str and repr call each other to print nested
 * values, and stable_order sorts by order. The try_ parsers report failure as nullopt, and
 * parse_int and parse_float turn that into ValueError.
 */
#include "lib/value.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numeric>

#include "lib/error.hpp"

namespace lib {

namespace {

// Being noreturn lets the accessors end with this call and no return statement after it.
[[noreturn]] void wrong_kind(const Value& v, const char* want) {
    throw TypeError(std::string("expected ") + want + ", got " + v.kind_name());
}

}  // namespace

bool Value::as_bool() const {
    if (auto p = std::get_if<bool>(&v)) return *p;
    wrong_kind(*this, "bool");
}
// A bool counts as 0 or 1, but a float is refused rather than truncated; to_whole is the explicit
// way to do that.
std::int64_t Value::as_int() const {
    if (auto p = std::get_if<std::int64_t>(&v)) return *p;
    if (auto p = std::get_if<bool>(&v)) return *p ? 1 : 0;
    wrong_kind(*this, "int");
}
// Widens ints and bools. An int beyond 2^53 in magnitude may round here, which is why
// compare_numbers does not bring a mixed pair to double.
double Value::as_float() const {
    if (auto p = std::get_if<double>(&v)) return *p;
    if (auto p = std::get_if<std::int64_t>(&v)) return static_cast<double>(*p);
    if (auto p = std::get_if<bool>(&v)) return *p ? 1.0 : 0.0;
    wrong_kind(*this, "float");
}
// The reference points into this value, so it holds only while the value lives and keeps its text.
const std::string& Value::as_text() const {
    if (auto p = std::get_if<std::string>(&v)) return *p;
    wrong_kind(*this, "str");
}
const Bytes& Value::as_bytes() const {
    if (auto p = std::get_if<Bytes>(&v)) return *p;
    wrong_kind(*this, "bytes");
}
const List& Value::as_list() const {
    if (auto p = std::get_if<List>(&v)) return *p;
    wrong_kind(*this, "list");
}
List& Value::as_list() {
    if (auto p = std::get_if<List>(&v)) return *p;
    wrong_kind(*this, "list");
}
const Map& Value::as_map() const {
    if (auto p = std::get_if<Map>(&v)) return *p;
    wrong_kind(*this, "dict");
}
Map& Value::as_map() {
    if (auto p = std::get_if<Map>(&v)) return *p;
    wrong_kind(*this, "dict");
}
const DateTime& Value::as_datetime() const {
    if (auto p = std::get_if<DateTime>(&v)) return *p;
    wrong_kind(*this, "datetime");
}

// Linear search in stored order, so with duplicate keys the first entry wins. A value that is not
// a map gives nullptr, the same as a missing key; use at() where the two must differ.
const Value* Value::find(std::string_view key) const {
    auto m = std::get_if<Map>(&v);
    if (!m) return nullptr;
    for (auto& [k, val] : *m)
        if (k == key) return &val;
    return nullptr;
}
Value* Value::find(std::string_view key) {
    // Casting const away is sound because this overload runs only on a non-const object.
    return const_cast<Value*>(static_cast<const Value*>(this)->find(key));
}
const Value& Value::at(std::string_view key) const {
    // Checked before the lookup because find() would return nullptr here too, and a wrong kind
    // would then be reported as a missing key.
    if (!is_map()) wrong_kind(*this, "dict");
    if (auto p = find(key)) return *p;
    throw KeyError(repr_text(key));
}
// Replaces the first entry with this key in place, keeping its position, or appends a new one at
// the end. None turns into an empty map first; any other kind that is not a map fails in as_map()
// with TypeError and stays unchanged. Appending may move the entries, so do not keep pointers from
// find() across it.
void Value::set(std::string_view key, Value val) {
    if (is_none()) v = Map{};
    if (auto p = find(key)) {
        *p = std::move(val);
        return;
    }
    as_map().emplace_back(std::string(key), std::move(val));
}

// None, false, zero and empty text, bytes, lists and maps are false. A date-time is true whatever
// its fields, and so is NaN, since it differs from 0.0.
bool Value::truthy() const {
    return std::visit(
        [](const auto& x) -> bool {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, None>) return false;
            else if constexpr (std::is_same_v<T, bool>) return x;
            else if constexpr (std::is_same_v<T, std::int64_t>) return x != 0;
            else if constexpr (std::is_same_v<T, double>) return x != 0.0;
            else if constexpr (std::is_same_v<T, Bytes>) return !x.data.empty();
            else if constexpr (std::is_same_v<T, DateTime>) return true;
            else return !x.empty();
        },
        v);
}

const char* Value::kind_name() const {
    // Indexed by the variant's alternative number, so the names must stay in the order in which
    // the alternatives are declared.
    static const char* const names[] = {"NoneType", "bool", "int", "float", "str", "bytes", "list", "dict", "datetime"};
    return names[v.index()];
}

bool operator==(const Value& a, const Value& b) {
    // Numbers come first so that int 1 equals float 1.0 although their kinds differ. NaN compares
    // unordered, which is not 0, so it is unequal even to itself.
    if (a.is_number() && b.is_number()) return compare_numbers(a, b) == 0;
    if (a.v.index() != b.v.index()) return false;
    // Maps are equal whatever the order of their entries: {a: 1, b: 2} equals {b: 2, a: 1}. The
    // plain variant comparison below would take order into account.
    if (a.is_map()) {
        const Map& x = a.as_map();
        const Map& y = b.as_map();
        if (x.size() != y.size()) return false;
        for (auto& [k, val] : x) {
            const Value* other = b.find(k);
            if (!other || !(*other == val)) return false;
        }
        return true;
    }
    return a.v == b.v;
}

// Takes the shortest digits that read back as the same double and places the decimal point itself.
// 123.45 arrives as "1.2345e+02", giving digits "12345" and exponent 2, hence "123" + "." + "45".
std::string float_str(double d) {
    if (std::isnan(d)) return "nan";
    if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string_view sci(buf, res.ptr - buf);  // like -1.2345e+02, shortest round trip
    bool neg = sci.front() == '-';
    if (neg) sci.remove_prefix(1);
    auto epos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, epos))
        if (c != '.') digits += c;
    int exp = 0;
    // from_chars accepts a leading minus but not a plus, so a plus is stepped over.
    std::from_chars(sci.data() + epos + 1 + (sci[epos + 1] == '+'), sci.data() + sci.size(), exp);
    std::string out = neg ? "-" : "";
    // Exponents from -4 to 15 are written out in full; the rest keep the exponent form, so 1e16
    // prints as "1e+16".
    if (exp >= -4 && exp < 16) {
        if (exp < 0) {
            out += "0.";
            // For 0.00012 the digits are "12" and the exponent is -4, so three zeros go between
            // "0." and the digits.
            out.append(static_cast<size_t>(-exp - 1), '0');
            out += digits;
        } else if (static_cast<size_t>(exp) + 1 >= digits.size()) {
            out += digits;
            // Pads a whole number up to its magnitude: 1500.0 has digits "15" and exponent 3, so
            // two zeros follow. The ".0" keeps the result recognisable as a float.
            out.append(static_cast<size_t>(exp) + 1 - digits.size(), '0');
            out += ".0";
        } else {
            out += digits.substr(0, exp + 1);
            out += '.';
            out += digits.substr(exp + 1);
        }
        return out;
    }
    out += digits[0];
    if (digits.size() > 1) {
        out += '.';
        out += digits.substr(1);
    }
    char e[16];
    std::snprintf(e, sizeof e, "e%c%02d", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
    return out + e;
}

std::string datetime_str(const DateTime& t) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
    std::string out = buf;
    if (t.microsecond) {
        std::snprintf(buf, sizeof buf, ".%06d", t.microsecond);
        out += buf;
    }
    if (t.utc_offset) {
        int off = *t.utc_offset;
        char sign = off < 0 ? '-' : '+';
        // The sign is already saved, so the divisions work on a positive count: -19800 seconds
        // gives "-05:30".
        if (off < 0) off = -off;
        std::snprintf(buf, sizeof buf, "%c%02d:%02d", sign, off / 3600, off / 60 % 60);
        out += buf;
        if (off % 60) {
            std::snprintf(buf, sizeof buf, ":%02d", off % 60);
            out += buf;
        }
    }
    return out;
}

std::string repr_text(std::string_view s) {
    // Single quotes, unless the text holds a single quote and no double quote. With both present
    // it stays single and the inner single quotes are escaped.
    char quote = (s.find('\'') != std::string_view::npos && s.find('"') == std::string_view::npos) ? '"' : '\'';
    std::string out(1, quote);
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '\\' || c == static_cast<unsigned char>(quote)) {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else if (c < 0x20 || c == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            // keep a well-formed sequence; a carried byte shows as its surrogate escape
            const CodePoint t = next_cp(s, i);
            if (!t.carried) {
                out.append(s.substr(i, t.len));
                // The loop's own ++i adds the last byte of the sequence.
                i += t.len - 1;
            } else {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\udc%02x", c);
                out += buf;
            }
        }
    }
    out += quote;
    return out;
}

// The quoted form, used for elements inside containers. Text, bytes and date-times are handled
// here and the rest goes to str(). Bytes must stay handled here, because str() sends them back and
// the two would otherwise recurse without end.
std::string repr(const Value& v) {
    if (v.is_text()) return repr_text(v.as_text());
    if (v.is_bytes()) {
        std::string out = "b'";
        for (unsigned char c : v.as_bytes().data) {
            if (c == '\\' || c == '\'') {
                out += '\\';
                out += static_cast<char>(c);
            } else if (c == '\n') out += "\\n";
            else if (c == '\r') out += "\\r";
            else if (c == '\t') out += "\\t";
            else if (c < 0x20 || c >= 0x7f) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\x%02x", c);
                out += buf;
            } else out += static_cast<char>(c);
        }
        return out + "'";
    }
    if (v.is_datetime()) {
        const DateTime& t = v.as_datetime();
        char buf[96];
        std::snprintf(buf, sizeof buf, "datetime.datetime(%d, %d, %d, %d, %d", t.year, t.month, t.day, t.hour, t.minute);
        std::string out = buf;
        // The arguments are positional, so a zero second must still be printed when microseconds
        // follow it.
        if (t.second || t.microsecond) out += ", " + std::to_string(t.second);
        if (t.microsecond) out += ", " + std::to_string(t.microsecond);
        return out + ")";
    }
    return str(v);
}

// Text comes out bare at the top level but quoted inside a list or map, whose elements go through
// repr: the list of "a" and 1.0 prints as ['a', 1.0].
std::string str(const Value& v) {
    return std::visit(
        [&](const auto& x) -> std::string {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, None>) return "None";
            else if constexpr (std::is_same_v<T, bool>) return x ? "True" : "False";
            else if constexpr (std::is_same_v<T, std::int64_t>) return std::to_string(x);
            else if constexpr (std::is_same_v<T, double>) return float_str(x);
            else if constexpr (std::is_same_v<T, std::string>) return x;
            else if constexpr (std::is_same_v<T, Bytes>) return repr(v);
            else if constexpr (std::is_same_v<T, DateTime>) return datetime_str(x);
            else if constexpr (std::is_same_v<T, List>) {
                std::string out = "[";
                for (size_t i = 0; i < x.size(); ++i) {
                    if (i) out += ", ";
                    out += repr(x[i]);
                }
                return out + "]";
            } else {
                std::string out = "{";
                for (size_t i = 0; i < x.size(); ++i) {
                    if (i) out += ", ";
                    out += repr_text(x[i].first) + ": " + repr(x[i].second);
                }
                return out + "}";
            }
        },
        v.v);
}

std::optional<std::int64_t> try_parse_int(std::string_view s) {
    s = strip_for_number(s);
    bool neg = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        neg = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    // from_chars stops at the first non-digit and still reports success, so without this loop
    // "12x" would be read as 12.
    for (char c : s)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t mag = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), mag);
    // The magnitude is parsed unsigned because the negative range reaches one further:
    // 9223372036854775808 is accepted only after a minus. Subtracting it from 0 in unsigned
    // arithmetic then yields INT64_MIN without signed overflow.
    if (r.ec != std::errc() || mag > (neg ? std::uint64_t(INT64_MAX) + 1 : std::uint64_t(INT64_MAX)))
        return std::nullopt;
    return neg ? static_cast<std::int64_t>(0 - mag) : static_cast<std::int64_t>(mag);
}

// A number too large for 64 bits raises the same message as malformed text, and the message quotes
// the input as it was given.
std::int64_t parse_int(std::string_view s) {
    if (auto r = try_parse_int(s)) return *r;
    throw ValueError("invalid literal for int() with base 10: " + repr_text(s));
}

// Checks the whole shape by hand before converting, so that spellings only from_chars knows do not
// slip through. The sign is taken off first because from_chars refuses a leading plus.
std::optional<double> try_parse_float(std::string_view s) {
    s = strip_for_number(s);
    std::string_view body = s;
    bool neg = false;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
        neg = body[0] == '-';
        body.remove_prefix(1);
    }
    if (iequals_ascii(body, "inf") || iequals_ascii(body, "infinity")) return neg ? -HUGE_VAL : HUGE_VAL;
    if (iequals_ascii(body, "nan")) return neg ? -std::nan("") : std::nan("");
    size_t i = 0, digits = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++digits;
    if (i < body.size() && body[i] == '.') {
        ++i;
        while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++digits;
    }
    // One digit on either side of the point is enough: "5." and ".5" pass, "." does not.
    if (!digits) return std::nullopt;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
        size_t exp_digits = 0;
        while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++exp_digits;
        if (!exp_digits) return std::nullopt;
    }
    if (i != body.size()) return std::nullopt;
    double d = 0;
    auto r = std::from_chars(body.data(), body.data() + body.size(), d);
    if (r.ec == std::errc::result_out_of_range) {
        // from_chars refuses overflow and underflow; the usual reading gives inf or 0
        std::string tmp(body);
        d = std::strtod(tmp.c_str(), nullptr);
    } else if (r.ec != std::errc() || r.ptr != body.data() + body.size()) {
        return std::nullopt;
    }
    // Negating at the end keeps the sign of zero, so "-0" gives -0.0.
    return neg ? -d : d;
}

double parse_float(std::string_view s) {
    if (auto r = try_parse_float(s)) return *r;
    throw ValueError("could not convert string to float: " + repr_text(s));
}

namespace {

[[noreturn]] void not_orderable(const Value& a, const Value& b) {
    throw TypeError(std::string("'<' not supported between instances of '") + a.kind_name() + "' and '" +
                    b.kind_name() + "'");
}

// Compares without converting the int to double, which would round: 9007199254740993 would then
// equal 9007199254740992.0. The range checks make the cast below well defined; -2^63 itself fits,
// 2^63 does not.
std::partial_ordering int_double_compare(std::int64_t i, double d) {
    if (std::isnan(d)) return std::partial_ordering::unordered;
    if (d >= 9223372036854775808.0) return std::partial_ordering::less;
    if (d < -9223372036854775808.0) return std::partial_ordering::greater;
    const double whole = std::trunc(d);
    const auto w = static_cast<std::int64_t>(whole);  // in range: checked above
    if (i != w) return i <=> w;
    // The whole parts are equal, so the fraction decides: 3 against 3.5 is less, -3 against -3.5
    // is greater.
    return whole <=> d;
}

int sign_of(std::partial_ordering c) { return c < 0 ? -1 : c > 0 ? 1 : 0; }

// Seconds of the day count since 0001-01-01, for ordering date-times.
std::int64_t dt_seconds(const DateTime& t) {
    // Years are counted from March, so the leap day falls at the end of a year. 29 February 2024
    // gives day 8765 within its 400-year era and 1 March gives 8766.
    std::int64_t y = t.year - (t.month <= 2);
    std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    std::int64_t yoe = y - era * 400;
    std::int64_t mp = (t.month + 9) % 12;
    // Days before month mp, counted from March: 0, 31, 61, 92 and so on.
    std::int64_t doy = (153 * mp + 2) / 5 + t.day - 1;
    std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    std::int64_t days = era * 146097 + doe;
    // Subtracting the offset brings the time to UTC, so 12:00 at +02:00 equals 10:00 at +00:00.
    // Only differences between results matter, not where the count starts.
    return days * 86400 + t.hour * 3600 + t.minute * 60 + t.second - t.utc_offset.value_or(0);
}

}  // namespace

std::optional<std::int64_t> whole_of(double d) {
    const double w = std::trunc(d);
    // Written as a negated range test so that NaN, for which both comparisons are false, is
    // refused too. The upper bound is strict because 2^63 is a valid double but not a valid int64.
    if (!(w >= -9223372036854775808.0 && w < 9223372036854775808.0)) return std::nullopt;
    return static_cast<std::int64_t>(w);
}

std::int64_t to_whole(double d) {
    if (auto w = whole_of(d)) return *w;
    if (std::isnan(d)) throw ValueError("cannot convert float NaN to integer");
    if (std::isinf(d)) throw ValueError("cannot convert float infinity to integer");
    throw ValueError("cannot convert float " + float_str(d) + " to integer: out of range");
}

std::partial_ordering compare_numbers(const Value& a, const Value& b) {
    if (!a.is_number() || !b.is_number()) not_orderable(a, b);
    if (a.is_float() && b.is_float()) return a.as_float() <=> b.as_float();
    // The helper takes the int first, so the operands are swapped and "0 <=>" turns the result
    // round; unordered stays unordered.
    if (a.is_float()) return 0 <=> int_double_compare(b.as_int(), a.as_float());
    if (b.is_float()) return int_double_compare(a.as_int(), b.as_float());
    return a.as_int() <=> b.as_int();
}

// Three-way order as -1, 0 or 1. Numbers compare across kinds; otherwise both sides must be of the
// same kind, or TypeError is thrown. None and maps have no order.
int order(const Value& a, const Value& b) {
    if (a.is_number() && b.is_number()) {
        const std::partial_ordering c = compare_numbers(a, b);
        if (c == std::partial_ordering::unordered) {
            // NaN sorts after every number, so that sorting stays well-defined
            const bool x = a.is_float() && std::isnan(a.as_float()), y = b.is_float() && std::isnan(b.as_float());
            // Two NaNs give 0; a single one gives 1 on the left and -1 on the right.
            return x - y;
        }
        return sign_of(c);
    }
    if (a.v.index() != b.v.index()) not_orderable(a, b);
    if (a.is_text()) return cp_compare(a.as_text(), b.as_text());
    if (a.is_bytes()) {
        int c = a.as_bytes().data.compare(b.as_bytes().data);
        return (c > 0) - (c < 0);
    }
    if (a.is_datetime()) {
        const DateTime &x = a.as_datetime(), &y = b.as_datetime();
        if (x.utc_offset.has_value() != y.utc_offset.has_value())
            throw TypeError("can't compare offset-naive and offset-aware datetimes");
        std::int64_t sx = dt_seconds(x), sy = dt_seconds(y);
        if (sx != sy) return sx < sy ? -1 : 1;
        return x.microsecond < y.microsecond ? -1 : x.microsecond > y.microsecond ? 1 : 0;
    }
    if (a.is_list()) {
        const List &x = a.as_list(), &y = b.as_list();
        // The first unequal pair decides. Testing equality first lets equal elements without an
        // order, such as two equal maps, be passed over instead of throwing. If no pair differs,
        // the shorter list comes first.
        for (size_t i = 0; i < x.size() && i < y.size(); ++i)
            if (!(x[i] == y[i])) return order(x[i], y[i]);
        return x.size() < y.size() ? -1 : x.size() > y.size() ? 1 : 0;
    }
    not_orderable(a, b);
}

// Returns the positions of the keys in sorted order and leaves the keys alone. The pointers must
// not be null, and an exception from order() on keys that cannot be compared passes through to the
// caller.
std::vector<size_t> stable_order(const std::vector<const Value*>& keys, bool reverse) {
    std::vector<size_t> idx(keys.size());
    std::iota(idx.begin(), idx.end(), size_t{0});
    std::stable_sort(idx.begin(), idx.end(), [&](size_t x, size_t y) {
        int c = order(*keys[x], *keys[y]);
        // Reversing flips the comparison, not the finished result, so ties keep their input order:
        // keys 2, 1, 2 give 0, 2, 1 in reverse, not 2, 0, 1.
        return reverse ? c > 0 : c < 0;
    });
    return idx;
}

}  // namespace lib
