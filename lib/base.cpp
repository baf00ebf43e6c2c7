#include "lib/base.hpp"

#include <cxxabi.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <typeinfo>

#include "lib/secret.hpp"

namespace lib::base {

namespace {

std::string* capture = nullptr;

// Peer texts (names, reason phrases, error messages) reach the output; terminal and log
// control characters among them must not. Tab and line feed pass, CR LF becomes LF, every other
// C0 byte, DEL and every C1 character (UTF-8 C2 80 to C2 9F, which character references put into
// a feed) becomes U+FFFD. Carried bytes, such as a lone 0x9B, pass unchanged: they are no
// character a terminal reads as one.
constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// 1: never written as it is; 2: the lead byte of a C1 character when a byte 80 to 9F follows.
constexpr std::array<unsigned char, 256> UNSAFE = [] {
    std::array<unsigned char, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = c != '\t' && c != '\n';
    t[0x7F] = 1;
    t[0xC2] = 2;
    return t;
}();

bool c1_tail(unsigned char c) {
    return c >= 0x80 && c <= 0x9F;
}

// The last byte of a write whose meaning depends on the next write: a CR (a line end may come
// in two pieces) or a C2 (a C1 character may, too).
struct Held {
    char byte = 0;
};
Held out_held, err_held;

// What a held byte becomes when nothing follows it.
std::string_view unfollowed(const Held& held) {
    return held.byte == '\r' ? REPLACEMENT : std::string_view(&held.byte, held.byte ? 1 : 0);
}

void put_out(std::string_view text) {
    if (capture) capture->append(text);
    else std::fwrite(text.data(), 1, text.size(), stdout);
}

struct EndOfRun {
    ~EndOfRun() {
        if (!capture) put_out(unfollowed(out_held));
        std::string_view rest = unfollowed(err_held);
        std::fwrite(rest.data(), 1, rest.size(), stderr);
    }
} end_of_run;

bool needs_care(std::string_view text, size_t i) {
    const unsigned char flag = UNSAFE[static_cast<unsigned char>(text[i])];
    return flag == 1 || (flag == 2 && (i + 1 == text.size() || c1_tail(static_cast<unsigned char>(text[i + 1]))));
}

// The text as the sink writes it: `text` itself when nothing needs replacing (the usual case,
// one scan), else the cleaned copy built in `buffer`.
std::string_view sanitized(std::string_view text, Held& held, std::string& buffer) {
    if (text.empty()) return text;
    size_t first = 0;
    while (first < text.size() && !needs_care(text, first)) ++first;
    if (first == text.size() && !held.byte) return text;
    buffer.reserve(text.size() + 8);
    size_t start = 0;
    if (held.byte == '\r') {
        if (text[0] != '\n') buffer += REPLACEMENT;
    } else if (held.byte) {
        if (c1_tail(static_cast<unsigned char>(text[0]))) {
            buffer += REPLACEMENT;
            start = 1;
        } else {
            buffer += held.byte;
        }
    }
    held.byte = 0;
    first = std::max(first, start);
    buffer.append(text, start, first - start);
    for (size_t i = first; i < text.size(); ++i) {
        const char c = text[i];
        if (!needs_care(text, i)) {
            buffer += c;
        } else if (i + 1 == text.size() && (c == '\r' || c == '\xC2')) {
            held.byte = c;
        } else if (c == '\r' && text[i + 1] == '\n') {
            // the LF that follows is written on its own
        } else {
            buffer += REPLACEMENT;
            if (c == '\xC2') ++i;
        }
    }
    return buffer;
}

// Secrets are masked before the text is cleaned, so that one holding a control byte is still
// found; mask takes CR LF for the line feed of a secret, as cleaning makes it one.
std::string cleaned(std::string_view text, Held& held) {
    std::string masked = secret::mask(text);
    std::string buffer;
    std::string_view clean = sanitized(masked, held, buffer);
    if (clean.data() != buffer.data()) return masked;
    return buffer;
}

// A report's one "|" is the one before its performance data; a "|" in a message (a reason
// phrase a server chose, say) would start performance data of the peer's making.
std::string without_pipes(std::string_view msg) {
    return replace_all(msg, "|", "!");
}

std::string demangle(const char* name) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    return status == 0 && out ? std::string(out.get()) : std::string(name);
}

double read_float(const Value& v) {
    if (v.is_number()) return v.as_float();
    if (v.is_text()) return parse_float(v.as_text());
    throw TypeError(std::string("float() argument must be a string or a real number, not '") + v.kind_name() + "'");
}

Value parse_atom(const std::string& atom, Value dflt) {
    if (atom.empty()) return dflt;
    if (atom.find('.') != std::string::npos) return parse_float(atom);
    return parse_int(atom);
}

struct Range {
    Value start, end;
    bool invert;
};

Result<Range> parse_range(const Value& spec) {
    std::string text = str(spec);
    bool invert = false;
    if (!text.empty() && text[0] == '@') {
        invert = true;
        text.erase(0, 1);
    }
    std::string start_text, end_text = text;
    if (auto colon = text.find(':'); colon != std::string::npos) {
        if (text.find(':', colon + 1) != std::string::npos) return fail("Not using range definition correctly");
        start_text = text.substr(0, colon);
        end_text = text.substr(colon + 1);
    }
    Value start = start_text == "~" ? Value(-HUGE_VAL) : parse_atom(start_text, 0);
    Value end = parse_atom(end_text, HUGE_VAL);
    if (compare_numbers(end, start) < 0) return fail("Start " + str(start) + " must not be greater than end " + str(end));
    return Range{start, end, invert};
}

// Whole number of a value, as the int() of the dynamic language: numbers drop their fraction,
// text must spell one. Empty when it does not read; raises for kinds that are no number or text.
std::optional<std::int64_t> read_whole(const Value& v) {
    if (v.is_int() || v.is_bool()) return v.as_int();
    if (v.is_float()) return whole_of(v.as_float());
    if (v.is_text()) return try_parse_int(v.as_text());
    throw TypeError(std::string("int() argument must be a string or a real number, not '") + v.kind_name() + "'");
}

std::optional<double> read_decimal(const Value& v) {
    if (v.is_number()) return v.as_float();
    if (v.is_text()) return try_parse_float(v.as_text());
    throw TypeError(std::string("float() argument must be a string or a real number, not '") + v.kind_name() + "'");
}

Value add_numbers(const Value& a, const Value& b) {
    if (a.is_float() || b.is_float()) return a.as_float() + b.as_float();
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a.as_int(), b.as_int(), &sum)) throw ValueError("integer sum out of range");
    return sum;
}

void add_numeric_entries(Map& out, const Map& m) {
    for (auto& [k, val] : m) {
        if (!is_numeric(val)) continue;
        auto it = std::find_if(out.begin(), out.end(), [&](auto& e) { return e.first == k; });
        if (it == out.end()) out.emplace_back(k, val);
        else it->second = add_numbers(it->second, val);
    }
}

const Map& need_map(const Value& v) {
    if (!v.is_map()) throw TypeError(std::string("expected a dict, got ") + v.kind_name());
    return v.as_map();
}

}  // namespace

void set_capture(std::string* buffer) {
    if (buffer == capture) return;
    // A byte held back belongs to the output it was written to.
    put_out(unfollowed(out_held));
    out_held.byte = 0;
    capture = buffer;
}

void write_out(std::string_view text) {
    put_out(cleaned(text, out_held));
}

void write_err(std::string_view text) {
    const std::string out = cleaned(text, err_held);
    std::fflush(stdout);
    std::fwrite(out.data(), 1, out.size(), stderr);
}

std::int64_t to_state(const Value& state) {
    if (state.is_int() || state.is_bool()) return state.as_int();
    if (state.is_float()) return to_whole(state.as_float());
    if (state.is_text()) return parse_int(state.as_text());
    throw TypeError(std::string("int() argument must be a string, a bytes-like object or a real number, not '") +
                    state.kind_name() + "'");
}

Value state2str(const Value& state, bool empty_ok, const Value& prefix, const Value& suffix) {
    auto s = to_state(state);
    if (s == STATE_OK && empty_ok) return std::string();
    const char* tag = nullptr;
    switch (s) {
        case STATE_OK: tag = "[OK]"; break;
        case STATE_WARN: tag = "[WARNING]"; break;
        case STATE_CRIT: tag = "[CRITICAL]"; break;
        case STATE_UNKNOWN: tag = "[UNKNOWN]"; break;
        default: return s;
    }
    return str(prefix) + tag + str(suffix);
}

std::optional<int> str2state(const Value& string, bool ignore_error) {
    std::string word = lib::lower(str(string));
    word.resize(cp_prefix(word, 4));
    if (word == "ok") return STATE_OK;
    if (word == "warn") return STATE_WARN;
    if (word == "crit") return STATE_CRIT;
    if (word == "unkn") return STATE_UNKNOWN;
    if (ignore_error) return STATE_UNKNOWN;
    return std::nullopt;
}

int get_worst(const Value& state1, const Value& state2) {
    auto a = to_state(state1);
    auto b = to_state(state2);
    if (a == STATE_CRIT || b == STATE_CRIT) return STATE_CRIT;
    if (a == STATE_WARN || b == STATE_WARN) return STATE_WARN;
    if (a == STATE_UNKNOWN || b == STATE_UNKNOWN) return STATE_UNKNOWN;
    return STATE_OK;
}

void oao(std::string_view msg, int state, const std::optional<std::string>& perfdata, bool always_ok) {
    std::string out = without_pipes(strip(msg));
    if (always_ok) out += " (always ok)";
    if (perfdata && !perfdata->empty()) {
        out += '|';
        out += strip(*perfdata);
    }
    out += '\n';
    write_out(out);
    throw ExitRequest{always_ok ? STATE_OK : state};
}

void coe_fail(const std::string& msg, int state) {
    write_out(without_pipes(msg) + "\n");
    throw ExitRequest{state};
}

std::string current_trace() {
    std::exception_ptr ep = std::current_exception();
    if (!ep) return {};
    std::string kind, message, where;
    try {
        std::rethrow_exception(ep);
    } catch (const Error& e) {
        kind = e.kind();
        message = e.what();
        const auto& loc = e.where();
        where = std::string("  File \"") + loc.file_name() + "\", line " + std::to_string(loc.line()) + ", in " +
                loc.function_name() + "\n";
    } catch (const std::exception& e) {
        kind = demangle(typeid(e).name());
        message = e.what();
    } catch (const ExitRequest&) {
        return {};
    } catch (...) {
        kind = "unknown exception";
    }
    std::string what = kind;
    if (!message.empty()) what += ": " + message;
    // The monitoring server's overviews show only the first line: it names the error.
    return what + "\nTraceback (most recent call last):\n" + where + what;
}

void cu(const std::optional<std::string>& msg) {
    std::string trace = current_trace();
    if (!trace.empty()) {
        trace = replace_all(replace_all(trace, "<", "'"), ">", "'");
        std::string out;
        if (msg) out = std::string(strip(*msg)) + " (Traceback for debugging purposes attached)\n\n";
        write_out(without_pipes(out + trace) + "\n");
    } else if (msg) {
        write_out(without_pipes(strip(*msg)) + "\n");
    }
    throw ExitRequest{STATE_UNKNOWN};
}

std::string get_perfdata(const Value& label, const Value& value, const Value& uom, const Value& warn, const Value& crit,
                         const Value& _min, const Value& _max) {
    std::string out(1, '\'');
    out.append(str(label)).append("'=").append(str(value));
    if (!uom.is_none()) out += str(uom);
    for (const Value* slot : {&warn, &crit, &_min, &_max}) {
        out += ';';
        if (!slot->is_none()) out += str(*slot);
    }
    return out + " ";
}

Result<bool> match_range(const Value& value, const Value& spec_in) {
    Value spec = spec_in;
    if (spec.is_text()) {
        const std::string& t = spec.as_text();
        spec = t.substr(std::min(t.find_first_not_of('\\'), t.size()));
    }
    if (spec.is_none()) return true;
    if (lib::lower(str(spec)) == "none") return true;
    auto range = parse_range(spec);
    if (!range) return fail(range.error());
    Value v = value;
    if (v.is_text()) v = parse_float(replace_all(v.as_text(), "%", ""));
    else if (!v.is_number())
        throw TypeError(std::string("'<' not supported between instances of '") + v.kind_name() + "' and '" +
                        range->start.kind_name() + "'");
    // exact, so that a large whole bound is not rounded to a neighbouring double; NaN is
    // neither below nor above and so lies inside every range
    if (compare_numbers(v, range->start) < 0) return range->invert;
    if (compare_numbers(v, range->end) > 0) return range->invert;
    return !range->invert;
}

int get_state(const Value& value, const Value& warn, const Value& crit, std::string_view op) {
    double v = read_float(value);
    if (op == "range") {
        if (!crit.is_none() && !coe(match_range(v, crit))) return STATE_CRIT;
        if (!warn.is_none() && !coe(match_range(v, warn))) return STATE_WARN;
        return STATE_OK;
    }
    auto test = [&](double t) {
        if (op == "ge") return v >= t;
        if (op == "gt") return v > t;
        if (op == "le") return v <= t;
        if (op == "lt") return v < t;
        if (op == "eq") return v == t;
        return v != t;
    };
    if (op != "ge" && op != "gt" && op != "le" && op != "lt" && op != "eq" && op != "ne") return STATE_UNKNOWN;
    if (!crit.is_none() && test(read_float(crit))) return STATE_CRIT;
    if (!warn.is_none() && test(read_float(warn))) return STATE_WARN;
    return STATE_OK;
}

std::pair<std::int64_t, Value> lookup_lod(const Value& haystack, std::string_view key, const Value& needle) {
    if (!haystack.is_list()) return {-1, none};
    const List& list = haystack.as_list();
    for (size_t i = 0; i < list.size(); ++i) {
        const Value* field = list[i].find(key);
        if (!field) return {-1, none};
        if (*field == needle) return {static_cast<std::int64_t>(i), list[i]};
    }
    return {-1, none};
}

Value smartcast(const Value& value) {
    if (auto d = read_decimal(value)) return *d;
    return str(value);
}

Value sort(const Value& array, bool reverse, bool sort_by_key) {
    if (!array.is_map()) return array;
    const Map& m = array.as_map();
    std::vector<Value> lowered;
    std::vector<const Value*> keys;
    keys.reserve(m.size());
    if (sort_by_key) {
        lowered.reserve(m.size());
        for (auto& e : m) lowered.emplace_back(lib::lower(e.first));
        for (auto& k : lowered) keys.push_back(&k);
    } else {
        for (auto& e : m) keys.push_back(&e.second);
    }
    List out;
    out.reserve(m.size());
    for (size_t i : stable_order(keys, reverse)) out.push_back(List{m[i].first, m[i].second});
    return out;
}

bool str2bool(const Value& s) {
    if (!s.truthy()) return false;
    if (!s.is_text()) throw TypeError(std::string("expected a str, got ") + s.kind_name());
    return lib::lower(s.as_text()) != "false";
}

Map sum_dict(const Value& dict1, const Value& dict2) {
    const Map& a = need_map(dict1);
    const Map& b = need_map(dict2);
    Map out;
    add_numeric_entries(out, a);
    add_numeric_entries(out, b);
    return out;
}

Map sum_lod(const Value& mylist) {
    if (!mylist.is_list()) throw TypeError(std::string("expected a list, got ") + mylist.kind_name());
    Map out;
    for (auto& m : mylist.as_list()) add_numeric_entries(out, need_map(m));
    return out;
}

Value guess_type(const Value& v, std::string_view consumer) {
    bool native = consumer == GUESS_NATIVE;
    if (!native && consumer != GUESS_SQLITE) return none;
    if (v.is_none()) return native ? Value() : Value("string");
    if (auto i = read_whole(v)) return native ? Value(*i) : Value("integer");
    if (auto d = read_decimal(v)) return native ? Value(*d) : Value("real");
    return native ? Value(str(v)) : Value("text");
}

bool is_empty_list(const Value& l) {
    if (!l.is_list()) throw TypeError(std::string("expected a list, got ") + l.kind_name());
    for (auto& item : l.as_list()) {
        if (!item.is_text()) throw TypeError(std::string("list item must be a str, not ") + item.kind_name());
        if (!lib::strip(item.as_text()).empty()) return false;
    }
    return true;
}

bool is_numeric(const Value& value) { return value.is_number(); }

}  // namespace lib::base
