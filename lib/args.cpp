#include "lib/args.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cmath>
#include <memory>

#include "lib/error.hpp"

namespace lib::args {


namespace {

// Untrimmed: " none" is a value, not none.
bool is_none_word(const Value& arg) {
    return arg.is_none() || lib::lower(str(arg)) == "none";
}

[[noreturn]] void no_number(const Value& arg, const char* kind) {
    throw TypeError(std::string(kind) + "() argument must be a string or a real number, not '" + arg.kind_name() + "'");
}

struct CodeFree {
    void operator()(pcre2_code* c) const { pcre2_code_free(c); }
};
struct MatchFree {
    void operator()(pcre2_match_data* m) const { pcre2_match_data_free(m); }
};

// Compiled on first use, never at start-up.
const pcre2_code* threshold_pattern() {
    static const std::unique_ptr<pcre2_code, CodeFree> code = [] {
        static const char pattern[] = R"((?P<number>\d*\.?\d*)(?P<unit>%|K|M|G|T|P)?(?P<method>USED|FREE)?)";
        int err = 0;
        PCRE2_SIZE off = 0;
        pcre2_code* c = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED,
                                      PCRE2_CASELESS | PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &err, &off,
                                      nullptr);
        if (!c) throw Error("threshold pattern does not compile");
        return std::unique_ptr<pcre2_code, CodeFree>(c);
    }();
    return code.get();
}

}  // namespace

std::optional<double> float_or_none(const Value& arg) {
    if (is_none_word(arg)) return std::nullopt;
    if (arg.is_number()) return arg.as_float();
    if (!arg.is_text()) no_number(arg, "float");
    return parse_float(arg.as_text());
}

std::optional<std::int64_t> int_or_none(const Value& arg) {
    if (is_none_word(arg)) return std::nullopt;
    if (arg.is_int() || arg.is_bool()) return arg.as_int();
    if (arg.is_float()) return to_whole(arg.as_float());
    if (!arg.is_text()) no_number(arg, "int");
    return parse_int(arg.as_text());
}

std::optional<std::string> str_or_none(const Value& arg) {
    if (is_none_word(arg)) return std::nullopt;
    return str(arg);
}

std::optional<std::string> range_or_none(const Value& arg) { return str_or_none(arg); }

NumberUnitMethod number_unit_method(std::string_view arg, std::string_view unit, std::string_view method) {
    const pcre2_code* code = threshold_pattern();
    std::unique_ptr<pcre2_match_data, MatchFree> md(pcre2_match_data_create_from_pattern(code, nullptr));
    int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(arg.data()), arg.size(), 0, 0, md.get(), nullptr);
    auto group = [&](const char* name) -> std::optional<std::string_view> {
        PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
        int n = pcre2_substring_number_from_name(code, reinterpret_cast<PCRE2_SPTR>(name));
        if (rc <= n || ov[2 * n] == PCRE2_UNSET) return std::nullopt;
        return arg.substr(ov[2 * n], ov[2 * n + 1] - ov[2 * n]);
    };
    // the pattern matches the empty text, so it always matches at the start
    std::string_view number = rc > 0 ? group("number").value_or("") : "";
    if (number.empty()) return {std::string(arg), lib::upper(unit), lib::upper(method)};
    return {std::string(strip(number)), lib::upper(group("unit").value_or(unit)),
            lib::upper(group("method").value_or(method))};
}

std::string help(std::string_view param) {
    if (param == "--match")
        return "Uses Python regular expressions without any external flags like `re.IGNORECASE`: to match "
               "without regard to letter case, write that into the pattern. The regular expression is applied to "
               "each line of the output. Examples: `(?i)example` matches \"example\" in any letter case. "
               "`^(?!.*example).*$` matches any line except one that contains \"example\" (negative lookahead). "
               "`(?: ... )*` is a non-capturing group that matches what its inside allows, zero or more times.";
    throw KeyError(repr_text(param));
}

}  // namespace lib::args
