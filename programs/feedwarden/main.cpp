// Rates the items of a Feedwarden status page's RSS feed by the words that end their titles.
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/base.hpp"
#include "lib/error.hpp"
#include "lib/frame.hpp"
#include "lib/globals.hpp"
#include "lib/markup.hpp"
#include "lib/table.hpp"
#include "lib/time.hpp"
#include "lib/unicode.hpp"
#include "lib/url.hpp"
#include "lib/value.hpp"
#include "lib/zvtest.hpp"

namespace {

using lib::STATE_CRIT;
using lib::STATE_OK;
using lib::STATE_UNKNOWN;
using lib::STATE_WARN;

constexpr const char* VERSION = "2025030801";
constexpr const char* DESCRIPTION =
    "Feedwarden is a hosted status-page service. This check retrieves a Feedwarden status page (its RSS feed must "
    "be enabled) and returns OK for \"Operational\" or \"Informational\" messages, WARN for \"Under Maintenance\", "
    "\"Degraded Performance\" and \"Partial Outage\", and CRIT for \"Major Outage\" messages. Only the address of "
    "the status page is needed, for example https://zarnivelt.feedwarden.io.";

constexpr const char* DEFAULT_URL = "https://zarnivelt.feedwarden.io";

using Args = lib::frame::PageArgs;

Args parse_args(int argc, char** argv) {
    return lib::frame::parse_page_args(argc, argv,
                                       {.description = DESCRIPTION,
                                        .version = VERSION,
                                        .default_url = DEFAULT_URL,
                                        .url_help = "Feedwarden URL. Default: %(default)s"});
}

int feedwardenstate2state(std::string_view title) {
    std::string lowered = lib::lower(title);
    if (lowered.ends_with("major outage")) return STATE_CRIT;
    for (std::string_view warn : {"partial outage", "degraded performance", "under maintenance"})
        if (lowered.ends_with(warn)) return STATE_WARN;
    return STATE_OK;
}

std::string feed_address(const std::string& url) {
    return url + (url.ends_with('/') ? "rss" : "/rss");
}

void run(int argc, char** argv) {
    Args args = parse_args(argc, argv);

    std::string text;
    if (!args.TEST) {
        text = lib::base::coe(
                   lib::url::fetch(feed_address(args.URL),
                                   {.insecure = args.INSECURE, .no_proxy = args.NO_PROXY, .timeout = args.TIMEOUT}))
                   .as_text();
    } else {
        text = lib::zvtest::test(*args.TEST).out;
    }

    auto tree = lib::base::coe(lib::markup::parse_xml(text));

    int state = STATE_OK;
    std::int64_t cnt_warn = 0, cnt_crit = 0;
    lib::List table_data;
    for (const auto& item : lib::markup::find_all(tree.root(), "item")) {
        auto title_element = lib::markup::find(item, "title");
        if (!title_element) continue;
        std::string title =
            lib::replace_all(lib::strip(lib::markup::text_content(title_element)), " - Operational", "");
        auto pubdate_element = lib::markup::find(item, "pubDate");
        if (!pubdate_element) throw lib::LookupError("no pubDate element in the item \"" + title + "\"");
        std::string pubdate(lib::strip(lib::markup::text_content(pubdate_element)));

        int item_state = feedwardenstate2state(title);
        if (item_state == STATE_WARN) ++cnt_warn;
        if (item_state == STATE_CRIT) ++cnt_crit;
        state = lib::base::get_worst(state, item_state);
        table_data.push_back(lib::Map{
            {"title", title},
            {"pubdate", lib::time::timestr2datetime(pubdate, "%a, %d %b %Y %H:%M:%S %z")},
            {"state_hr", lib::base::state2str(item_state, false)},
        });
    }
    if (table_data.empty()) state = STATE_UNKNOWN;

    std::string msg;
    if (state == STATE_CRIT)
        msg = "Major incidents";
    else if (state == STATE_WARN)
        msg = "Partial outages, degraded performance or under maintenance";
    else if (state == STATE_UNKNOWN)
        msg = "RSS feed disabled for this page?";
    else
        msg = "Everything is ok";
    msg += " @ " + lib::url::mask_secrets(args.URL);

    if (!table_data.empty())
        msg += "\n\n" + lib::base::get_table(table_data, {"title", "pubdate", "state_hr"},
                                             {"Component Name", "Published", "State"});

    std::string perfdata =
        lib::base::get_perfdata("cnt_warn", cnt_warn, lib::none, lib::none, lib::none, 0, lib::none) +
        lib::base::get_perfdata("cnt_crit", cnt_crit, lib::none, lib::none, lib::none, 0, lib::none);
    lib::base::oao(msg, state, perfdata, args.ALWAYS_OK);
}

}  // namespace

int main(int argc, char** argv) {
    return lib::frame::run(argc, argv, run);
}
