#pragma once
// HTTP(S) fetching of text and JSON, on libcurl. One fresh connection per request.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "lib/result.hpp"
#include "lib/value.hpp"

namespace lib::url {

inline constexpr const char* VERSION = "2025010501";

// Base address of GitHub's public REST API.
inline constexpr const char* GITHUB_API_URL = "https://api.github.com";

// A time-out in seconds; takes whole numbers (the --timeout option) and decimals alike.
struct Seconds {
    double value = 8;
    template <class T>
    requires std::is_arithmetic_v<T> Seconds(T v) : value(static_cast<double>(v)) {}
};

// Bytes of an answer's body that a request holds by default (FetchOptions::max_answer); a
// longer body, an endless one or one that inflates beyond it ends the request with an error.
inline constexpr std::size_t MAX_ANSWER = 64 * 1024 * 1024;

// Request header fields in the caller's order.
using Header = std::vector<std::pair<std::string, std::string>>;

// The request parameters of `fetch`, in their order, for designated initialisers:
//   lib::url::fetch(url, {.insecure = args.INSECURE, .no_proxy = args.NO_PROXY, .timeout = args.TIMEOUT})
struct FetchOptions {
    bool insecure = false;
    bool no_proxy = false;
    Seconds timeout = 8;  // bound of every wait on the network and of the whole request
    Header header = {};
    // Empty (none, empty map, list, text or bytes): GET. Otherwise a POST with the body made
    // from it according to `encoding`: a map or a list of (name, value) pairs for "urlencode",
    // any JSON-able value for "serialized-json"; under any other name text and bytes go as they
    // are and other values as their text form.
    Value data = {};
    std::string encoding = "urlencode";
    std::optional<std::string> digest_auth_user = std::nullopt;
    std::optional<std::string> digest_auth_password = std::nullopt;
    bool extended = false;
    bool to_text = true;
    // Body bytes held at most, after decoding a compressed answer (which happens only when the
    // caller sent Accept-Encoding); beyond it the request fails. Not applied to fetch_stream.
    std::size_t max_answer = MAX_ANSWER;
};

// One request. The value is the body as text (decoded with the charset the answer names,
// UTF-8 when it names none), as Bytes with `to_text` false, or with `extended` the map
// {response, status_code, response_header}; response_header is a Map of the answer's fields
// in the order received, a repeated field occurring more than once.
Result<Value> fetch(std::string_view url, const FetchOptions& options = {});

// `fetch`, then the body decoded as JSON (lib::json::decode). The body is always read as
// text, whatever `to_text` says. With `extended` the map also holds response_json.
Result<Value> fetch_json(std::string_view url, const FetchOptions& options = {});

// Takes the body of a successful answer piece by piece as it arrives; false stops the transfer.
using BodySink = std::function<bool(std::string_view piece)>;

// `fetch` for answers too large to hold whole: the body of the final 2xx answer goes to `sink`
// as it arrives (bytes as sent, not decoded) and nowhere else; redirects, challenges and failed
// answers are handled as by `fetch`. Success also when the sink stopped the transfer. What the
// sink raises is raised again once the transfer is torn down.
Result<void> fetch_stream(std::string_view url, const FetchOptions& options, const BodySink& sink);

// A JSON text decoded as fetch_json decodes a body (the same values and failure message), for
// answers that come from elsewhere, such as canned test data.
Result<Value> parse_json(std::string_view text);

// (true, value under `key` of the latest release record), (true, false) for an empty answer.
// Raises when the answer is not an object or lacks `key`.
Result<Value> get_latest_version_from_github(std::string_view user, std::string_view repo,
                                             std::string_view key = "tag_name");

// The text with every markup tag ("<" up to the next ">", no "<" between) removed.
std::string strip_tags(std::string_view html);

// The address as failure messages show it: the value after each "token=" or "password="
// (up to the next "&") and any user information before the host become "********".
std::string mask_secrets(std::string_view url);

// Case-insensitive lookup of the first value of a field in a response_header map.
const Value* find_header(const Map& response_header, std::string_view name);

}  // namespace lib::url
