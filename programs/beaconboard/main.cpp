// Alerts on the monitors of a hosted Beaconboard status page that are down or in an unknown
// status. The page names its JSON API in an inline script; the monitors come from that API.
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/base.hpp"
#include "lib/error.hpp"
#include "lib/frame.hpp"
#include "lib/table.hpp"
#include "lib/txt.hpp"
#include "lib/url.hpp"
#include "lib/value.hpp"
#include "lib/zvtest.hpp"

namespace {

constexpr const char* VERSION = "2025030801";
constexpr const char* DESCRIPTION =
    "Alerts on all monitors in down or unknown status on a given Beaconboard status\n"
    "                 page.";

constexpr const char* DEFAULT_URL = "https://status.zarnivelt.example";

// The page's script names its API as window.pspApiPath = 'https://...';
constexpr std::string_view API_START = "window.pspApiPath = 'https://";
constexpr std::string_view API_END = "';";

using Args = lib::frame::PageArgs;

Args parse_args(int argc, char** argv) {
    return lib::frame::parse_page_args(argc, argv, {.description = DESCRIPTION,
                                                    .version = VERSION,
                                                    .default_url = DEFAULT_URL,
                                                    .url_help = "Beaconboard Status Page URL. Default: %(default)s"});
}

// The match is exact. "danger" gives WARN, and any other text or a value that is no text gives
// UNKNOWN.
int beaconboardstate2state(const lib::Value& status_class) {
    if (status_class.is_text()) {
        if (status_class.as_text() == "success") return lib::STATE_OK;
        if (status_class.as_text() == "danger") return lib::STATE_WARN;
    }
    return lib::STATE_UNKNOWN;
}

// A count of the answer: a whole number, or the run ends through the guard.
std::int64_t count(const lib::Value& record, std::string_view key) {
    // A missing key raises KeyError here. The kind is tested, not the value, so true and 3.0 are
    // refused too.
    const lib::Value& v = record.at(key);
    if (!v.is_int()) throw lib::TypeError(std::string(key) + " is no whole number: " + lib::repr(v));
    return v.as_int();
}

// With --test, the first item stands for the API's JSON and nothing is fetched; its stderr and
// exit code are not used. Otherwise it takes two fetches: the page for the API address, then the
// API itself.
lib::Value get_answer(const Args& args) {
    if (args.TEST) {
        auto decoded = lib::url::parse_json(lib::zvtest::test(*args.TEST).out);
        if (!decoded) throw lib::ValueError(decoded.error());
        return std::move(*decoded);
    }
    auto page = lib::base::coe(
        lib::url::fetch(args.URL, {.insecure = args.INSECURE, .no_proxy = args.NO_PROXY, .timeout = args.TIMEOUT}));
    std::string api = lib::txt::extract_str(page.as_text(), API_START, API_END, false, false);
    if (api.empty()) lib::base::oao("Cannot parse html at " + lib::url::mask_secrets(args.URL), lib::STATE_UNKNOWN);
    // API_START includes the scheme, so the extracted text lacks it and it is put back here. An
    // API path with another scheme is not found at all.
    return lib::base::coe(lib::url::fetch_json(
        "https://" + api, {.insecure = args.INSECURE, .no_proxy = args.NO_PROXY, .timeout = args.TIMEOUT}));
}

// The message, table and performance data are built up first and handed over in one call at the
// end, so a malformed answer raises before any of them is put out.
void run(int argc, char** argv) {
    Args args = parse_args(argc, argv);
    lib::Value answer = get_answer(args);

    int state = lib::STATE_OK;
    lib::List table_data;

    const lib::Value& statistics = answer.at("statistics");
    const lib::Value& counts = statistics.at("counts");
    std::int64_t cnt_up = count(counts, "up");
    std::int64_t cnt_down = count(counts, "down");
    std::int64_t cnt_paused = count(counts, "paused");

    std::int64_t cnt_monitors = 0;
    // The page's own total is preferred. Without "psp" the counts are added, 5 up, 1 down and 2
    // paused making 8, with each addition checked because signed overflow is undefined.
    if (answer.find("psp")) {
        cnt_monitors = count(answer.at("psp"), "totalMonitors");
    } else if (__builtin_add_overflow(cnt_up, cnt_down, &cnt_monitors) ||
               __builtin_add_overflow(cnt_monitors, cnt_paused, &cnt_monitors)) {
        throw lib::ValueError("the monitor counts add up beyond the number range");
    }

    // The answer holds either one "monitor" or a list under "psp". The lone one is wrapped in
    // `single` so that the loop below serves both. `monitors` points to `single` or into `answer`,
    // so both must outlive the loop.
    lib::List single;
    const lib::List* monitors = &single;
    if (const lib::Value* monitor = answer.find("monitor"))
        single.push_back(*monitor);
    else
        monitors = &answer.at("psp").at("monitors").as_list();

    for (const lib::Value& monitor : *monitors) {
        int item_state = beaconboardstate2state(monitor.at("statusClass"));
        // The state comes from the monitors' own statusClass, not from the counts: a "down" count
        // of 1 does not raise it by itself.
        state = lib::base::get_worst(state, item_state);
        table_data.push_back(lib::Map{
            {"name", monitor.at("name")},
            {"type", monitor.at("type")},
            {"state_hr", lib::base::state2str(item_state, false)},
        });
    }

    // Down comes first: 1 down, 2 paused and 5 up of 8 read "1/2/5 of 8 monitors are
    // down/paused/up".
    std::string msg = std::to_string(cnt_down) + "/" + std::to_string(cnt_paused) + "/" + std::to_string(cnt_up) +
                      " of " + std::to_string(cnt_monitors) + " monitors are down/paused/up";
    msg += lib::str(lib::base::state2str(state, true, " "));
    // Uptime is optional, and an empty object is skipped like a missing one. Once it is there,
    // "l1" and "ratio" must exist or the lookup raises KeyError.
    if (const lib::Value* uptime = statistics.find("uptime"); uptime && uptime->truthy()) {
        const lib::Value& ratio = uptime->at("l1").at("ratio");
        // Text is accepted and shown unchanged. Booleans are refused by name, since is_number
        // would let them through and the message would read "True%".
        if (!ratio.is_int() && !ratio.is_float() && !ratio.is_text())
            throw lib::TypeError("uptime ratio is no number: " + lib::repr(ratio));
        msg += ", 24h uptime: " + lib::str(ratio) + "%";
    }
    // An empty monitor list leaves the table out, headings included.
    if (!table_data.empty())
        msg += "\n\n" + lib::base::get_table(table_data, {"name", "type", "state_hr"}, {"Name", "Type", "State"});

    // The three counts share the range from 0 to the monitor total.
    std::string perfdata =
        lib::base::get_perfdata("cnt_down", cnt_down, lib::none, lib::none, lib::none, 0, cnt_monitors) +
        lib::base::get_perfdata("cnt_paused", cnt_paused, lib::none, lib::none, lib::none, 0, cnt_monitors) +
        lib::base::get_perfdata("cnt_up", cnt_up, lib::none, lib::none, lib::none, 0, cnt_monitors);
    lib::base::oao(msg, state, perfdata, args.ALWAYS_OK);
}

}  // namespace

// The body is passed in as a callback, so what `run` throws travels up into lib::frame::run.
int main(int argc, char** argv) {
    return lib::frame::run(argc, argv, run);
}
