// Memory usage of a Keycloak server, as its server information states it.
#include <cstdint>
#include <optional>
#include <string>

#include "lib/base.hpp"
#include "lib/error.hpp"
#include "lib/frame.hpp"
#include "lib/human.hpp"
#include "lib/keycloak.hpp"
#include "lib/value.hpp"

namespace {

constexpr const char* VERSION = "2025010501";
constexpr const char* DESCRIPTION =
    "This check plugin monitors the memory usage of a Keycloak server using its\n"
    "                 HTTP-based API. Tested with Keycloak 18+.";

constexpr std::int64_t DEFAULT_CRIT = 90;
constexpr std::int64_t DEFAULT_WARN = 80;

constexpr const char* DATA_ERROR = "An error occurred during processing of data from Keycloak: ";

struct Args : lib::keycloak::Options {
    bool ALWAYS_OK = false;
    // The thresholds as typed (text), or the whole-number defaults.
    lib::Value CRIT = DEFAULT_CRIT;
    lib::Value WARN = DEFAULT_WARN;
};

Args parse_args(int argc, char** argv) {
    Args args;
    // Read as text, so that a threshold keeps the form it was typed in.
    std::optional<std::string> crit, warn;

    lib::frame::Parser parser(DESCRIPTION, VERSION);
    lib::frame::add_always_ok(parser, args.ALWAYS_OK);
    lib::keycloak::add_client_id(parser, args);
    parser.option("--critical", crit, "Set the critical threshold.");
    lib::keycloak::add_options(parser, args);
    parser.option("--warning", warn, "Set the warning threshold.");
    parser.parse(argc, argv);
    if (crit) args.CRIT = *crit;
    if (warn) args.WARN = *warn;
    return args;
}

struct Memory {
    lib::Value used, total, free, used_percent;
};

// The figures of "memoryInfo"; a missing byte count is none here. Raises for the faults the
// caller reports as a data error.
Memory read_memory(const lib::Value& server_info) {
    if (!server_info.is_map())
        throw lib::TypeError(std::string("the server information is not a JSON object but ") + server_info.kind_name());
    const lib::Value* info = server_info.find("memoryInfo");
    if (!info) throw lib::KeyError("the server information has no \"memoryInfo\"");
    if (!info->is_map())
        throw lib::TypeError(std::string("\"memoryInfo\" is not a JSON object but ") + info->kind_name());
    auto field = [info](std::string_view key) {
        const lib::Value* v = info->find(key);
        return v ? *v : lib::Value();
    };
    Memory m{field("used"), field("total"), field("free"), {}};

    const lib::Value* free_percent = info->find("freePercentage");
    if (!free_percent) throw lib::KeyError("cannot compute 100 - \"freePercentage\": it is missing");
    if (free_percent->is_int()) {
        std::int64_t used;
        if (__builtin_sub_overflow(std::int64_t{100}, free_percent->as_int(), &used))
            throw lib::ValueError("cannot compute 100 - \"freePercentage\": out of range");
        m.used_percent = used;
    } else if (free_percent->is_float()) {
        m.used_percent = 100 - free_percent->as_float();
    } else {
        throw lib::TypeError(std::string("cannot compute 100 - \"freePercentage\": it is ") + free_percent->kind_name() +
                             ", not a number");
    }
    return m;
}

void run(int argc, char** argv) {
    Args args = parse_args(argc, argv);

    lib::Value oidc_config = lib::base::coe(lib::keycloak::discover_oidc_endpoints(args));
    lib::Value admin_token = lib::base::coe(lib::keycloak::obtain_admin_token(args, oidc_config));
    lib::Value server_info = lib::base::coe(lib::keycloak::get_data(args, admin_token, "/admin/serverinfo"));

    Memory m;
    try {
        m = read_memory(server_info);
    } catch (const lib::Error& e) {
        lib::base::cu(DATA_ERROR + std::string(e.what()));
    }

    int state = lib::base::get_state(m.used_percent, args.WARN, args.CRIT, "ge");
    std::string msg = lib::str(m.used_percent) + "%" + lib::str(lib::base::state2str(state, true, " ")) +
                      " - total: " + lib::human::bytes2human(m.total) + ", used: " + lib::human::bytes2human(m.used) +
                      ", free: " + lib::human::bytes2human(m.free);
    std::string perfdata = lib::base::get_perfdata("usage_percent", m.used_percent, "%", args.WARN, args.CRIT, 0, 100) +
                           lib::base::get_perfdata("total", m.total, "B", lib::none, lib::none, 0, m.total) +
                           lib::base::get_perfdata("used", m.used, "B", lib::none, lib::none, 0, m.total) +
                           lib::base::get_perfdata("free", m.free, "B", lib::none, lib::none, 0, m.total);
    lib::base::oao(msg, state, perfdata, args.ALWAYS_OK);
}

}  // namespace

int main(int argc, char** argv) { return lib::frame::run(argc, argv, run); }
