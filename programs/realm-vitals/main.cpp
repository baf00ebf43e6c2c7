// Uptime, runtime and features of a Keycloak server, from its server information.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base.hpp"
#include "lib/error.hpp"
#include "lib/frame.hpp"
#include "lib/human.hpp"
#include "lib/keycloak.hpp"
#include "lib/unicode.hpp"
#include "lib/value.hpp"

namespace {

constexpr const char* VERSION = "2025011201";
constexpr const char* DESCRIPTION =
    "Returns some useful information about a Keycloak server using its\n"
    "                 HTTP-based API. Tested with Keycloak 18+.";

using Args = lib::keycloak::Options;

Args parse_args(int argc, char** argv) {
    Args args;
    lib::frame::Parser parser(DESCRIPTION, VERSION);
    lib::keycloak::add_client_id(parser, args);
    lib::keycloak::add_options(parser, args);
    parser.parse(argc, argv);
    return args;
}

// The map under `key`; raises when it is missing or no JSON object.
const lib::Value& object_at(const lib::Value& parent, std::string_view key, std::string_view parent_name) {
    if (!parent.is_map())
        throw lib::TypeError(std::string(parent_name) + " is not a JSON object but " + parent.kind_name());
    const lib::Value* v = parent.find(key);
    if (!v) throw lib::KeyError(std::string(parent_name) + " has no \"" + std::string(key) + "\"");
    if (!v->is_map())
        throw lib::TypeError("\"" + std::string(key) + "\" is not a JSON object but " + v->kind_name());
    return *v;
}

// The text form of a field; "None" when it is missing or null.
std::string field_text(const lib::Value& object, std::string_view key) {
    const lib::Value* v = object.find(key);
    return v ? lib::str(*v) : "None";
}

// The block of one feature list: "None" or the items, sorted by code point, one per line.
std::string feature_block(std::string_view title, std::vector<std::string> features) {
    std::sort(features.begin(), features.end(),
              [](const std::string& a, const std::string& b) { return lib::cp_compare(a, b) < 0; });
    std::string out = "\n" + std::string(title) + ": ";
    if (features.empty()) return out + "None\n";
    for (const auto& f : features) out += "\n* " + f;
    return out + "\n";
}

void run(int argc, char** argv) {
    Args args = parse_args(argc, argv);

    lib::Value oidc_config = lib::base::coe(lib::keycloak::discover_oidc_endpoints(args));
    lib::Value admin_token = lib::base::coe(lib::keycloak::obtain_admin_token(args, oidc_config));
    lib::Value server_info = lib::base::coe(lib::keycloak::get_data(args, admin_token, "/admin/serverinfo"));

    const lib::Value& system_info = object_at(server_info, "systemInfo", "the server information");
    const lib::Value* millis = system_info.find("uptimeMillis");
    if (!millis) throw lib::KeyError("\"systemInfo\" has no \"uptimeMillis\"");
    if (!millis->is_int() && !millis->is_float())
        throw lib::TypeError(std::string("\"uptimeMillis\" is not a number but ") + millis->kind_name());
    double uptime = millis->as_float() / 1000;

    std::string msg = "Up " + lib::human::seconds2human(uptime) + ", running under user `" +
                      field_text(system_info, "userName") + "`; Java v" + field_text(system_info, "javaVersion") +
                      ", " + field_text(system_info, "javaVm") + ", " + field_text(system_info, "javaHome") + "\n";

    std::vector<std::string> enabled_features, disabled_features;
    // Only a missing, null or empty "features" means an older server; any other value must be
    // the array of feature records.
    const lib::Value* features = server_info.find("features");
    if (features && !features->is_none() && !(features->is_list() && features->as_list().empty())) {
        if (!features->is_list())
            throw lib::TypeError(std::string("\"features\" is not a JSON array but ") + features->kind_name());
        for (const lib::Value& feature : features->as_list()) {
            if (!feature.is_map())
                throw lib::TypeError(std::string("a feature is not a JSON object but ") + feature.kind_name());
            const lib::Value* type = feature.find("type");
            if (!type || !type->is_text())
                throw lib::TypeError("feature " + field_text(feature, "name") + ": \"type\" is not a text but " +
                                     (type ? type->kind_name() : "missing"));
            std::string text = field_text(feature, "name") + " (" + lib::lower(type->as_text()) + ")";
            const lib::Value* enabled = feature.find("enabled");
            (enabled && enabled->truthy() ? enabled_features : disabled_features).push_back(std::move(text));
        }
        msg += feature_block("Enabled Features", std::move(enabled_features));
    } else {
        const lib::Value& profile_info = object_at(server_info, "profileInfo", "the server information");
        const lib::Value* names = profile_info.find("disabledFeatures");
        if (!names) throw lib::KeyError("\"profileInfo\" has no \"disabledFeatures\"");
        if (!names->is_list())
            throw lib::TypeError(std::string("\"disabledFeatures\" is not a JSON array but ") + names->kind_name());
        for (const lib::Value& name : names->as_list()) {
            if (!name.is_text())
                throw lib::TypeError(std::string("a disabled feature is not a text but ") + name.kind_name());
            disabled_features.push_back(name.as_text());
        }
    }
    msg += feature_block("Disabled Features", std::move(disabled_features));

    lib::base::oao(msg, lib::STATE_OK, lib::base::get_perfdata("uptime", uptime, "s", lib::none, lib::none, 0));
}

}  // namespace

int main(int argc, char** argv) { return lib::frame::run(argc, argv, run); }
