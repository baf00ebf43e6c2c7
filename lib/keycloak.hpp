#pragma once
// Login to a Keycloak server and calls of its Admin REST API: discovery, password grant, bearer
// request. Each call is one request and returns its result pair; nothing is kept between calls.
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/frame.hpp"
#include "lib/result.hpp"
#include "lib/value.hpp"

namespace lib::keycloak {

inline constexpr const char* VERSION = "2024123001";
inline constexpr const char* AUTHOR = ZV_AUTHOR;

// The options of the calling program that the calls read; a program's own record extends it.
struct Options {
    std::string URL;  // base address, used as given (no "/" added or removed)
    std::string REALM;
    std::string CLIENT_ID;
    std::string USERNAME;
    std::string PASSWORD;
    bool INSECURE = false;
    bool NO_PROXY = false;
    std::int64_t TIMEOUT = 8;
};

// Declares --insecure, --no-proxy, -p/--password (required), --realm, --timeout, --url and
// --username, in that order, on the program's parser; the fields' current values are the defaults.
void add_options(frame::Parser& parser, Options& args);

// GET URL + "/realms/" + REALM + "/.well-known/openid-configuration".
Result<Value> discover_oidc_endpoints(const Options& args);

// POST of the password grant to the document's "token_endpoint" (the empty address when it has
// none). Raises TypeError when the document is no JSON object or its token endpoint no text.
// The password and the token it gets are registered as secrets of the run.
Result<Value> obtain_admin_token(const Options& args, const Value& oidc_config);

// GET URL + uri with "Authorization: Bearer " and the answer's "access_token" (nothing after
// the blank when it has none). Raises TypeError when the answer is no JSON object or its
// token no text.
Result<Value> get_data(const Options& args, const Value& token_data, std::string_view uri);

}  // namespace lib::keycloak
