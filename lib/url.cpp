/*
 * Fetches http and https addresses through a libcurl that is loaded at run time, and hands the
 * answer on as text, bytes, JSON or a stream. The public fetchers go through exchange, which
 * encodes the body, checks the header fields and loops over redirects; perform runs one request,
 * while on_header and on_body fill the Answer for it. One deadline spans the hops of a call.
 * Failures mostly come back as a failed Result with secrets masked, but a libcurl that cannot be
 * loaded and an exception from a sink are thrown. A digest login, once registered, outlives the
 * call and serves later ones.
 */
#include "lib/url.hpp"

#include <curl/curl.h>
#include <dlfcn.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <limits>
#include <memory>

#include "lib/codec.hpp"
#include "lib/error.hpp"
#include "lib/json.hpp"

namespace {

// libcurl and the dozens of libraries behind it are loaded on the first request only: loading
// them at start-up costs more than ten milliseconds and megabytes of memory, paid for nothing
// by every run that answers from a cache or ends before it fetches.
struct CurlApi {
    CURL* (*easy_init)();
    void (*easy_cleanup)(CURL*);
    CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
    CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
    CURLcode (*easy_perform)(CURL*);
    const char* (*easy_strerror)(CURLcode);
    void (*free)(void*);
    curl_slist* (*slist_append)(curl_slist*, const char*);
    void (*slist_free_all)(curl_slist*);
    CURLU* (*url)();
    void (*url_cleanup)(CURLU*);
    CURLUcode (*url_get)(const CURLU*, CURLUPart, char**, unsigned int);
    CURLUcode (*url_set)(CURLU*, CURLUPart, const char*, unsigned int);
    const char* (*url_strerror)(CURLUcode);
};

// Looks up one symbol and stores it with the type of the field it is given, so the declaration in
// CurlApi has to match the real signature: the cast checks nothing.
template <class F>
void bind(void* lib, F& fn, const char* name) {
    void* sym = dlsym(lib, name);
    if (!sym) throw lib::Error(std::string("libcurl lacks ") + name);
    fn = reinterpret_cast<F>(sym);
}

// The static is filled once, on the first call, and concurrent first callers wait for it. If
// loading throws, it stays unset and the next call tries again. The library handle is never
// closed, because the pointers are used until the process ends.
const CurlApi& curl() {
    static const CurlApi api = [] {
        void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
        if (!lib) throw lib::Error(std::string("cannot load libcurl: ") + dlerror());
        CurlApi a{};
        bind(lib, a.easy_init, "curl_easy_init");
        bind(lib, a.easy_cleanup, "curl_easy_cleanup");
        bind(lib, a.easy_setopt, "curl_easy_setopt");
        bind(lib, a.easy_getinfo, "curl_easy_getinfo");
        bind(lib, a.easy_perform, "curl_easy_perform");
        bind(lib, a.easy_strerror, "curl_easy_strerror");
        bind(lib, a.free, "curl_free");
        bind(lib, a.slist_append, "curl_slist_append");
        bind(lib, a.slist_free_all, "curl_slist_free_all");
        bind(lib, a.url, "curl_url");
        bind(lib, a.url_cleanup, "curl_url_cleanup");
        bind(lib, a.url_get, "curl_url_get");
        bind(lib, a.url_set, "curl_url_set");
        bind(lib, a.url_strerror, "curl_url_strerror");
        return a;
    }();
    return api;
}

}  // namespace

namespace lib::url {
namespace {

constexpr const char* USER_AGENT = "Zarnivelt Checkvane";
constexpr const char* FORM_TYPE = "application/x-www-form-urlencoded";
constexpr int MAX_REDIRECTS = 10;
using Clock = std::chrono::steady_clock;

// Line ends are removed at the back only, where header lines carry them; blanks and tabs go at
// both ends.
std::string_view trim_ows(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// ---- addresses ------------------------------------------------------------------------------

struct Address {
    // parse_address stores scheme and host in lower case and the port in explicit form, so that
    // origins can be compared as plain strings.
    std::string scheme, host, port, path;
};

struct CurluDeleter {
    void operator()(CURLU* h) const { curl().url_cleanup(h); }
};

std::string curlu_part(CURLU* h, CURLUPart part, unsigned flags = 0) {
    char* out = nullptr;
    // A part the address does not have reads as an empty string. The text libcurl returns is owned
    // by the caller, hence the copy and the call to free.
    if (curl().url_get(h, part, &out, flags) != CURLUE_OK || !out) return {};
    std::string s(out);
    curl().free(out);
    return s;
}

Result<Address> parse_address(const std::string& url) {
    if (url.empty()) return fail("unknown url type: ''");
    std::unique_ptr<CURLU, CurluDeleter> h(curl().url());
    if (!h) return fail("out of memory");
    // No scheme guessing: an address without one is refused, not taken as http.
    if (CURLUcode rc = curl().url_set(h.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME); rc != CURLUE_OK)
        return fail(curl().url_strerror(rc));
    Address a;
    a.scheme = curlu_part(h.get(), CURLUPART_SCHEME);
    for (auto& c : a.scheme) c = ascii_lower(c);
    // CURLU_NON_SUPPORT_SCHEME above lets other schemes through the parser, so that they are
    // refused here with a message that names them.
    if (a.scheme != "http" && a.scheme != "https") return fail("unknown url type: '" + a.scheme + "'");
    a.host = curlu_part(h.get(), CURLUPART_HOST);
    for (auto& c : a.host) c = ascii_lower(c);
    a.port = curlu_part(h.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    a.path = curlu_part(h.get(), CURLUPART_PATH);
    if (a.path.empty()) a.path = "/";
    return a;
}

bool same_origin(const Address& a, const Address& b) {
    return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

// `test` is `base` or lies below it: same origin, and the same path or one inside base's path.
bool is_below(const Address& base, const Address& test) {
    if (!same_origin(base, test)) return false;
    if (test.path == base.path) return true;
    std::string prefix = base.path;
    // The closing slash keeps the match on whole path segments: base "/api" covers "/api/v1" but
    // not "/apix".
    if (prefix.empty() || prefix.back() != '/') prefix += '/';
    return test.path.starts_with(prefix);
}

// ---- digest registration (the module's only state) ------------------------------------------

struct DigestRegistration {
    std::string user, password;
    // The address given at registration; the login is offered to it and to paths below it.
    Address base;
};

// Holds one registration for the whole process, and a later one replaces it. Route keeps a pointer
// to the stored value, so it must not be reset while a request runs.
std::optional<DigestRegistration>& digest_registration() {
    static std::optional<DigestRegistration> reg;
    return reg;
}

// ---- body encodings -------------------------------------------------------------------------

void quote_plus(std::string& out, std::string_view bytes) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    // The bytes are read as unsigned because c >> 4 indexes HEX, and a negative char would point
    // before the table. "/" is 0x2F and becomes "%2F"; a two-byte "é" becomes "%C3%A9".
    for (unsigned char c : bytes) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 0xF];
        }
    }
}

// Texts and bytes as they are (carried bytes go back out as their byte); other values by their text form.
std::string form_bytes(const Value& v) {
    if (v.is_text()) return v.as_text();
    if (v.is_bytes()) return v.as_bytes().data;
    return str(v);
}

Result<std::string> urlencode(const Value& data) {
    constexpr const char* NOT_PAIRS = "not a valid non-string sequence or mapping object";
    std::string out;
    auto add = [&out](const Value& name, const Value& value) {
        // A pair adds at least its "=", so out is empty only before the first one. {"a b": "1&2"}
        // gives "a+b=1%262".
        if (!out.empty()) out += '&';
        quote_plus(out, form_bytes(name));
        out += '=';
        quote_plus(out, form_bytes(value));
    };
    if (data.is_map()) {
        for (const auto& [k, v] : data.as_map()) add(Value(k), v);
        return out;
    }
    // Plain text is refused too: this encoding takes a map or a list of two-item lists.
    if (!data.is_list()) return fail(NOT_PAIRS);
    for (const auto& item : data.as_list()) {
        if (!item.is_list() || item.as_list().size() != 2) return fail(NOT_PAIRS);
        add(item.as_list()[0], item.as_list()[1]);
    }
    return out;
}

bool names_secret(std::string_view name) {
    // A match anywhere in the name counts, so "access_token" is covered as well.
    return name.find("token") != std::string_view::npos || name.find("password") != std::string_view::npos;
}

// The text form of `data` for messages; values filed under a secret-looking name are hidden
// too, since a map's text form has no "name=value" for the address mask to catch.
std::string masked_repr(const Value& v) {
    constexpr const char* HIDDEN = "'********'";
    if (v.is_map()) {
        std::string out = "{";
        bool first = true;
        for (const auto& [k, item] : v.as_map()) {
            if (!first) out += ", ";
            first = false;
            out += repr_text(k) + ": " + (names_secret(k) ? HIDDEN : masked_repr(item));
        }
        return out + "}";
    }
    if (v.is_list()) {
        std::string out = "[";
        bool first = true;
        for (const auto& item : v.as_list()) {
            if (!first) out += ", ";
            first = false;
            // A two-item list may be a name and value pair of the kind urlencode accepts, so its
            // second item is hidden when the first names a secret.
            const List* pair = item.is_list() ? &item.as_list() : nullptr;
            if (pair && pair->size() == 2 && (*pair)[0].is_text() && names_secret((*pair)[0].as_text()))
                out += "[" + repr((*pair)[0]) + ", " + HIDDEN + "]";
            else
                out += masked_repr(item);
        }
        return out + "]";
    }
    return repr(v);
}

// Nothing, or an empty map, list, text or byte string; any other value makes a body.
bool no_body(const Value& data) {
    if (data.is_none()) return true;
    if (data.is_map()) return data.as_map().empty();
    if (data.is_list()) return data.as_list().empty();
    if (data.is_text()) return data.as_text().empty();
    if (data.is_bytes()) return data.as_bytes().data.empty();
    // Numbers and booleans end up here, so 0 and false are sent as a body.
    return false;
}

std::string data_text(const Value& data) {
    // Maps and lists are masked by name first; mask_secrets then handles "token=" and "password="
    // inside the resulting text.
    return mask_secrets((data.is_map() || data.is_list()) ? masked_repr(data) : str(data));
}

// ---- decoding -------------------------------------------------------------------------------

// The charset parameter of a content type; empty when it names none.
std::string content_charset(std::string_view content_type) {
    std::size_t pos = content_type.find(';');
    while (pos != std::string_view::npos) {
        std::string_view rest = content_type.substr(pos + 1);
        std::size_t end = rest.find(';');
        std::string_view param = trim_ows(rest.substr(0, end));
        // end is relative to rest, which begins at pos + 1, so the next semicolon of the full text
        // is at pos + 1 + end.
        pos = end == std::string_view::npos ? end : pos + 1 + end;
        std::size_t eq = param.find('=');
        if (eq == std::string_view::npos || !iequals_ascii(trim_ows(param.substr(0, eq)), "charset")) continue;
        std::string_view value = trim_ows(param.substr(eq + 1));
        // The size test keeps a lone quote from serving as both the opening and the closing one.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        return std::string(value);
    }
    return {};
}

// ---- JSON reading ---------------------------------------------------------------------------

// ---- one exchange with libcurl --------------------------------------------------------------

struct Answer {
    // Read from libcurl once the transfer has succeeded; until then it stays 0.
    long status = 0;
    long line_status = 0;  // from the status line, known before the body arrives
    std::string reason;
    Map header;
    std::string body;
    // Set at the blank line after the fields; perform uses it to tell a failure before the head
    // from one after it.
    bool head_done = false;
    // Streaming: the body of a 2xx answer goes here instead of into `body`.
    const BodySink* sink = nullptr;
    // The sink returned false, which exchange treats as a success; an exception from the sink goes
    // to sink_error instead.
    bool sink_stopped = false;
    std::exception_ptr sink_error;
    // Bound of the body held; passing it stops the transfer (libcurl bounds the head itself).
    std::size_t max_body = MAX_ANSWER;
    bool too_large = false;
};

// libcurl calls this once per header line, and a return value other than the number of bytes given
// ends the transfer. A status line starts a new Answer, so fields and reason from an interim or
// challenge answer do not mix with those of the final one.
extern "C" size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* a = static_cast<Answer*>(user);
    std::string_view line(data, size * count);
    try {
        if (line.starts_with("HTTP/")) {
            // A new answer (an interim one, or the one after an authentication challenge).
            const BodySink* sink = a->sink;
            // The reset below clears the whole Answer, so the two settings that came from exchange
            // are put back afterwards.
            const std::size_t max_body = a->max_body;
            *a = Answer{};
            a->sink = sink;
            a->max_body = max_body;
            std::size_t sp = line.find(' ');
            if (sp != std::string_view::npos) {
                std::string_view rest = line.substr(sp + 1);
                std::string_view code = rest.substr(0, rest.find(' '));
                long status = 0;
                for (char c : code) status = (c >= '0' && c <= '9' && status < 1000) ? status * 10 + (c - '0') : 1000;
                a->line_status = status;
                // "HTTP/1.1 404 Not Found" leaves "404" in code and "Not Found" in reason.
                std::size_t sp2 = rest.find(' ');
                if (sp2 != std::string_view::npos) a->reason = std::string(trim_ows(rest.substr(sp2 + 1)));
            }
        } else if (trim_ows(line).empty()) {
            a->head_done = true;
        } else if ((line.front() == ' ' || line.front() == '\t') && !a->header.empty()) {
            // A folded continuation of the previous field.
            Value& last = a->header.back().second;
            last = Value(last.as_text() + " " + std::string(trim_ows(line)));
        } else {
            std::size_t colon = line.find(':');
            // Without a colon the whole line becomes the name and the value stays empty.
            std::string_view name = trim_ows(line.substr(0, colon));
            std::string_view value =
                colon == std::string_view::npos ? std::string_view() : trim_ows(line.substr(colon + 1));
            a->header.emplace_back(std::string(name), Value(std::string(value)));
        }
    } catch (const std::exception&) {
        // An exception must not unwind through libcurl's C frames, so it becomes a short count
        // that stops the transfer.
        return 0;
    }
    return size * count;
}

extern "C" size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* a = static_cast<Answer*>(user);
    try {
        // Only the body of a 2xx answer reaches the sink. Redirect and error bodies are collected
        // below, within max_body, so the sink does not see an error page as content.
        if (a->sink && a->line_status >= 200 && a->line_status <= 299) {
            if (!(*a->sink)(std::string_view(data, size * count))) {
                a->sink_stopped = true;
                return 0;
            }
        } else {
            // body never grows past max_body, so the subtraction cannot wrap, whereas a sum of the
            // sizes might. With a limit of 10 and 8 bytes held, a piece of 3 is refused because 3
            // > 2.
            if (size * count > a->max_body - a->body.size()) {
                a->too_large = true;
                return 0;
            }
            a->body.append(data, size * count);
        }
    } catch (...) {
        // Nothing may cross the C library; raised again once the transfer is over.
        if (a->sink) a->sink_error = std::current_exception();
        return 0;
    }
    return size * count;
}

struct CurlDeleter {
    void operator()(CURL* h) const { curl().easy_cleanup(h); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl().slist_free_all(l); }
};

bool is_token_char(unsigned char c) {
    if (c >= '0' && c <= '9') return true;
    // Setting bit 0x20 folds upper case onto lower case: "A" (0x41) becomes 0x61. Bytes from 0x80
    // up stay outside the range and are refused.
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Field names must be tokens and values free of line breaks, or a value could smuggle in
// further fields (a token taken from an answer, for instance).
Result<void> check_header(const Header& header) {
    for (const auto& [name, value] : header) {
        if (name.empty()) return fail("Invalid header name ''");
        for (unsigned char c : name)
            if (!is_token_char(c)) return fail("Invalid header name " + repr_text(name));
        // NUL is refused along with line breaks because the field goes to libcurl as a C string,
        // which would end there.
        for (unsigned char c : value)
            if (c == '\r' || c == '\n' || c == '\0') return fail("Invalid header value for " + repr_text(name));
    }
    return {};
}

// Gives the first match regardless of ASCII case, or null. The pointer goes stale when the header
// list changes.
const std::pair<std::string, std::string>* find_field(const Header& h, std::string_view name) {
    for (const auto& f : h)
        if (iequals_ascii(f.first, name)) return &f;
    return nullptr;
}

// Replaces a field of the same name, whatever its case, and takes over the new spelling. A list
// built through this function alone holds no name twice.
void put_field(Header& h, std::string name, std::string value) {
    for (auto& f : h) {
        if (iequals_ascii(f.first, name)) {
            f = {std::move(name), std::move(value)};
            return;
        }
    }
    h.emplace_back(std::move(name), std::move(value));
}

void drop_field(Header& h, std::string_view name) {
    std::erase_if(h, [name](const auto& f) { return iequals_ascii(f.first, name); });
}

std::string env(const char* name) {
    const char* v = std::getenv(name);
    // A variable that is unset and one that is set to nothing both read as empty, so callers need
    // just one test.
    return v ? std::string(v) : std::string();
}

// The environment's proxy for a scheme, the lower-case variable first.
std::string env_proxy(const std::string& scheme) {
    // For "https" the order is https_proxy, HTTPS_PROXY, all_proxy, ALL_PROXY, and the first one
    // that is not empty wins.
    std::string lower = scheme + "_proxy", upper;
    for (char c : lower) upper += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    for (const std::string& n : {lower, upper, std::string("all_proxy"), std::string("ALL_PROXY")}) {
        std::string v = env(n.c_str());
        if (!v.empty()) return v;
    }
    return {};
}

std::string env_no_proxy() {
    std::string v = env("no_proxy");
    return v.empty() ? env("NO_PROXY") : v;
}

// One request of a redirect chain. exchange changes the same Hop from one step to the next, so a
// field dropped for one address stays dropped for the later ones.
struct Hop {
    std::string url;
    Address address;
    bool post = false;
    // Borrowed from the caller, which must keep the string alive during perform; it has to be set
    // when post is true.
    const std::string* body = nullptr;
    Header header;
};

struct Route {
    bool use_proxy = true;
    bool verify = true;
    // Points into the process-wide registration and is not owned.
    const DigestRegistration* digest = nullptr;  // consulted when set
};

// delivery means that the request did not get through to the server; the other two say whether the
// answer's head had been read when the exchange broke off.
enum class Failed { none, delivery, before_head, after_head };

struct Outcome {
    Failed failed = Failed::none;
    std::string reason;
    // Filled only when the transfer succeeded and the answer names a place to go to.
    std::string redirect_url;
};

long remaining_ms(Clock::time_point deadline) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Less than a millisecond counts as 0, which perform reports as timed out. It must not be
    // passed on, since libcurl reads a timeout of 0 as no limit at all. The upper bound matters
    // where long has 32 bits.
    return ms < 1 ? 0 : static_cast<long>(std::min<long long>(ms, std::numeric_limits<long>::max()));
}

// Runs one request on a handle of its own and sorts the result into an Outcome. The caller passes
// a fresh Answer with sink and max_body already set, because the callbacks write to it during the
// transfer.
Outcome perform(const Hop& hop, const Route& route, Clock::time_point deadline, Answer& answer) {
    Outcome out;
    long left = remaining_ms(deadline);
    if (left == 0) {
        out.failed = Failed::delivery;
        out.reason = "timed out";
        return out;
    }
    std::unique_ptr<CURL, CurlDeleter> h(curl().easy_init());
    if (!h) {
        out.failed = Failed::delivery;
        out.reason = "cannot start the HTTP client";
        return out;
    }
    CURL* c = h.get();
    // Starts out empty, so that after a failure it shows whether libcurl wrote a detailed message.
    char errbuf[CURL_ERROR_SIZE] = {};

    std::unique_ptr<curl_slist, SlistDeleter> fields;
    auto append = [&fields](const std::string& line) {
        // slist_append returns the head of the list, which for a list with entries is the pointer
        // already held. It is released before the reset, or the reset would free the list it is
        // meant to keep.
        if (curl_slist* head = curl().slist_append(fields.get(), line.c_str())) {
            (void)fields.release();
            fields.reset(head);
        }
    };
    // libcurl sends an empty field when given "Name;", while "Name:" with nothing after it would
    // remove the field.
    for (const auto& [name, value] : hop.header) append(value.empty() ? name + ";" : name + ": " + value);
    // Nothing beyond what was asked for: drop the client's own defaults.
    if (!find_field(hop.header, "Accept")) append("Accept:");
    if (!find_field(hop.header, "Expect")) append("Expect:");
    if (!find_field(hop.header, "Proxy-Connection")) append("Proxy-Connection:");
    // The form type is the default for any posted body, JSON included, unless the caller names
    // another.
    if (hop.post && !find_field(hop.header, "Content-Type")) append(std::string("Content-Type: ") + FORM_TYPE);

    curl().easy_setopt(c, CURLOPT_URL, hop.url.c_str());
    curl().easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl().easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // Keeps libcurl from using signals for its timeouts, which would affect the whole process.
    curl().easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl().easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl().easy_setopt(c, CURLOPT_HTTPHEADER, fields.get());
    // The caller's fields (credentials among them) are for the server, never for the CONNECT
    // that opens a tunnel through a proxy.
    curl().easy_setopt(c, CURLOPT_HEADEROPT, CURLHEADER_SEPARATE);
    // exchange follows redirects itself, since it decides at each step which fields and which body
    // may go on.
    curl().easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl().easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
    curl().easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
    // Keeps a proxy's reply to CONNECT away from on_header, which would take it for the server's
    // status line.
    curl().easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl().easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl().easy_setopt(c, CURLOPT_HEADERDATA, &answer);
    curl().easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl().easy_setopt(c, CURLOPT_WRITEDATA, &answer);
    // The whole exchange, every wait included, ends by the deadline.
    curl().easy_setopt(c, CURLOPT_TIMEOUT_MS, left);
    curl().easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, left);
    // With decoding switched on, on_body receives the unpacked bytes, so max_body bounds the
    // unpacked size.
    if (find_field(hop.header, "Accept-Encoding")) {
        // The caller asked for compression; hand on the decoded content.
        curl().easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    }
    if (hop.post) {
        curl().easy_setopt(c, CURLOPT_POST, 1L);
        // The explicit size lets a body contain NUL bytes. libcurl does not copy POSTFIELDS, so
        // the string has to stay unchanged until the transfer ends.
        curl().easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hop.body->size()));
        curl().easy_setopt(c, CURLOPT_POSTFIELDS, hop.body->data());
    } else {
        curl().easy_setopt(c, CURLOPT_HTTPGET, 1L);
    }

    // An empty proxy name also keeps libcurl from reading the environment on its own.
    std::string proxy = route.use_proxy ? env_proxy(hop.address.scheme) : std::string();
    std::string no_proxy = route.use_proxy ? env_no_proxy() : std::string();
    curl().easy_setopt(c, CURLOPT_PROXY, proxy.c_str());
    if (!no_proxy.empty()) curl().easy_setopt(c, CURLOPT_NOPROXY, no_proxy.c_str());

    long verify = route.verify ? 1L : 0L;
    curl().easy_setopt(c, CURLOPT_SSL_VERIFYPEER, verify);
    // For the host check 2 is the value that demands a matching name in the certificate, so the
    // flag used for the peer check cannot be reused.
    curl().easy_setopt(c, CURLOPT_SSL_VERIFYHOST, route.verify ? 2L : 0L);
    // These two cover the TLS connection to an https proxy, which libcurl configures apart from
    // the one to the server.
    curl().easy_setopt(c, CURLOPT_PROXY_SSL_VERIFYPEER, verify);
    curl().easy_setopt(c, CURLOPT_PROXY_SSL_VERIFYHOST, route.verify ? 2L : 0L);
    // The platform's trusted authorities, with OpenSSL's usual overrides.
    std::string ca_file = env("SSL_CERT_FILE"), ca_dir = env("SSL_CERT_DIR");
    if (!ca_file.empty()) {
        curl().easy_setopt(c, CURLOPT_CAINFO, ca_file.c_str());
        curl().easy_setopt(c, CURLOPT_PROXY_CAINFO, ca_file.c_str());
    }
    if (!ca_dir.empty()) {
        curl().easy_setopt(c, CURLOPT_CAPATH, ca_dir.c_str());
        curl().easy_setopt(c, CURLOPT_PROXY_CAPATH, ca_dir.c_str());
    }

    // Tested for each hop, so a redirect that leaves the registered address goes out without the
    // login.
    if (route.digest && is_below(route.digest->base, hop.address)) {
        curl().easy_setopt(c, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_DIGEST));
        curl().easy_setopt(c, CURLOPT_USERNAME, route.digest->user.c_str());
        curl().easy_setopt(c, CURLOPT_PASSWORD, route.digest->password.c_str());
    }

    CURLcode rc = curl().easy_perform(c);
    if (rc == CURLE_OK) {
        curl().easy_getinfo(c, CURLINFO_RESPONSE_CODE, &answer.status);
        char* location = nullptr;
        // The string belongs to the handle and has to be copied before the handle is freed on
        // return. libcurl has already resolved a relative Location into a full address.
        if (curl().easy_getinfo(c, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) out.redirect_url = location;
        return out;
    }

    out.reason = errbuf[0] ? std::string(errbuf) : std::string(curl().easy_strerror(rc));
    curl_off_t connected = 0, handshaken = 0;
    curl().easy_getinfo(c, CURLINFO_CONNECT_TIME_T, &connected);
    curl().easy_getinfo(c, CURLINFO_APPCONNECT_TIME_T, &handshaken);
    // Both times stay 0 until their stage is complete. An https request that connected but never
    // finished its handshake has handshaken at 0 and counts as not set up.
    bool set_up = connected > 0 && (hop.address.scheme != "https" || handshaken > 0);
    // The first group concerns the answer, the second the way to the server. Other codes, timeouts
    // among them, depend on how far the transfer got: a timeout while connecting is a delivery
    // failure, one while waiting for the status line is before_head.
    switch (rc) {
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_GOT_NOTHING:
        case CURLE_HTTP_RETURNED_ERROR:
            out.failed = answer.head_done ? Failed::after_head : Failed::before_head;
            break;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SEND_ERROR:
            out.failed = Failed::delivery;
            break;
        default:
            out.failed = !set_up ? Failed::delivery : answer.head_done ? Failed::after_head : Failed::before_head;
    }
    return out;
}

bool is_redirect(long status) {
    // Other 3xx codes, such as 304, are not followed and end in exchange as an HTTP error.
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

// ---- interface ------------------------------------------------------------------------------

std::string mask_secrets(std::string_view url) {
    std::string in(url);
    // User information ("user:secret@") before the host.
    if (std::size_t sep = in.find("://"); sep != std::string::npos) {
        std::size_t start = sep + 3;
        std::size_t end = in.find_first_of("/?#", start);
        std::size_t at = in.rfind('@', end == std::string::npos ? std::string::npos : end);
        if (at != std::string::npos && at >= start && (end == std::string::npos || at < end))
            in.replace(start, at - start, "********");
    }
    std::string out;
    out.reserve(in.size());
    std::size_t i = 0;
    while (i < in.size()) {
        std::size_t name_len = 0;
        if (in.compare(i, 6, "token=") == 0)
            name_len = 5;
        else if (in.compare(i, 9, "password=") == 0)
            name_len = 8;
        std::size_t value_at = i + name_len + 1;
        // An empty value, as in "token=&a=1", is copied as it stands. Otherwise the value runs to
        // the next "&" or to the end of the text.
        if (name_len && value_at < in.size() && in[value_at] != '&') {
            std::size_t end = in.find('&', value_at);
            if (end == std::string::npos) end = in.size();
            out.append(in, i, name_len);
            out += "********";
            i = end;
        } else {
            out += in[i++];
        }
    }
    return out;
}

// Removes tags by scanning for brackets, not by parsing HTML. "a<b>c" becomes "ac", and "1 < 2"
// stays whole because no ">" follows. In "<a <b>" the first "<" meets another one before any ">",
// so just "<b>" goes.
std::string strip_tags(std::string_view html) {
    std::string out;
    out.reserve(html.size());
    std::size_t i = 0;
    while (i < html.size()) {
        if (html[i] == '<' && i + 1 < html.size() && html[i + 1] != '<') {
            // At least one character that is no "<", then the first ">" after it.
            std::size_t j = html.find_first_of("<>", i + 2);
            if (j != std::string_view::npos && html[j] == '>') {
                i = j + 1;
                continue;
            }
        }
        out += html[i++];
    }
    return out;
}

// Returns the first match regardless of ASCII case, or null; the pointer refers into the given
// map.
const Value* find_header(const Map& response_header, std::string_view name) {
    for (const auto& [k, v] : response_header)
        if (iequals_ascii(k, name)) return &v;
    return nullptr;
}

namespace {

// The whole exchange up to a 2xx answer, redirects followed; with a sink the body went there.
Result<Answer> exchange(std::string_view url_in, const FetchOptions& o, const BodySink* sink) {
    const std::string url(url_in);
    auto while_fetching = [&url](const std::string& what) {
        return fail(what + " while fetching " + mask_secrets(url));
    };

    // A call with both user and password replaces the registration. An address that cannot be
    // parsed registers nothing, and its error is reported further down.
    if (o.digest_auth_user && o.digest_auth_password) {
        auto base = parse_address(url);
        if (base) digest_registration() = DigestRegistration{*o.digest_auth_user, *o.digest_auth_password, *base};
    }

    std::string body;
    bool post = !no_body(o.data);
    if (post) {
        Result<std::string> encoded;
        if (o.encoding == "urlencode")
            encoded = urlencode(o.data);
        else if (o.encoding == "serialized-json")
            encoded = json::encode(o.data);
        else
            encoded = form_bytes(o.data);
        // The data is quoted in the message, so it passes through data_text, which masks secrets
        // first.
        if (!encoded) return fail("Type error \"" + encoded.error() + "\", data=\"" + data_text(o.data) + "\"");
        body = std::move(*encoded);
    }

    Hop hop;
    hop.url = url;
    hop.post = post;
    hop.body = &body;
    for (const auto& [name, value] : o.header) put_field(hop.header, name, value);
    // Set after the caller's fields, so these two values replace any the caller supplied.
    put_field(hop.header, "Connection", "close");
    put_field(hop.header, "User-Agent", USER_AGENT);
    if (auto checked = check_header(hop.header); !checked) return while_fetching(checked.error());

    auto address = parse_address(url);
    if (!address) return while_fetching(address.error());
    hop.address = *address;
    // Later hops are compared with this first address, not with the hop before them, so a chain of
    // redirects cannot shift the reference.
    const Address origin = *address;

    Route route;
    // The first branch that applies wins: with no_proxy the digest registration is not consulted.
    // In the digest branch certificates are checked whatever insecure says.
    if (o.no_proxy) {
        route.use_proxy = false;
        route.verify = !o.insecure;
    } else if (o.digest_auth_user) {
        route.verify = true;
        // The registration may stem from an earlier call, so a user name without a password still
        // works with what was stored then.
        if (digest_registration()) route.digest = &*digest_registration();
    } else {
        route.verify = !o.insecure;
    }

    double seconds = o.timeout.value;
    // Written as a negated test so that NaN is caught along with zero and negative values; each
    // becomes one millisecond.
    if (!(seconds > 0)) seconds = 0.001;
    // 1e9 seconds are 1e18 nanoseconds, which still fits a signed 64-bit count; a much larger
    // timeout would overflow in the cast below.
    seconds = std::min(seconds, 1e9);
    // Fixed once for the whole chain: if the first hop takes 4 of 10 seconds, the next has about 6
    // left.
    const auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));

    Answer answer;
    for (int redirects = 0;; ++redirects) {
        // A new Answer for each hop, so that the fields and body of a redirect do not end up in
        // the final result.
        answer = Answer{};
        answer.sink = sink;
        answer.max_body = o.max_answer;
        Outcome out = perform(hop, route, deadline, answer);
        // This and the next two tests come before the switch because libcurl reports a stopped
        // callback as a failed transfer, which would hide the real cause.
        if (answer.sink_error) std::rethrow_exception(answer.sink_error);
        if (answer.too_large)
            return while_fetching("Answer of more than " + std::to_string(o.max_answer) + " bytes");
        if (answer.sink_stopped) {
            // perform reads the status only after a completed transfer, so it is taken from the
            // status line here; without it a stopped stream would fail the 2xx test below.
            answer.status = answer.line_status;
            break;
        }
        switch (out.failed) {
            case Failed::delivery:
                return fail("URL error \"" + mask_secrets(out.reason) + "\" for " + mask_secrets(url));
            case Failed::before_head:
            case Failed::after_head:
                return while_fetching(mask_secrets(out.reason));
            case Failed::none:
                break;
        }
        // Ten redirects are followed at most, which makes eleven requests. A redirect in the
        // eleventh answer is left alone and reported as an HTTP error.
        if (!is_redirect(answer.status) || out.redirect_url.empty() || redirects >= MAX_REDIRECTS) break;
        auto next = parse_address(out.redirect_url);
        if (!next) break;  // not followed: reported as the status it came with
        // A 307 or 308 repeats the body (a login form, an API secret); it goes on to no other
        // origin than the one the caller addressed, and the run ends with that answer instead.
        if (hop.post && (answer.status == 307 || answer.status == 308) && !same_origin(origin, *next)) break;
        // Credentials the caller built stay with the origin they were meant for.
        if (!same_origin(origin, *next)) {
            drop_field(hop.header, "Authorization");
            drop_field(hop.header, "Cookie");
        }
        // The next request becomes a GET, so the fields that describe the old body go too. A 307
        // or 308 within the origin keeps method and body.
        if (answer.status == 303 || (hop.post && (answer.status == 301 || answer.status == 302))) {
            hop.post = false;
            drop_field(hop.header, "Content-Type");
            drop_field(hop.header, "Content-Length");
        }
        hop.url = out.redirect_url;
        hop.address = *next;
    }

    // Redirects that were not followed also arrive here and fail with their own status.
    if (answer.status < 200 || answer.status > 299)
        // The reason phrase is the server's choice and may echo the request line.
        return fail("HTTP error \"" + std::to_string(answer.status) + " " + mask_secrets(answer.reason) +
                    "\" while fetching " + mask_secrets(url));
    return answer;
}

}  // namespace

// Success means a 2xx answer, including one the sink cut short by returning false. The sink may
// already have received data when a later failure is returned.
Result<void> fetch_stream(std::string_view url, const FetchOptions& o, const BodySink& sink) {
    auto answer = exchange(url, o, &sink);
    if (!answer) return fail(answer.error());
    return {};
}

Result<Value> fetch(std::string_view url_in, const FetchOptions& o) {
    const std::string url(url_in);
    auto exchanged = exchange(url, o, nullptr);
    if (!exchanged) return fail(exchanged.error());
    Answer& answer = *exchanged;
    auto while_fetching = [&url](const std::string& what) {
        return fail(what + " while fetching " + mask_secrets(url));
    };

    Value response;
    if (o.to_text) {
        std::string encoding;
        if (const Value* ct = find_header(answer.header, "Content-Type")) encoding = content_charset(ct->as_text());
        // Used when the content type is absent or names no charset.
        if (encoding.empty()) encoding = "UTF-8";
        try {
            response = Value(txt::to_text(Bytes{std::move(answer.body)}, encoding));
        } catch (const std::exception& e) {
            // Decoding reports trouble by throwing; it is turned into a failed Result that names
            // the masked address.
            return while_fetching(e.what());
        }
    } else {
        response = Value(Bytes{std::move(answer.body)});
    }
    if (!o.extended) return response;
    Value result(Map{});
    result.set("response", std::move(response));
    // The body has been moved out of answer by now, but status and header are still intact.
    result.set("status_code", Value(static_cast<std::int64_t>(answer.status)));
    result.set("response_header", Value(std::move(answer.header)));
    return result;
}

Result<Value> parse_json(std::string_view text) {
    auto v = json::decode(text);
    if (!v) return fail(v.error() + ". No JSON object could be decoded.");
    return v;
}

Result<Value> fetch_json(std::string_view url, const FetchOptions& options) {
    // Works on a copy because the caller's options are const. The text form is needed in both
    // branches below, which read the body with as_text.
    FetchOptions o = options;
    o.to_text = true;  // a JSON body is always read as text
    auto r = fetch(url, o);
    if (!r) return r;
    // Without extended the parsed document is the result itself; with it the document is added
    // beside the raw text, status and header.
    if (!o.extended) return parse_json(r->as_text());
    auto json = parse_json(r->at("response").as_text());
    if (!json) return json;
    r->set("response_json", std::move(*json));
    return r;
}

Result<Value> get_latest_version_from_github(std::string_view user, std::string_view repo, std::string_view key) {
    std::string url =
        std::string(GITHUB_API_URL) + "/repos/" + std::string(user) + "/" + std::string(repo) + "/releases/latest";
    auto r = fetch_json(url);
    if (!r) return r;
    // An answer that parses but counts as empty gives false instead of a lookup of key; a failed
    // fetch has already been returned as an error.
    if (!r->truthy()) return Value(false);
    return r->at(key);
}

}  // namespace lib::url
