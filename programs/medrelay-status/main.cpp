// Reads the Medrelay status page (HTML only) for its all-ok block or its list of incidents.
#include <cstdint>
#include <string>

#include "lib/base.hpp"
#include "lib/error.hpp"
#include "lib/frame.hpp"
#include "lib/globals.hpp"
#include "lib/markup.hpp"
#include "lib/url.hpp"
#include "lib/value.hpp"
#include "lib/zvtest.hpp"

namespace {

using lib::STATE_OK;
using lib::STATE_UNKNOWN;
using lib::STATE_WARN;

constexpr const char* VERSION = "2025030801";
constexpr const char* DESCRIPTION =
    "This check retrieves the Medrelay status page from the health network's support site and searches it for "
    "out-of-service messages. There is no machine-readable version of the page yet, so the check has to rely on "
    "the HTML that the site's content-management system (WordPress) generates.";

constexpr const char* DEFAULT_URL = "https://support.medrelay.de/de/";

using Args = lib::frame::PageArgs;

Args parse_args(int argc, char** argv) {
    return lib::frame::parse_page_args(argc, argv,
                                       {.description = DESCRIPTION,
                                        .version = VERSION,
                                        .default_url = DEFAULT_URL,
                                        .url_help = "Medrelay Status Page URL. Default: %(default)s"});
}

void run(int argc, char** argv) {
    Args args = parse_args(argc, argv);

    std::string text;
    if (!args.TEST) {
        text = lib::base::coe(
                   lib::url::fetch(args.URL,
                                   {.insecure = args.INSECURE, .no_proxy = args.NO_PROXY, .timeout = args.TIMEOUT}))
                   .as_text();
    } else {
        text = lib::zvtest::test(*args.TEST).out;
    }

    auto tree = lib::base::coe(lib::markup::parse_html(text));

    // Shown in messages as the HTTP layer shows addresses: without credentials.
    std::string url = lib::url::mask_secrets(args.URL);
    std::string msg;
    int state = STATE_OK;
    std::int64_t cnt_incidents = 0;
    if (lib::markup::find_class(tree.root(), "div", "medrelay-status-block-status is-ok")) {
        msg = "Everything is ok.";
    } else {
        auto block = lib::markup::find_class(tree.root(), "div", "medrelay-status-block-content");
        if (!block) lib::base::oao("Cannot parse html at " + url, STATE_UNKNOWN);
        std::string incidents;
        bool first = true;
        for (const auto& li : lib::markup::find_all(block, "li")) {
            if (!first) incidents += ", ";
            incidents += lib::markup::text_pieces(li);
            first = false;
        }
        cnt_incidents = 1;
        state = STATE_WARN;
        msg = "Incidents: " + incidents + ". See " + url + " for details.";
    }

    std::string perfdata =
        lib::base::get_perfdata("cnt_incidents", cnt_incidents, lib::none, lib::none, lib::none, 0, lib::none);
    lib::base::oao(msg, state, perfdata, args.ALWAYS_OK);
}

}  // namespace

int main(int argc, char** argv) {
    return lib::frame::run(argc, argv, run);
}
