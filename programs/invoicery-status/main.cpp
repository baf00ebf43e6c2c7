// Returns the health status of a WHMCS server from its HTTP API (action GetHealthStatus):
// every health-check item that is not a notice, errors and warnings making the check WARN.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base.hpp"
#include "lib/base64.hpp"
#include "lib/error.hpp"
#include "lib/frame.hpp"
#include "lib/secret.hpp"
#include "lib/txt.hpp"
#include "lib/unicode.hpp"
#include "lib/url.hpp"
#include "lib/value.hpp"
#include "lib/zvtest.hpp"

namespace {

constexpr const char* VERSION = "2025021501";
constexpr const char* DESCRIPTION =
    "Returns the health status of a WHMCS server using its\n"
    "                 HTTP-based API.";

constexpr bool DEFAULT_INSECURE = false;
constexpr bool DEFAULT_NO_PROXY = false;
constexpr std::int64_t DEFAULT_TIMEOUT = 8;
constexpr const char* DEFAULT_URL = "http://127.0.0.1:8080";

struct Args {
    std::optional<std::string> IDENTIFIER;
    bool INSECURE = DEFAULT_INSECURE;
    bool NO_PROXY = DEFAULT_NO_PROXY;
    std::optional<std::string> PASSWORD;
    std::optional<std::string> SECRET;
    std::optional<std::vector<std::string>> TEST;
    std::int64_t TIMEOUT = DEFAULT_TIMEOUT;
    std::string URL = DEFAULT_URL;
    std::optional<std::string> USERNAME;
};

Args parse_args(int argc, char** argv) {
    Args args;
    lib::frame::Parser parser(DESCRIPTION, VERSION);
    parser.option("--identifier", args.IDENTIFIER, "WHMCS API identifier. Default: %(default)s", {}, {}, true);
    lib::frame::add_insecure(parser, args.INSECURE);
    lib::frame::add_no_proxy(parser, args.NO_PROXY);
    parser.option("-p,--password", args.PASSWORD, "HTTP basic auth password.");
    parser.option("--secret", args.SECRET, "WHMCS API secret. Default: %(default)s", {}, {}, true);
    lib::frame::add_test(parser, args.TEST);
    lib::frame::add_timeout(parser, args.TIMEOUT);
    parser.option("--url", args.URL, "WHMCS API URL. Default: %(default)s");
    parser.option("--username", args.USERNAME, "HTTP basic auth username.");
    parser.parse(argc, argv);
    return args;
}

lib::Result<lib::Value> get_data(const Args& args) {
    lib::url::Header header;
    // Basic authentication only with both halves: a lone user name or password is no login.
    if (args.USERNAME && !args.USERNAME->empty() && args.PASSWORD && !args.PASSWORD->empty()) {
        std::string auth = *args.USERNAME + ":" + *args.PASSWORD;
        std::string encoded_auth = lib::base64::encode(auth);
        lib::secret::add(auth);
        lib::secret::add(encoded_auth);
        header.emplace_back("Authorization", "Basic " + encoded_auth);
    }
    lib::Map data{
        {"identifier", *args.IDENTIFIER}, {"secret", *args.SECRET}, {"action", "GetHealthStatus"},
        {"fetchStatus", "true"},          {"responsetype", "json"},
    };
    return lib::url::fetch_json(args.URL + "/includes/api.php", {.insecure = args.INSECURE,
                                                                 .no_proxy = args.NO_PROXY,
                                                                 .timeout = args.TIMEOUT,
                                                                 .header = std::move(header),
                                                                 .data = std::move(data),
                                                                 .encoding = "urlencode"});
}

// Rank of a severity in the report's order; raises for one that has none.
int severity_order(const lib::Value& severity) {
    if (severity.is_text()) {
        const std::string& s = severity.as_text();
        if (s == "error") return 0;
        if (s == "warning") return 1;
        if (s == "info") return 2;
    }
    throw lib::KeyError(lib::repr(severity));
}

struct FailedCheck {
    int rank;
    lib::Value type;  // as the item gives it, or none when the item has no type
    lib::Value severityLevel;
    std::string body;
};

// Errors first, then warnings, then infos; within a severity by type (an item without one
// first; types of kinds without a common order, such as a text and a number, raise), then by
// body. The texts come from JSON and so are valid UTF-8, whose byte order is the code-point order.
bool before(const FailedCheck& a, const FailedCheck& b) {
    if (a.rank != b.rank) return a.rank < b.rank;
    if (a.type.is_none() != b.type.is_none()) return a.type.is_none();
    if (!(a.type == b.type)) return lib::order(a.type, b.type) < 0;
    return a.body < b.body;
}

// The value under `key`, or nullptr when absent; raises when `record` is no map.
const lib::Value* get(const lib::Value& record, std::string_view key) {
    (void)record.as_map();
    return record.find(key);
}

std::vector<FailedCheck> get_failed_checks(const lib::Value& answer) {
    std::vector<FailedCheck> failed_checks;
    const lib::Value* checks = get(answer, "checks");
    // A server in PHP writes an empty map as [], so an empty list (or null) means no checks too.
    if (!checks || checks->is_none() || (checks->is_list() && checks->as_list().empty())) return failed_checks;
    for (const auto& [group, items] : checks->as_map()) {
        if (items.is_none()) continue;
        for (const lib::Value& item : items.as_list()) {
            const lib::Value* found = get(item, "severityLevel");
            lib::Value severity = found ? *found : lib::Value();
            if (severity == lib::Value("notice")) continue;
            const lib::Value* type = get(item, "type");
            std::string body = item.at("body").as_text();
            body = lib::replace_all(body, "<strong>", "*");
            body = lib::replace_all(body, "</strong>", "*");
            body = lib::replace_all(body, "<li>", " ");
            body = lib::replace_all(body, "</li>", ". ");
            body = lib::replace_all(body, "<br>", " ");
            failed_checks.push_back(
                {severity_order(severity), type ? *type : lib::Value(), severity, lib::url::strip_tags(body)});
        }
    }
    std::stable_sort(failed_checks.begin(), failed_checks.end(), before);
    return failed_checks;
}

void run(int argc, char** argv) {
    Args args = parse_args(argc, argv);
    lib::secret::add(*args.SECRET);
    if (args.PASSWORD) lib::secret::add(*args.PASSWORD);
    std::string msg;
    int state = lib::STATE_OK;

    lib::Value answer;
    if (!args.TEST) {
        answer = lib::base::coe(get_data(args));
    } else {
        auto decoded = lib::url::parse_json(lib::zvtest::test(*args.TEST).out);
        if (!decoded) throw lib::ValueError(decoded.error());
        answer = std::move(*decoded);
    }

    if (!(answer.at("result") == lib::Value("success"))) lib::base::cu("Error: " + lib::str(answer));

    std::vector<FailedCheck> failed_checks = get_failed_checks(answer);
    for (const FailedCheck& check : failed_checks) {
        msg += "* " + lib::str(check.type) + ": " + check.body + " (" + lib::str(check.severityLevel) + ")";
        if (check.rank != 2) {
            state = lib::STATE_WARN;
            msg += lib::str(lib::base::state2str(lib::STATE_WARN, true, " "));
        }
        msg += "\n";
    }

    if (!msg.empty()) {
        auto n = static_cast<std::int64_t>(failed_checks.size());
        std::string msg_header = "There " + lib::txt::pluralize("", n, "is,are") + " " + std::to_string(n) + " " +
                                 lib::txt::pluralize("message", n);
        if (n > 1) msg_header += ", ordered by severity";
        msg = msg_header + ".\n\n" + msg;
    } else {
        msg = "Everyhing is ok.";
    }
    lib::base::oao(msg, state);
}

}  // namespace

int main(int argc, char** argv) {
    return lib::frame::run(argc, argv, run);
}
