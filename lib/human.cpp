/*
 * Turns byte counts, bit rates, plain numbers and seconds into short text with a unit, and reads
 * such text and threshold ranges back into whole bytes or seconds. Sizes and rates take the
 * largest unit the value reaches and pass through fill_template, a small printf-style engine that
 * knows the fields "value" and "symbol". Results in bytes or seconds travel as decimal text, so
 * seconds of any length are multiplied and summed digit by digit without overflow. Ranges go
 * through convert_range, which rewrites the number in a bound and keeps its markers. The unit
 * tables are searched from the top, so their order is part of the logic.
 */
#include "lib/human.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "lib/error.hpp"

namespace lib::human {

namespace {

// ---- code points ---------------------------------------------------------------------------

// Zeros of the runs of ten code points of numeric type Decimal (Unicode 14.0).
constexpr std::array<char32_t, 66> DECIMAL_ZEROS = {
    0x30,    0x660,   0x6F0,   0x7C0,   0x966,   0x9E6,   0xA66,   0xAE6,   0xB66,   0xBE6,   0xC66,   0xCE6,
    0xD66,   0xDE6,   0xE50,   0xED0,   0xF20,   0x1040,  0x1090,  0x17E0,  0x1810,  0x1946,  0x19D0,  0x1A80,
    0x1A90,  0x1B50,  0x1BB0,  0x1C40,  0x1C50,  0xA620,  0xA8D0,  0xA900,  0xA9D0,  0xA9F0,  0xAA50,  0xABF0,
    0xFF10,  0x104A0, 0x10D30, 0x11066, 0x110F0, 0x11136, 0x111D0, 0x112F0, 0x11450, 0x114D0, 0x11650, 0x116C0,
    0x11730, 0x118E0, 0x11950, 0x11C50, 0x11D50, 0x11DA0, 0x16A60, 0x16AC0, 0x16B50, 0x1D7CE, 0x1D7D8, 0x1D7E2,
    0x1D7EC, 0x1D7F6, 0x1E140, 0x1E2F0, 0x1E950, 0x1FBF0,
};
// Code points of numeric type Digit (superscripts, circled digits ...), which count as digits
// but have no place in a written number.
constexpr std::array<std::pair<char32_t, char32_t>, 20> DIGIT_RANGES = {{
    {0xB2, 0xB3},       {0xB9, 0xB9},       {0x1369, 0x1371},   {0x19DA, 0x19DA},   {0x2070, 0x2070},
    {0x2074, 0x2079},   {0x2080, 0x2089},   {0x2460, 0x2468},   {0x2474, 0x247C},   {0x2488, 0x2490},
    {0x24EA, 0x24EA},   {0x24F5, 0x24FD},   {0x24FF, 0x24FF},   {0x2776, 0x277E},   {0x2780, 0x2788},
    {0x278A, 0x2792},   {0x10A40, 0x10A43}, {0x10E60, 0x10E68}, {0x11052, 0x1105A}, {0x1F100, 0x1F10A},
}};

// Value 0..9 of a decimal digit code point, or -1.
int decimal_value(char32_t cp) {
    // The table must stay in ascending order. The entry before the first larger zero is the only
    // run that can hold cp: 0x665 finds 0x660 and gives 5, while 0x41 finds 0x30, lies 17 above it
    // and gives -1.
    auto it = std::upper_bound(DECIMAL_ZEROS.begin(), DECIMAL_ZEROS.end(), cp);
    if (it == DECIMAL_ZEROS.begin()) return -1;
    char32_t zero = *(it - 1);
    return cp - zero < 10 ? static_cast<int>(cp - zero) : -1;
}

// Wider than decimal_value: a superscript two counts as a digit here, so it can start a word in
// extract_hrnumbers, yet number_text leaves it as it is and read_whole then refuses the word.
bool is_digit_cp(char32_t cp) {
    if (decimal_value(cp) >= 0) return true;
    return std::any_of(DIGIT_RANGES.begin(), DIGIT_RANGES.end(),
                       [cp](const auto& r) { return cp >= r.first && cp <= r.second; });
}

// Trimmed text with every decimal digit written in ASCII, so numbers in other scripts read too.
std::string number_text(std::string_view s) {
    s = lib::strip(s);
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        CodePoint c = next_cp(s, i);
        // ASCII is copied unchanged, as its digits need no rewriting; only code points from 0x80
        // up are looked up. Bytes that are no decimal digit pass through, so a bad character is
        // still there for the parser to refuse.
        int d = c.cp >= 0x80 ? decimal_value(c.cp) : -1;
        if (d >= 0)
            out += static_cast<char>('0' + d);
        else
            out.append(s.substr(i, c.len));
        i += c.len;
    }
    return out;
}

// ---- exact whole numbers as decimal text -----------------------------------------------------

// Exact decimal text of a whole-valued double (printf writes every digit of it).
std::string whole_text(double w) {
    if (std::isnan(w)) throw ValueError("cannot convert float NaN to integer");
    if (std::isinf(w)) throw ValueError("cannot convert float infinity to integer");
    // Also catches -0.0, which printf would write as "-0".
    if (w == 0) return "0";
    // The largest double has 309 digits before the point, so sign and terminator fit too. The
    // caller must pass a whole value, since "%.0f" would round any other.
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.0f", w);
    return buf;
}

// Digits (no sign, no leading zeros) times a small factor.
std::string mul_digits(const std::string& digits, std::uint32_t factor) {
    // A zero result is returned as one "0"; the loop below would turn "0" into "0" but "15" times
    // 0 into "00".
    if (digits == "0" || factor == 0) return "0";
    // A 32-bit factor has at most 10 digits, so the product is at most 10 digits longer than the
    // input. The text is filled from its end, and k marks the first digit written.
    std::string out(digits.size() + 10, '0');
    std::uint64_t carry = 0;
    size_t k = out.size();
    for (size_t i = digits.size(); i-- > 0;) {
        // Schoolbook multiplication from the last digit: "15" times 60 gives 300, writes 0 and
        // carries 30, then 60 + 30 = 90 writes 0 and carries 9, which the loop below writes, for
        // "900".
        std::uint64_t p = std::uint64_t(digits[i] - '0') * factor + carry;
        out[--k] = static_cast<char>('0' + p % 10);
        carry = p / 10;
    }
    while (carry) {
        out[--k] = static_cast<char>('0' + carry % 10);
        carry /= 10;
    }
    return out.substr(k);
}

// Sum of two digit texts (no sign).
std::string add_digits(const std::string& a, const std::string& b) {
    std::string out;
    out.reserve(std::max(a.size(), b.size()) + 1);
    int carry = 0;
    // Digits are collected last place first and reversed at the end. The carry keeps the loop
    // going past both texts: "95" and "7" collect 2, 0, 1 and become "102". A minus sign would be
    // taken for a digit, so both texts must be unsigned.
    for (size_t i = 0; i < a.size() || i < b.size() || carry; ++i) {
        int s = carry;
        if (i < a.size()) s += a[a.size() - 1 - i] - '0';
        if (i < b.size()) s += b[b.size() - 1 - i] - '0';
        out += static_cast<char>('0' + s % 10);
        carry = s / 10;
    }
    std::reverse(out.begin(), out.end());
    return out;
}

// A whole number of any size: optional sign and decimal digits, white space around it.
struct Whole {
    // Not set for zero: read_whole turns "-0" into a plain "0".
    bool negative;
    std::string digits;  // no leading zeros
};

// Gives nullopt for empty text, a lone sign, a fraction such as "1.5" or any other character;
// "-007" gives negative with digits "7".
std::optional<Whole> read_whole(std::string_view s) {
    std::string t = number_text(s);
    std::string_view body = t;
    bool negative = false;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
        negative = body[0] == '-';
        body.remove_prefix(1);
    }
    // The test for empty text is needed, because all_of is true for an empty range.
    if (body.empty() || !std::all_of(body.begin(), body.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    size_t nz = body.find_first_not_of('0');
    // Text made only of zeros has no first nonzero digit and must still keep one "0".
    std::string digits = nz == std::string_view::npos ? "0" : std::string(body.substr(nz));
    return Whole{negative && digits != "0", digits};
}

// ---- the % template ------------------------------------------------------------------------

struct Directive {
    // The flags "-", "+", blank, "#" and "0", in that order.
    bool ljust = false, sign = false, blank = false, alt = false, zero = false;
    // -1 means not given, which differs from 0: a precision of 0 cuts text to nothing and drops
    // the decimals of a float.
    long width = -1, prec = -1;
    char32_t conv = 0;
};

// Pads and signs a converted field as printf-style formatting of the system does.
std::string place(const Directive& d, std::string str, bool numeric) {
    // Width and precision count code points, not bytes, so text outside ASCII lines up by
    // characters.
    long len = static_cast<long>(cp_count(str));
    long width = d.width;
    char fill = numeric && d.zero ? '0' : ' ';
    // Shortcut for a field that needs no padding, cut or added sign; the text is already complete
    // then.
    if ((width == -1 || width <= len) && (d.prec == -1 || d.prec >= len) && !d.sign && !d.blank) return str;
    bool text_conv = d.conv == 's' || d.conv == 'r' || d.conv == 'a';
    // Precision cuts text only. For numbers, format_float or format_whole has applied it already,
    // and "%c" ignores it.
    if (text_conv && d.prec >= 0 && len > d.prec) len = d.prec;

    size_t pindex = 0;
    char signchar = 0;
    bool has_sign = numeric;
    if (has_sign) {
        if (str[0] == '-' || str[0] == '+') {
            signchar = str[0];
            // From here len counts the text without its sign, and pindex skips the sign so that it
            // is not written twice.
            --len;
            ++pindex;
        } else if (d.sign) {
            signchar = '+';
        } else if (d.blank) {
            signchar = ' ';
        } else {
            has_sign = false;
        }
    }
    if (width < len) width = len;

    std::string out;
    if (has_sign) {
        // With zero fill the sign goes before the padding, with blank fill after it (further
        // down). "%(value)+06d" of 42 writes "+", loses one column to it, adds three zeros and
        // ends as "+00042".
        if (fill != ' ') out += signchar;
        if (width > len) --width;
    }
    bool prefix = d.alt && (d.conv == 'x' || d.conv == 'X' || d.conv == 'o');
    // The two characters of "0x", "0X" or "0o" were put there by format_whole under the same
    // condition. Zero padding must come between them and the digits: "%(value)#08x" of 255 gives
    // "0x0000ff".
    if (prefix) {
        if (fill != ' ') {
            out += str.substr(pindex, 2);
            pindex += 2;
        }
        width = std::max(0L, width - 2);
        len -= 2;
    }
    if (width > len && !d.ljust) {
        out.append(static_cast<size_t>(width - len), fill);
        // Marks the padding as done, so that the blanks for left-justified fields at the end are
        // not added as well.
        width = len;
    }
    if (fill == ' ') {
        if (has_sign) out += signchar;
        if (prefix) {
            out += str.substr(pindex, 2);
            pindex += 2;
        }
    }
    std::string_view rest = std::string_view(str).substr(pindex);
    out.append(rest.substr(0, cp_prefix(rest, static_cast<size_t>(len))));
    // Left-justified fields are filled with blanks even when the "0" flag is set, since zeros
    // after a number would change its value.
    if (width > len) out.append(static_cast<size_t>(width - len), ' ');
    return out;
}

std::string format_float(const Directive& d, double x) {
    bool upper = d.conv == 'E' || d.conv == 'F' || d.conv == 'G';
    // Infinity and NaN skip the precision, and NaN carries no sign; place still pads the word.
    if (std::isnan(x)) return upper ? "NAN" : "nan";
    if (std::isinf(x)) return std::string(x < 0 ? "-" : "") + (upper ? "INF" : "inf");
    // Builds a format such as "%#.*f", at most six characters with its terminator. The conversion
    // is one of the ASCII letters fill_template let through.
    char spec[8] = "%";
    size_t k = 1;
    if (d.alt) spec[k++] = '#';
    spec[k++] = '.';
    spec[k++] = '*';
    spec[k++] = static_cast<char>(d.conv);
    spec[k] = 0;
    int prec = d.prec < 0 ? 6 : static_cast<int>(d.prec);
    // The first call only measures, as a large value with "%f" can run to hundreds of digits. The
    // second writes its terminator onto the string's own.
    int n = std::snprintf(nullptr, 0, spec, prec, x);
    std::string out(static_cast<size_t>(n), '\0');
    std::snprintf(out.data(), out.size() + 1, spec, prec, x);
    return out;
}

// Sign, optional base prefix, digits padded with zeros to the precision.
std::string format_whole(const Directive& d, bool negative, std::string digits) {
    // The order sign, prefix, digits is what place relies on when it takes the parts off the front
    // again. A precision of 5 turns -42 into "-00042".
    std::string out = negative ? "-" : "";
    if (d.alt && d.conv == 'x') out += "0x";
    if (d.alt && d.conv == 'X') out += "0X";
    if (d.alt && d.conv == 'o') out += "0o";
    if (d.prec > static_cast<long>(digits.size())) out.append(static_cast<size_t>(d.prec) - digits.size(), '0');
    return out + digits;
}

std::string conv_name(char32_t conv) {
    std::string s = "%";
    append_utf8(s, conv);
    return s;
}

// Formats the number field (bool, whole or decimal) by one directive.
std::string convert_value(const Directive& d, const Value& v) {
    bool whole = v.is_bool() || v.is_int();
    // A bool counts as 0 or 1. For a decimal, i stays 0 and must not be used; the branches check
    // `whole` first.
    std::int64_t i = whole ? (v.is_bool() ? std::int64_t(v.as_bool()) : v.as_int()) : 0;
    switch (d.conv) {
    case 's':
    case 'r':
    case 'a':
        return place(d, lib::str(v), false);
    case 'c': {
        if (!whole) throw TypeError("%c requires int or char");
        if (i < 0 || i > 0x10FFFF) throw ValueError("%c arg not in range(0x110000)");
        std::string s;
        append_utf8(s, static_cast<char32_t>(i));
        return place(d, s, false);
    }
    case 'd':
    case 'i':
    case 'u': {
        if (whole) {
            // Negating in unsigned arithmetic gives the right magnitude even for the smallest
            // 64-bit number, whose negation does not fit the signed type.
            std::uint64_t mag = i < 0 ? 0 - static_cast<std::uint64_t>(i) : static_cast<std::uint64_t>(i);
            return place(d, format_whole(d, i < 0, std::to_string(mag)), true);
        }
        double x = v.as_float();
        // Decimals are cut toward zero: -3.7 becomes "-3", and -0.5 becomes "0" without a sign.
        // NaN and infinity make whole_text throw.
        std::string t = whole_text(std::trunc(x));
        bool neg = t[0] == '-';
        return place(d, format_whole(d, neg, neg ? t.substr(1) : t), true);
    }
    case 'o':
    case 'x':
    case 'X': {
        if (!whole) throw TypeError(conv_name(d.conv) + " format: an integer is required, not float");
        std::uint64_t mag = i < 0 ? 0 - static_cast<std::uint64_t>(i) : static_cast<std::uint64_t>(i);
        // Enough for 64 bits in octal, which take at most 22 digits.
        char buf[32];
        auto r = std::to_chars(buf, buf + sizeof buf, mag, d.conv == 'o' ? 8 : 16);
        std::string digits(buf, r.ptr);
        if (d.conv == 'X')
            for (auto& c : digits) c = static_cast<char>(c >= 'a' && c <= 'f' ? c - 32 : c);
        return place(d, format_whole(d, i < 0, digits), true);
    }
    default:  // e E f F g G
        return place(d, format_float(d, whole ? static_cast<double>(i) : v.as_float()), true);
    }
}

// Formats the unit symbol by one directive: only the text conversions fit it.
std::string convert_symbol(const Directive& d, std::string_view symbol) {
    switch (d.conv) {
    case 's':
        return place(d, std::string(symbol), false);
    case 'r':
    case 'a':
        return place(d, lib::repr_text(symbol), false);
    case 'c':
        // The symbol must be exactly one code point: "B" passes, "KiB" is refused.
        if (symbol.empty() || next_cp(symbol, 0).len != symbol.size()) throw TypeError("%c requires int or char");
        return place(d, std::string(symbol), false);
    case 'd':
    case 'i':
    case 'u':
        throw TypeError(conv_name(d.conv) + " format: a real number is required, not str");
    case 'o':
    case 'x':
    case 'X':
        throw TypeError(conv_name(d.conv) + " format: an integer is required, not str");
    default:
        throw TypeError("must be real number, not str");
    }
}

// Reads a width or precision; the template is code, but a huge number must not wrap.
long read_count(std::string_view fmt, size_t& i, const char* what) {
    long n = 0;
    while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
        // Checked before multiplying, so n never exceeds INT_MAX and format_float can narrow the
        // precision to int. With a 32-bit int, 214748364 may still take a 7 but not an 8.
        if (n > (INT_MAX - (fmt[i] - '0')) / 10) throw ValueError(std::string(what) + " too big");
        n = n * 10 + (fmt[i] - '0');
        ++i;
    }
    // Without any digit the count is 0, so "%.f" style directives get precision 0 rather than the
    // default of 6.
    return n;
}

// Copies plain text and replaces directives read in printf order: key, flags, width, precision,
// length letter, conversion. With 1.5 and "KiB", "%(value).1f %(symbol)s" gives "1.5 KiB". A
// malformed template throws instead of giving partial output.
std::string fill_template(std::string_view fmt, const Value& value, std::string_view symbol) {
    std::string out;
    size_t i = 0;
    auto incomplete = [] { return ValueError("incomplete format"); };
    while (i < fmt.size()) {
        size_t pct = fmt.find('%', i);
        if (pct == std::string_view::npos) {
            out.append(fmt.substr(i));
            break;
        }
        out.append(fmt.substr(i, pct - i));
        i = pct + 1;
        if (i >= fmt.size()) throw incomplete();
        if (fmt[i] == '%') {
            out += '%';
            ++i;
            continue;
        }
        if (fmt[i] != '(') throw ValueError("format directive without a field name");
        size_t key_start = ++i;
        // Parentheses inside a key are counted, so the key ends at the matching one. The loop
        // stops one past it, hence the -1 in the length of the key.
        int depth = 1;
        while (i < fmt.size() && depth > 0) {
            if (fmt[i] == '(') ++depth;
            if (fmt[i] == ')') --depth;
            ++i;
        }
        if (depth > 0) throw ValueError("incomplete format key");
        std::string_view key = fmt.substr(key_start, i - 1 - key_start);
        bool is_value = key == "value";
        if (!is_value && key != "symbol") throw KeyError(lib::repr_text(key));

        Directive d;
        // Flags may come in any order and repeat. A leading 0 is taken here as a flag, so "08.2f"
        // means zero fill, width 8 and precision 2.
        for (; i < fmt.size(); ++i) {
            char c = fmt[i];
            if (c == '-')
                d.ljust = true;
            else if (c == '+')
                d.sign = true;
            else if (c == ' ')
                d.blank = true;
            else if (c == '#')
                d.alt = true;
            else if (c == '0')
                d.zero = true;
            else
                break;
        }
        if (i < fmt.size() && fmt[i] == '*') throw TypeError("* wants int");
        if (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') d.width = read_count(fmt, i, "width");
        if (i < fmt.size() && fmt[i] == '.') {
            ++i;
            if (i < fmt.size() && fmt[i] == '*') throw TypeError("* wants int");
            d.prec = read_count(fmt, i, "precision");
        }
        // One length letter is accepted and has no effect.
        if (i < fmt.size() && (fmt[i] == 'h' || fmt[i] == 'l' || fmt[i] == 'L')) ++i;
        if (i >= fmt.size()) throw incomplete();
        CodePoint c = next_cp(fmt, i);
        d.conv = c.cp;
        static constexpr std::string_view known = "sracdiuoxXeEfFgG";
        // The range test must come first: narrowed to a char, a code point such as 0x173 could
        // pass for 's'.
        if (c.cp >= 0x80 || known.find(static_cast<char>(c.cp)) == std::string_view::npos) {
            char msg[96];
            std::string ch;
            append_utf8(ch, c.cp);
            // The index is counted in code points up to the conversion, so i must not have moved
            // past it yet.
            std::snprintf(msg, sizeof msg, "' (0x%x) at index %zu", static_cast<unsigned>(c.cp),
                          cp_count(fmt.substr(0, i)));
            throw ValueError("unsupported format character '" + ch + msg);
        }
        i += c.len;
        out += is_value ? convert_value(d, value) : convert_symbol(d, symbol);
    }
    return out;
}

// ---- units ---------------------------------------------------------------------------------

using u128 = unsigned __int128;

struct Unit {
    // Put in for %(symbol) in the template.
    const char* symbol;
    u128 factor;    // exact, for the choice of the unit
    double scale;   // the factor as a double, for the division
};

// Needs 128 bits: 2^80 and 10^24 are both beyond a 64-bit integer.
constexpr u128 pow_u128(u128 base, int n) {
    u128 r = 1;
    while (n-- > 0) r *= base;
    return r;
}

// Largest first, because scale_to_unit stops at the first unit the value reaches.
constexpr std::array<Unit, 8> SIZE_UNITS = {{
    {"YiB", pow_u128(2, 80), 0x1p80},
    {"ZiB", pow_u128(2, 70), 0x1p70},
    {"EiB", pow_u128(2, 60), 0x1p60},
    {"PiB", pow_u128(2, 50), 0x1p50},
    {"TiB", pow_u128(2, 40), 0x1p40},
    {"GiB", pow_u128(2, 30), 0x1p30},
    {"MiB", pow_u128(2, 20), 0x1p20},
    {"KiB", pow_u128(2, 10), 0x1p10},
}};

// Steps of 1000 where the sizes use 1024, and the same order from largest to smallest.
constexpr std::array<Unit, 8> RATE_UNITS = {{
    {"Ybps", pow_u128(10, 24), 1e24},
    {"Zbps", pow_u128(10, 21), 1e21},
    {"Ebps", pow_u128(10, 18), 1e18},
    {"Pbps", pow_u128(10, 15), 1e15},
    {"Tbps", pow_u128(10, 12), 1e12},
    {"Gbps", pow_u128(10, 9), 1e9},
    {"Mbps", pow_u128(10, 6), 1e6},
    {"Kbps", pow_u128(10, 3), 1e3},
}};

// Returns its argument, so the check can stand inside an expression, as in bits2human.
const Value& require_number(const Value& n) {
    if (!n.is_number())
        throw TypeError(std::string("'>=' not supported between instances of '") + n.kind_name() + "' and 'int'");
    return n;
}

// n >= factor without rounding either side: 10^24 is no double, and a 64-bit whole number may
// not be one either.
bool at_least(const Value& n, u128 factor) {
    if (n.is_float()) {
        // No double lies between the factor and its nearest double.
        double x = n.as_float(), near = static_cast<double>(factor);
        // If the nearest double is below the factor, as for 10^24, a value equal to that double
        // has not reached the factor and must be strictly greater. NaN fails both comparisons and
        // so ends in the base unit.
        return static_cast<u128>(near) < factor ? x > near : x >= near;
    }
    std::int64_t i = n.is_bool() ? std::int64_t(n.as_bool()) : n.as_int();
    // The sign is tested first, as a negative number cast to unsigned would look huge. Negative
    // values therefore reach no unit and are shown in the base one.
    return i >= 0 && static_cast<u128>(i) >= factor;
}

std::string scale_to_unit(const Value& n, const std::array<Unit, 8>& units, const char* base_symbol,
                          std::string_view fmt) {
    require_number(n);
    for (const Unit& u : units)
        if (at_least(n, u.factor)) return fill_template(fmt, n.as_float() / u.scale, u.symbol);
    // Below the smallest unit the value goes on undivided, so a whole number stays whole: 512 is
    // not turned into a decimal, whereas 1536 bytes become 1.5 with "KiB".
    return fill_template(fmt, n, base_symbol);
}

std::optional<double> to_double(const Value& n) {
    // Text that does not read as a number, like a value of another kind, gives nullopt and not an
    // error; number2human hands such a value back unchanged.
    if (n.is_number()) return n.as_float();
    if (n.is_text()) return lib::try_parse_float(number_text(n.as_text()));
    return std::nullopt;
}

// ---- durations -----------------------------------------------------------------------------

struct DurationUnit {
    const char* symbol;
    // Plural; seconds2human drops the last letter for a count of one.
    const char* name;
    // Length in seconds. A month is 30 days and a year 365.
    double factor;
};

// Must run from largest to smallest, since seconds2human passes what one unit leaves over to the
// next. From seconds up, the factors match those of duration_factor.
constexpr std::array<DurationUnit, 11> DURATION_UNITS = {{
    {"Y", "years", 31536000},
    {"M", "months", 2592000},
    {"W", "weeks", 604800},
    {"D", "days", 86400},
    {"h", "hours", 3600},
    {"m", "minutes", 60},
    {"s", "seconds", 1},
    {"ms", "millisecs", 0.001},
    {"us", "microsecs", 0.000001},
    {"ns", "nanosecs", 0.000000001},
    {"ps", "picosecs", 0.000000000001},
}};

// Floor quotient that agrees with the floating-point remainder, so that the remainder left
// after each unit stays consistent with it.
double floor_quotient(double a, double f) {
    double r = std::fmod(a, f);
    double q = (a - r) / f;
    // fmod takes the sign of a, so a negative remainder means the quotient was cut toward zero and
    // is one too high for a floor: -90 by 60 leaves -30 and gives -1, corrected to -2 with 30 left
    // over.
    if (r < 0) q -= 1;
    double w = std::floor(q);
    // The division may land just under a whole number, and floor would then lose a full unit; a
    // gap above one half is rounded up instead.
    return q - w > 0.5 ? w + 1 : w;
}

// Case matters: 'm' is minutes and 'M' months. Units below a second have no entry.
std::optional<std::uint32_t> duration_factor(char unit) {
    switch (unit) {
    case 's': return 1;
    case 'm': return 60;
    case 'h': return 3600;
    case 'D': return 86400;
    case 'W': return 604800;
    case 'M': return 2592000;
    case 'Y': return 31536000;
    default: return std::nullopt;
    }
}

// Splits at colons and converts what is left of a bound without "-", "~" and "@", then puts the
// result back in its place: for seconds, "@1h:2h" becomes "@3600:7200".
template <class Convert>
std::string convert_range(std::string_view s, Convert convert) {
    std::string joined;
    bool first = true;
    size_t start = 0;
    while (true) {
        size_t colon = s.find(':', start);
        std::string_view bound = s.substr(start, colon == std::string_view::npos ? s.npos : colon - start);
        if (!bound.empty()) {
            std::string size(bound);
            std::erase_if(size, [](char c) { return c == '-' || c == '~' || c == '@'; });
            // A bound made only of markers, such as "~", has nothing to convert and is kept as it
            // is.
            std::string rewritten = size.empty() ? std::string(bound) : lib::replace_all(bound, size, convert(size));
            if (!first) joined += ':';
            joined += rewritten;
            first = false;
        }
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    // Empty bounds were dropped in the loop, so an open end loses its colon there and gets it back
    // here: ":5m" was joined as "300" and returns ":300". A lone ":" takes this first branch and
    // stays ":".
    if (s.starts_with(':')) return ":" + joined;
    if (s.ends_with(':')) return joined + ":";
    return joined;
}

}  // namespace

// ---- formatting ----------------------------------------------------------------------------

std::string bytes2human(const Value& n, std::string_view _format) {
    return scale_to_unit(n, SIZE_UNITS, "B", _format);
}

std::string bits2human(const Value& n, std::string_view _format) {
    // The division makes the value a decimal even when it is small, so 80 bits reach the template
    // as 10.0 bytes.
    return bytes2human(require_number(n).as_float() / 8, _format);
}

std::string bps2human(const Value& n, std::string_view _format) {
    return scale_to_unit(n, RATE_UNITS, "bps", _format);
}

Value number2human(const Value& n) {
    static constexpr std::array<const char*, 9> suffixes = {"", "K", "M", "G", "T", "P", "E", "Z", "Y"};
    static constexpr std::array<double, 9> powers = {1, 1e3, 1e6, 1e9, 1e12, 1e15, 1e18, 1e21, 1e24};
    std::optional<double> d = to_double(n);
    if (!d) return n;
    if (std::isnan(*d)) throw ValueError("cannot convert float NaN to integer");
    if (std::isinf(*d)) throw ValueError("cannot convert float infinity to integer");
    int index = 0;
    // A third of the decimal exponent picks the suffix: 1234567 gives 2, hence "1.2M". The clamp
    // keeps fractions at no suffix and huge values at "Y". Zero is left out because its logarithm
    // is minus infinity, which has no int value.
    if (*d != 0) index = std::clamp(static_cast<int>(std::floor(std::log10(std::fabs(*d)) / 3)), 0, 8);
    char buf[400];
    // Rounding comes after the choice of suffix, so 999999 reads "1000.0K" and not "1.0M".
    std::snprintf(buf, sizeof buf, "%.1f%s", *d / powers[index], suffixes[index]);
    return std::string(buf);
}

// 3725 gives "1h 2m 5s", or "1h 2m" with keep_short, which stops after two units that are not
// zero. Zero gives an empty string. As quotients are floored, a negative duration starts with a
// negative year and counts up from there: -90 begins "-1Y 12M".
std::string seconds2human(const Value& seconds, bool keep_short, bool full_name) {
    double remainder;
    if (seconds.is_text()) {
        std::optional<double> d = lib::try_parse_float(number_text(seconds.as_text()));
        if (!d) throw ValueError("could not convert string to float: " + lib::repr_text(seconds.as_text()));
        remainder = *d;
    } else if (seconds.is_number()) {
        remainder = seconds.as_float();
    } else {
        throw TypeError(std::string("float() argument must be a string or a real number, not '") +
                        seconds.kind_name() + "'");
    }
    std::string out;
    int parts = 0;
    for (const DurationUnit& u : DURATION_UNITS) {
        double q = floor_quotient(remainder, u.factor);
        // NaN is not equal to zero, so it goes on to whole_text, which throws; infinity ends the
        // same way, because its remainder is NaN.
        if (q == 0) continue;
        remainder = remainder - q * u.factor;
        if (keep_short && parts == 2) continue;  // the remainder still runs through every unit
        std::string name = full_name ? u.name : u.symbol;
        if (full_name && q == 1) name.pop_back();
        if (parts++) out += ' ';
        out += whole_text(q) + name;
    }
    return out;
}

// ---- parsing -------------------------------------------------------------------------------

std::vector<std::string> extract_hrnumbers(std::string_view s, const std::vector<std::string>& boundaries) {
    // A word runs from a digit to the next boundary character, which it includes. With "h" and
    // "m", "1h 30m" gives "1h" and "30m". Another character in between drops what was begun, so
    // "1.5h" gives only "5h", and digits with no boundary after them are lost.
    std::vector<std::string> words;
    constexpr size_t no_start = std::string_view::npos;
    size_t start = no_start;
    for (size_t i = 0; i < s.size();) {
        CodePoint c = next_cp(s, i);
        std::string_view ch = s.substr(i, c.len);
        bool digit = is_digit_cp(c.cp);
        if (digit && start == no_start) {
            // Set only by the first digit; later digits leave the start alone.
            start = i;
        } else if (start != no_start && std::find(boundaries.begin(), boundaries.end(), ch) != boundaries.end()) {
            words.emplace_back(s.substr(start, i + c.len - start));
            start = no_start;
        } else if (!digit) {
            start = no_start;
        }
        i += c.len;
    }
    return words;
}

std::string human2bytes(std::string_view string, bool binary) {
    struct Suffix {
        const char* search;
        const char* also_removed;  // removed before `search`
        // Exponent of 1024 or 1000.
        int power;
        // Set for the "kib" family, which ignores the `binary` argument.
        bool always_binary;
    };
    // The first suffix found anywhere in the text decides, so order matters: "kib" must come
    // before "k", which it contains, and "b" last, as it occurs in the others.
    static constexpr std::array<Suffix, 17> suffixes = {{
        {"kib", nullptr, 1, true}, {"mib", nullptr, 2, true}, {"gib", nullptr, 3, true},
        {"tib", nullptr, 4, true}, {"pib", nullptr, 5, true}, {"eib", nullptr, 6, true},
        {"zib", nullptr, 7, true}, {"yib", nullptr, 8, true}, {"k", "kb", 1, false},
        {"m", "mb", 2, false},     {"g", "gb", 3, false},     {"t", "tb", 4, false},
        {"p", "pb", 5, false},     {"e", "eb", 6, false},     {"z", "zb", 7, false},
        {"y", "yb", 8, false},     {"b", nullptr, 0, false},
    }};
    static constexpr std::array<double, 9> decimal_powers = {1, 1e3, 1e6, 1e9, 1e12, 1e15, 1e18, 1e21, 1e24};

    std::string text = lib::lower(string);
    for (const Suffix& suf : suffixes) {
        if (text.find(suf.search) == std::string::npos) continue;
        // "kb" goes before "k", or a "b" would be left behind and spoil the number. "1.5 KB"
        // becomes 1.5 and gives "1500", or "1536" when `binary` is set.
        if (suf.also_removed) text = lib::replace_all(text, suf.also_removed, "");
        text = lib::replace_all(text, suf.search, "");
        std::optional<double> number = lib::try_parse_float(number_text(text));
        if (!number) return "0";
        double factor = suf.always_binary || binary ? std::ldexp(1.0, 10 * suf.power) : decimal_powers[suf.power];
        double bytes = std::trunc(*number * factor);
        // whole_text throws on infinity, so a product beyond the range of a double is answered
        // with "0", like unreadable text.
        return std::isfinite(bytes) ? whole_text(bytes) : "0";
    }
    // Text without any suffix ends here, so a bare number also gives "0".
    return "0";
}

std::string human2seconds(std::string_view string) {
    if (string.empty()) throw IndexError("string index out of range");
    // The unit is the last code point; every unit is ASCII, so a last byte of another code
    // point never matches one.
    char unit = string.back();
    std::optional<std::uint32_t> factor = duration_factor(unit);
    if (!factor) return "0";
    std::string rest(string);
    // Removes the unit wherever it occurs, not just at the end. Blanks left before it are trimmed
    // when the number is read.
    std::erase(rest, unit);
    std::optional<Whole> number = read_whole(rest);
    if (!number) return "0";
    std::string digits = mul_digits(number->digits, *factor);
    // "5m" gives "300" and "-2h" gives "-7200"; a fraction such as "1.5h" was refused by
    // read_whole and gave "0".
    return number->negative && digits != "0" ? "-" + digits : digits;
}

std::string humanduration2seconds(std::string_view string) {
    std::string total = "0";
    // Words begin with a digit, so no sign reaches add_digits. The words "1h" and "30m" add up to
    // "5400", and text without any word leaves "0".
    for (const std::string& word : extract_hrnumbers(string)) total = add_digits(total, human2seconds(word));
    return total;
}

std::string humanrange2bytes(std::string_view string) {
    // Sizes in ranges are read with steps of 1024, so "@1K:2K" becomes "@1024:2048".
    return convert_range(string, [](const std::string& size) { return human2bytes(size, true); });
}

std::string humanrange2seconds(std::string_view string) {
    // A bound may hold several units in a row, since its words are summed before the result is put
    // back.
    return convert_range(string, [](const std::string& size) { return humanduration2seconds(size); });
}

}  // namespace lib::human
