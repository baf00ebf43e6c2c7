// Checks Windows services: those whose service name matches a pattern and whose start type is
// wanted are listed, and the number of them in an expected status is rated against ranges.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/base.hpp"
#include "lib/frame.hpp"
#include "lib/regex.hpp"
#include "lib/table.hpp"
#include "lib/txt.hpp"
#include "lib/value.hpp"
#include "lib/zvtest.hpp"
#include "programs/service/source.hpp"
#include "programs/service/windows_source.hpp"

namespace {

constexpr const char* VERSION = "2025021501";
constexpr const char* DESCRIPTION =
    "Checks the state of one or more Windows services. You have to provide the case-insensitive \"service name\", "
    "not the \"display name\". Supports regular expressions, so that you can check several services of a host with "
    "almost the same name in one run.";

const std::optional<std::string> DEFAULT_CRIT = std::nullopt;
constexpr const char* DEFAULT_WARN = "1:";
constexpr const char* DEFAULT_STARTTYPE[] = {"automatic"};
constexpr const char* DEFAULT_STATUS[] = {"running"};

struct Args {
    bool ALWAYS_OK = false;
    std::optional<std::string> CRIT = DEFAULT_CRIT;
    std::string SERVICE;
    std::vector<std::string> STARTTYPE;  // empty: not given
    std::vector<std::string> STATUS;     // empty: not given
    std::optional<std::vector<std::string>> TEST;
    std::string WARN = DEFAULT_WARN;
};

Args parse_args(int argc, char** argv) {
    Args args;
    lib::frame::Parser parser(DESCRIPTION, VERSION);
    lib::frame::add_always_ok(parser, args.ALWAYS_OK);
    parser.option("-c,--critical", args.CRIT, "Set the CRIT threshold. Accepts ranges. Default: \"%(default)s\"");
    parser.option("--service", args.SERVICE, "Name of the service(s). Supports regular expressions (regex).", {}, {},
                  true);
    parser.append("--starttype", args.STARTTYPE, "Filter for service start type. Default: automatic", {},
                  {"automatic", "disabled", "manual"});
    parser.append(
        "--status", args.STATUS, "At least one expected service status (repeating). Default: running", {},
        {"continue_pending", "pause_pending", "paused", "running", "start_pending", "stop_pending", "stopped"});
    lib::frame::add_test(parser, args.TEST);
    parser.option("-w,--warning", args.WARN, "Set the WARN threshold. Accepts ranges. Default: \"%(default)s\"");
    parser.parse(argc, argv);
    return args;
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

lib::Value as_list(const std::vector<std::string>& items) {
    lib::List list(items.begin(), items.end());
    return list;
}

std::string does_not_match(const std::string& pattern) {
    return "r`" + pattern + "` does not match any service name.";
}

std::unique_ptr<service::Source> open_source(const Args& args) {
    if (args.TEST) return std::make_unique<service::TestData>(lib::zvtest::test(*args.TEST).out);
    return service::live_source();
}

void run(int argc, char** argv) {
    service::load_service_manager();
    Args args = parse_args(argc, argv);
    if (!args.TEST && !lib::base::WINDOWS) lib::base::cu("This check runs on Windows only.");
    if (args.STARTTYPE.empty()) args.STARTTYPE.assign(std::begin(DEFAULT_STARTTYPE), std::end(DEFAULT_STARTTYPE));
    if (args.STATUS.empty()) args.STATUS.assign(std::begin(DEFAULT_STATUS), std::end(DEFAULT_STATUS));

    lib::List table_data;
    std::int64_t svcstate_cnt = 0;
    try {
        lib::txt::Regex re = lib::txt::compile(args.SERVICE, lib::txt::IGNORECASE);
        auto source = open_source(args);
        for (const auto& svc : source->list()) {
            // The name decides first, so that a service the pattern does not name can neither
            // vanish nor deny access in a way that fails this check.
            if (!lib::txt::search(re, svc.name)) continue;
            std::string start_type = source->start_type(svc);
            if (!contains(args.STARTTYPE, start_type)) continue;
            std::string status = source->status(svc);
            if (contains(args.STATUS, status)) ++svcstate_cnt;
            table_data.push_back(lib::Map{{"name", svc.name},
                                          {"display_name", svc.display_name},
                                          {"status", status},
                                          {"start_type", start_type}});
        }
    } catch (const lib::txt::RegexError& e) {
        lib::base::cu("Invalid regex \"" + args.SERVICE + "\": " + e.what());
    } catch (const service::NoSuchService&) {
        lib::base::cu(does_not_match(args.SERVICE));
    }
    if (table_data.empty()) lib::base::cu(does_not_match(args.SERVICE));

    const auto svc_cnt = static_cast<std::int64_t>(table_data.size());
    lib::Value crit = args.CRIT ? lib::Value(*args.CRIT) : lib::none;
    int state = lib::base::get_state(svcstate_cnt, args.WARN, crit, "range");

    std::string msg = state == lib::STATE_OK ? "Everything is ok. " : "";
    msg += std::to_string(svc_cnt) + " " + lib::txt::pluralize("service", svc_cnt) + " named r`" + args.SERVICE +
           "` and start type " + lib::str(as_list(args.STARTTYPE)) + " found, " + std::to_string(svcstate_cnt) +
           " in status " + lib::str(as_list(args.STATUS)) + " (thresholds " + args.WARN + "/" +
           args.CRIT.value_or("None") + ")" + lib::str(lib::base::state2str(state, true, " ")) + ".\n\n";
    msg += lib::base::get_table(table_data, {"display_name", "name", "status", "start_type"},
                                {"Display Name", "Service Name", "Status", "Startup"});
    lib::base::oao(msg, state, std::string(), args.ALWAYS_OK);
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
    return lib::frame::run(argc, argv, run);
}
#else
int main(int argc, char** argv) {
    return lib::frame::run(argc, argv, run);
}
#endif
