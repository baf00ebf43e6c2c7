/*
 * Reads version texts into fixed-length tuples of whole numbers and judges an installed version
 * against the release cycles of a product. check_eol drives the work: release_cycles supplies the
 * list, the installed version selects one cycle from it, and that cycle's dates set the state. The
 * `latest` entries of the whole list then add notes on newer releases. An unknown product or
 * version returns early; after that the state can only go from OK to WARN.
 */
#include "lib/version.hpp"

#include <chrono>
#include <limits>

#include "lib/base.hpp"
#include "lib/cache.hpp"
#include "lib/eolcatalog.hpp"
#include "lib/error.hpp"
#include "lib/globals.hpp"
#include "lib/json.hpp"
#include "lib/shell.hpp"
#include "lib/time.hpp"
#include "lib/url.hpp"

namespace lib::version {

namespace {

std::int64_t part_value(std::string_view digits) {
    constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
    std::int64_t n = 0;
    for (char c : digits) {
        int d = c - '0';
        // Tested before multiplying, because signed overflow is undefined. With d = 8 the limit is
        // 922337203685477579, so a larger n returns max instead of wrapping.
        if (n > (max - d) / 10) return max;
        n = n * 10 + d;
    }
    return n;
}

// A `latest` of the release data; anything but text is malformed data.
VersionTuple version_of(const Value& v) {
    if (!v.is_text()) throw TypeError(std::string("expected string, got ") + v.kind_name() + " as latest release");
    return version(v.as_text());
}

DateTime add_days(const DateTime& t, std::int64_t days) {
    using namespace std::chrono;
    // The calendar of date-time values ends at the years 1 and 9999.
    constexpr std::int64_t span = 3652059;  // days from 0001-01-01 to 9999-12-31
    // A huge offset is refused before it enters the calendar arithmetic; the year check below
    // catches smaller ones that still leave the years 1 to 9999.
    if (days > span || days < -span) throw Error("date value out of range");
    sys_days d = sys_days(year_month_day(year(t.year), month(static_cast<unsigned>(t.month)),
                                         day(static_cast<unsigned>(t.day)))) +
                 std::chrono::days(days);
    year_month_day ymd(d);
    if (int(ymd.year()) < 1 || int(ymd.year()) > 9999) throw Error("date value out of range");
    // The copy keeps the time of day and the UTC offset; only the date fields are replaced.
    DateTime out = t;
    out.year = int(ymd.year());
    out.month = static_cast<int>(unsigned(ymd.month()));
    out.day = static_cast<int>(unsigned(ymd.day()));
    return out;
}

// True once the current local time is later than `when`.
bool passed(const DateTime& when) { return lib::time::compare(lib::time::now_datetime(), when) > 0; }

std::string warning_tag(int state) { return str(lib::base::state2str(state, true, " ")); }

// Cache, then the service, then the built-in table; none when the product is unknown.
std::optional<Value> release_cycles(const std::string& product, const EolOptions& o) {
    Value cached = lib::cache::get(product, false, "", EOL_CACHE_FILENAME);
    if (cached.is_text()) {
        // An entry that does not decode, or decodes to an empty list, counts as a miss and is
        // fetched anew.
        if (auto v = json::decode(cached.as_text()); v && v->truthy()) return std::move(*v);
    }
    std::optional<Value> cycles;
    auto online = lib::url::fetch_json(
        product, {.insecure = o.insecure, .no_proxy = o.no_proxy, .timeout = o.timeout});
    // An empty answer is treated like a failed fetch, so the built-in table gets its turn.
    if (online && online->truthy()) cycles = std::move(*online);
    else cycles = lib::eolcatalog::lookup(product);
    if (!cycles) return std::nullopt;
    // The built-in table's list is cached as well, not just the service's. A failed write is
    // ignored, since the list is already in hand.
    if (auto text = json::encode(*cycles))
        (void)lib::cache::set(product, *text, lib::time::now() + EOL_CACHE_LIFETIME, "", EOL_CACHE_FILENAME);
    return cycles;
}

}  // namespace

VersionTuple version(std::string_view ver, std::size_t maxlen) {
    VersionTuple out;
    out.reserve(maxlen);
    std::string part;
    auto flush = [&] {
        // Empty parts are skipped, so "1..2" gives (1, 2, 0). Letters do not separate: "1.2rc3"
        // gives (1, 23, 0).
        if (!part.empty() && out.size() < maxlen) out.push_back(part_value(part));
        part.clear();
    };
    for (char c : ver) {
        if (is_ascii_digit(c)) part += c;
        else if (c == '.' || c == '-') flush();
        // every other character vanishes without separating
    }
    // The last part has no separator after it.
    flush();
    out.resize(maxlen, 0);
    return out;
}

// Unlike in `version`, "-" does not separate here: "5.13-4" becomes 5.134.
double version2float(std::string_view ver) {
    std::string head, tail;
    bool seen_point = false;
    for (char c : ver) {
        if (is_ascii_digit(c)) (seen_point ? tail : head) += c;
        else if (c == '.') seen_point = true;
    }
    std::string text = seen_point ? head + "." + tail : head;
    return parse_float(text);
}

std::string get_os_info() {
    // A shell is needed to source the file and expand its variables; strip then removes the line
    // feed that echo adds.
    lib::shell::ExecOptions opts;
    opts.shell = true;
    auto r = lib::shell::shell_exec(". /etc/os-release && echo $NAME $VERSION", opts);
    if (!r) return {};
    return std::string(strip(r->out));
}

std::pair<int, std::string> check_eol(const std::string& product, const std::string& version_string,
                                      const EolOptions& o) {
    std::optional<Value> cycles = release_cycles(product, o);
    const std::string_view pattern = o.pattern;
    const std::int64_t offset_eol = o.offset_eol;
    if (!cycles) return {STATE_UNKNOWN, "product " + product + " unknown"};

    // Always three parts, so the indices 0 to 2 used below exist.
    VersionTuple installed = version(version_string);
    Value cycle;
    std::string lookup = std::to_string(installed[0]);
    // Goes from the shortest name to the longest and stops at the first match: 8.1.3 tries "8",
    // "8.1", then "8.1.3". Missing parts count as 0, so "9" tries "9", "9.0" and "9.0.0".
    for (int i = 0; i < 3; ++i) {
        if (i) {
            lookup += '.';
            lookup += std::to_string(installed[i]);
        }
        auto [index, record] = lib::base::lookup_lod(*cycles, "cycle", Value(lookup));
        if (index >= 0) {
            cycle = std::move(record);
            break;
        }
    }
    if (!cycle.is_map()) return {STATE_UNKNOWN, "version " + version_string + " unknown"};

    int state = STATE_OK;
    std::string msg;
    // The end of full support only adds a note; the state stays as it is.
    if (const Value* support = cycle.find("support"); support && support->is_text()) {
        if (passed(lib::time::timestr2datetime(support->as_text(), pattern)))
            msg += "full support ended on " + support->as_text() + "; ";
    }

    const char* column = o.extended_support && cycle.find("extendedSupport") ? "extendedSupport" : "eol";
    const Value& eol = cycle.at(column);
    if (eol.is_text() && !eol.as_text().empty()) {
        msg += "EOL " + eol.as_text() + " " + (offset_eol < 0 ? "" : "+") + std::to_string(offset_eol) + "d";
        // With the default offset of -30, an end date of 2030-06-30 is moved to 2030-05-31, so the
        // warning comes 30 days early.
        if (passed(add_days(lib::time::timestr2datetime(eol.as_text(), pattern), offset_eol))) {
            state = STATE_WARN;
            msg += warning_tag(state);
        }
    } else if (eol.is_bool() && eol.as_bool() && std::string_view(column) == "eol") {
        // The service's way of saying "ended, date unknown".
        state = STATE_WARN;
        msg += "EOL reached" + warning_tag(state);
    } else {
        // Reached for false, an empty text, or a plain true under extendedSupport; the state stays
        // OK.
        msg += "EOL unknown";
    }

    // Points into `cycles`, which must not change while these are in use. One record without
    // `latest` drops the release notes for the whole list, but the end-of-life result is still
    // returned.
    std::vector<const Value*> latest;
    for (const Value& record : cycles->as_list()) {
        const Value* l = record.is_map() ? record.find("latest") : nullptr;
        if (!l) return {state, msg};
        latest.push_back(l);
    }
    if (latest.empty()) return {state, msg};

    // The note is added in any case; `warn` decides only whether it also raises the state.
    auto available = [&](const char* kind, const Value& release, bool warn) {
        msg += std::string(", ") + kind + " " + release.as_text() + " available";
        if (warn) {
            state = STATE_WARN;
            msg += warning_tag(state);
        }
    };
    // Only the first record is compared, so this relies on the list starting with the newest
    // release.
    if (version_of(*latest.front())[0] > installed[0]) available("major", *latest.front(), o.check_major);
    // The first record with the installed major decides, and later ones are not looked at.
    // Installed 8.1.3 against 8.3.1 reports a minor release.
    for (const Value* l : latest) {
        VersionTuple v = version_of(*l);
        if (v[0] != installed[0]) continue;
        if (v[1] > installed[1]) available("minor", *l, o.check_minor);
        break;
    }
    // Same search within the installed major and minor: 8.1.3 against 8.1.7 reports a patch.
    // Major, minor and patch notes can all appear in one message.
    for (const Value* l : latest) {
        VersionTuple v = version_of(*l);
        if (v[0] != installed[0] || v[1] != installed[1]) continue;
        if (v[2] > installed[2]) available("patch", *l, o.check_patch);
        break;
    }
    return {state, msg};
}

}  // namespace lib::version
