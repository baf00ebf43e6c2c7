/*
 * Logs in to Keycloak and queries it in three steps that feed each other: the discovery document
 * names the token endpoint, the token answer carries the access token, and get_data sends that
 * token with a request. A request that fails comes back as a failed Result, while an answer of the
 * wrong shape raises TypeError in the step that reads it. The caller passes each answer on to the
 * next step.
 */
#include "lib/keycloak.hpp"

#include "lib/error.hpp"
#include "lib/secret.hpp"
#include "lib/url.hpp"

namespace lib::keycloak {
namespace {

// The text under `key` of a JSON object, the empty text when the key is missing.
std::string text_field(const Value& object, std::string_view key, std::string_view what) {
    // The messages name the key and the kind found, not the value, which may be a token.
    if (!object.is_map())
        throw TypeError(std::string(what) + " is not a JSON object but " + object.kind_name() + ", cannot read " +
                        repr_text(key));
    const Value* v = object.find(key);
    if (!v) return {};
    // A key that is present but null or a number raises, unlike a missing key, which gives the
    // empty text.
    if (!v->is_text())
        throw TypeError(std::string(what) + ": " + repr_text(key) + " is not a text but " + v->kind_name());
    return v->as_text();
}

}  // namespace

// Separate from add_options so that a program can declare an option of its own, such as
// --critical, between --client-id and --insecure.
void add_client_id(frame::Parser& parser, Options& args) {
    parser.option("--client-id", args.CLIENT_ID, "Keycloak API Client-ID. Default: %(default)s");
}

void add_options(frame::Parser& parser, Options& args) {
    frame::add_insecure(parser, args.INSECURE);
    frame::add_no_proxy(parser, args.NO_PROXY);
    parser.option("-p,--password", args.PASSWORD, "Keycloak API password.", {}, {}, true);
    parser.option("--realm", args.REALM, "Keycloak API Realm. Default: %(default)s");
    frame::add_timeout(parser, args.TIMEOUT);
    parser.option("--url", args.URL, "Keycloak API URL. Default: %(default)s");
    parser.option("--username", args.USERNAME, "Keycloak API username. Default: %(default)s");
}

Result<Value> discover_oidc_endpoints(const Options& args) {
    // With the default realm the path is "/realms/master/.well-known/openid-configuration". A URL
    // that ends in "/" would give "//realms/...".
    return url::fetch_json(args.URL + "/realms/" + args.REALM + "/.well-known/openid-configuration",
                           {.insecure = args.INSECURE, .no_proxy = args.NO_PROXY, .timeout = args.TIMEOUT});
}

Result<Value> obtain_admin_token(const Options& args, const Value& oidc_config) {
    // Read first, so a malformed document raises before any request carries the password.
    std::string token_endpoint = text_field(oidc_config, "token_endpoint", "the discovery document");
    // Masked in every report from here on, also where a server echoes the request back.
    secret::add(args.PASSWORD);
    // The order of the fields is the one token endpoints expect.
    Map form{{"grant_type", "password"},
             {"client_id", args.CLIENT_ID},
             {"username", args.USERNAME},
             {"password", args.PASSWORD}};
    auto answer = url::fetch_json(token_endpoint, {.insecure = args.INSECURE,
                                                   .no_proxy = args.NO_PROXY,
                                                   .timeout = args.TIMEOUT,
                                                   .data = Value(std::move(form))});
    // Registers the token before the caller gets the answer. An answer without a text token is
    // returned as it is, and get_data deals with it.
    if (answer && answer->is_map())
        if (const Value* token = answer->find("access_token"); token && token->is_text()) secret::add(token->as_text());
    return answer;
}

Result<Value> get_data(const Options& args, const Value& token_data, std::string_view uri) {
    std::string token = text_field(token_data, "access_token", "the token answer");
    // uri is appended as it stands, so it has to bring its own leading "/".
    return url::fetch_json(args.URL + std::string(uri), {.insecure = args.INSECURE,
                                                         .no_proxy = args.NO_PROXY,
                                                         .timeout = args.TIMEOUT,
                                                         .header = {{"Authorization", "Bearer " + token}}});
}

}  // namespace lib::keycloak
