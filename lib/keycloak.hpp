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

// Defaults of the options every Keycloak check takes.
inline constexpr const char* DEFAULT_CLIENT_ID = "admin-cli";
inline constexpr bool DEFAULT_INSECURE = false;
inline constexpr bool DEFAULT_NO_PROXY = false;
inline constexpr const char* DEFAULT_REALM = "master";
inline constexpr std::int64_t DEFAULT_TIMEOUT = 8;
inline constexpr const char* DEFAULT_URL = "http://127.0.0.1:8080";
inline constexpr const char* DEFAULT_USERNAME = "admin";

// The options of the calling program that the calls read; a program's own record extends it.
struct Options {
    std::string URL = DEFAULT_URL;  // base address, used as given (no "/" added or removed)
    std::string REALM = DEFAULT_REALM;
    std::string CLIENT_ID = DEFAULT_CLIENT_ID;
    std::string USERNAME = DEFAULT_USERNAME;
    std::string PASSWORD;  // no default: it must be given
    bool INSECURE = DEFAULT_INSECURE;
    bool NO_PROXY = DEFAULT_NO_PROXY;
    std::int64_t TIMEOUT = DEFAULT_TIMEOUT;
};

// A program declares its options in the order of their long names, its own ones around and
// between these two groups. The fields' current values are the defaults the help shows.
void add_client_id(frame::Parser& parser, Options& args);
// Declares --insecure, --no-proxy, -p/--password (required), --realm, --timeout, --url and
// --username, in that order.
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
