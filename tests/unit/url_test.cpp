// lib::url against real servers on loopback: a recording python3 server (plain and TLS with a
// CA made by openssl here), lighttpd for digest authentication and tinyproxy as HTTP proxy.
#include "lib/url.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "clocks.hpp"
#include "lib/error.hpp"
#include "lib/unicode.hpp"
#include "tempdir.hpp"

namespace fs = std::filesystem;
using lib::Bytes;
using lib::List;
using lib::Map;
using lib::Value;

namespace {

const std::string PYTHON = "/usr/bin/python3";
const std::string SERVER_SCRIPT = std::string(ZV_SOURCE_DIR) + "/tests/servers/recording_server.py";

// ---- test plumbing --------------------------------------------------------------------------


void write_file(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
}

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// A child process that dies with the test: killed in the destructor, and by the kernel should
// the test process die first.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::string& stderr_path, bool pipes) {
        int in[2] = {-1, -1}, out[2] = {-1, -1};
        if (pipes && (pipe(in) != 0 || pipe(out) != 0)) throw std::runtime_error("pipe failed");
        pid_ = fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (pipes) {
                dup2(in[0], 0);
                dup2(out[1], 1);
                close(in[1]);
                close(out[0]);
            }
            int err = open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (err >= 0) {
                if (!pipes) dup2(err, 1);
                dup2(err, 2);
            }
            std::vector<char*> args;
            for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        if (pipes) {
            close(in[0]);
            close(out[1]);
            in_ = in[1];
            out_ = out[0];
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (in_ >= 0) close(in_);
        if (out_ >= 0) close(out_);
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            for (int i = 0; i < 100; ++i) {
                if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    // The first line the child prints, waiting at most 10 s.
    std::string read_line() {
        std::string line;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until) {
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char c;
            if (read(out_, &c, 1) != 1) break;
            if (c == '\n') return line;
            line += c;
        }
        throw std::runtime_error("child printed no line");
    }

private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
};

int free_port() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

bool wait_listening(int port) {
    for (int i = 0; i < 250; ++i) {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(s);
        if (ok) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// A port whose connections the kernel accepts and nobody ever reads or answers.
class SilentListener {
public:
    SilentListener() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(fd_, 16);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~SilentListener() { close(fd_); }
    int port = 0;

private:
    int fd_ = -1;
};

void clear_network_env() {
    for (const char* n : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                          "no_proxy", "NO_PROXY", "SSL_CERT_FILE", "SSL_CERT_DIR"})
        unsetenv(n);
}

// The recording server of tests/servers, with its route table and request log.
class RecordingServer {
public:
    explicit RecordingServer(const TempDir& dir, const std::string& name, const std::vector<std::string>& extra = {})
        : routes_(dir / (name + ".routes.json")), log_(dir / (name + ".log")) {
        write_file(routes_, "{}");
        std::vector<std::string> argv{PYTHON, SERVER_SCRIPT, "--routes", routes_, "--log", log_};
        argv.insert(argv.end(), extra.begin(), extra.end());
        child_ = std::make_unique<Child>(argv, dir / (name + ".stderr"), true);
        port = std::stoi(child_->read_line());
    }
    int port = 0;
    std::string url(const std::string& path, const std::string& scheme = "http") const {
        return scheme + "://127.0.0.1:" + std::to_string(port) + path;
    }
    void routes(const std::string& json) const { write_file(routes_, json); }
    std::vector<nlohmann::json> requests() const {
        std::vector<nlohmann::json> out;
        std::istringstream in(read_file(log_));
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) out.push_back(nlohmann::json::parse(line));
        return out;
    }
    nlohmann::json last() const {
        auto all = requests();
        if (all.empty()) throw std::runtime_error("no request recorded");
        return all.back();
    }
    void clear_log() const { write_file(log_, ""); }

private:
    std::string routes_, log_;
    std::unique_ptr<Child> child_;
};

using Fields = std::vector<std::pair<std::string, std::string>>;

Fields fields_of(const nlohmann::json& request) {
    Fields out;
    for (const auto& f : request["headers"]) out.emplace_back(f[0].get<std::string>(), f[1].get<std::string>());
    return out;
}

std::optional<std::string> field(const nlohmann::json& request, const std::string& name) {
    for (const auto& [k, v] : fields_of(request))
        if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
    return std::nullopt;
}

// ---- functions without a network ------------------------------------------------------------

TEST(UrlMask, HidesTokensPasswordsAndUserInformation) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"https://h/?password=abc&x=1", "https://h/?password********&x=1"},
        {"https://h/?access_token=abc&x=1", "https://h/?access_token********&x=1"},
        {"https://h/?Token=abc", "https://h/?Token=abc"},
        {"https://h/?token=", "https://h/?token="},
        {"https://h/?token=&password=s", "https://h/?token=&password********"},
        {"https://h/?password=a=b&c", "https://h/?password********&c"},
        {"https://h/a?token=1&token=2", "https://h/a?token********&token********"},
        {"https://user:secret@h:8443/p?x=1", "https://********@h:8443/p?x=1"},
        {"http://ghp_abc@h/", "http://********@h/"},
        {"http://h/p?mail=a@b", "http://h/p?mail=a@b"},
        {"", ""},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(lib::url::mask_secrets(in), want) << in;
}

TEST(UrlParseJson, TextsDecodeLikeBodies) {
    auto ok = lib::url::parse_json(R"({"b": [1, 2.0, null], "a": "x"})");
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(lib::str(*ok), "{'b': [1, 2.0, None], 'a': 'x'}");
    for (std::string_view bad : {"", "{", "[1,]", "nope"}) {
        auto r = lib::url::parse_json(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_TRUE(r.error().ends_with(". No JSON object could be decoded.")) << r.error();
    }
}

TEST(UrlStripTags, RemovesShortestTagsOnly) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"<b>bold</b> &amp; <i>x</i>", "bold &amp; x"},
        {"a < b > c", "a  c"},
        {"<<b>>", "<>"},
        {"<>", "<>"},
        {"x<y", "x<y"},
        {"<a\nhref='x'>link</a>", "link"},
        {"<a title='1>2'>t</a>", "2'>t"},
        {"<>x>", ""},
        {"caf\xC3\xA9 <br/>\xFF", "caf\xC3\xA9 \xFF"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(lib::url::strip_tags(in), want) << in;
}

// ---- plain HTTP -----------------------------------------------------------------------------

class UrlHttp : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        server_ = new RecordingServer(*dir_, "main");
        other_ = new RecordingServer(*dir_, "other");
    }
    static void TearDownTestSuite() {
        delete other_;
        delete server_;
        delete dir_;
    }
    void SetUp() override {
        clear_network_env();
        server_->clear_log();
        other_->clear_log();
    }
    static TempDir* dir_;
    static RecordingServer* server_;
    static RecordingServer* other_;
};
TempDir* UrlHttp::dir_ = nullptr;
RecordingServer* UrlHttp::server_ = nullptr;
RecordingServer* UrlHttp::other_ = nullptr;

TEST_F(UrlHttp, HeaderFieldsInOrderLaterReplacingEarlierWithoutRegardToCase) {
    server_->routes(R"({"*": {"body": "ok"}})");
    auto r = lib::url::fetch(server_->url("/h"), {.header = {{"user-agent", "mine"},
                                                             {"Accept", "application/json"},
                                                             {"X-Trace", "1"},
                                                             {"connection", "keep-alive"},
                                                             {"x-trace", "2"},
                                                             {"Cookie", ""}}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->as_text(), "ok");
    auto req = server_->last();
    EXPECT_EQ(req["method"], "GET");
    Fields want{{"Host", "127.0.0.1:" + std::to_string(server_->port)},
                {"User-Agent", "Zarnivelt Checkvane"},
                {"Accept", "application/json"},
                {"x-trace", "2"},
                {"Connection", "close"},
                {"Cookie", ""}};
    EXPECT_EQ(fields_of(req), want);
}

TEST_F(UrlHttp, PlainGetCarriesOnlyTheFieldsItMust) {
    server_->routes(R"({"*": {"body": "ok"}})");
    ASSERT_TRUE(lib::url::fetch(server_->url("/plain")));
    Fields want{{"Host", "127.0.0.1:" + std::to_string(server_->port)},
                {"Connection", "close"},
                {"User-Agent", "Zarnivelt Checkvane"}};
    EXPECT_EQ(fields_of(server_->last()), want);
}

TEST_F(UrlHttp, InvalidHeaderFieldsAreRefusedBeforeSending) {
    server_->routes(R"({"*": {"body": "ok"}})");
    auto r = lib::url::fetch(server_->url("/?token=t"), {.header = {{"Authorization", "Bearer x\r\nX-Evil: 1"}}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Invalid header value for 'Authorization' while fetching " + server_->url("/?token********"));
    r = lib::url::fetch(server_->url("/"), {.header = {{"Bad Name", "v"}}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Invalid header name 'Bad Name' while fetching " + server_->url("/"));
    // An address cut out of a page cannot add a field either.
    for (const char* tail : {"/a\r\nX-Evil: 1", "/a\nX-Evil: 1", "/a HTTP/1.1\r\nX-Evil: 1\r\n", "/a\r\n\r\nGET /b"}) {
        r = lib::url::fetch(server_->url(tail));
        EXPECT_FALSE(r) << tail;
    }
    EXPECT_TRUE(server_->requests().empty());
}

TEST_F(UrlHttp, BodyAndMethodFollowData) {
    server_->routes(R"({"*": {"body": "ok"}})");
    struct Case {
        std::string name;
        Value data;
        std::string encoding;
        lib::url::Header header;
        std::string method, body, content_type;
    };
    const std::string form = "application/x-www-form-urlencoded";
    const std::vector<Case> cases{
        {"none", Value(), "serialized-json", {}, "GET", "", ""},
        {"empty map", Value(Map{}), "serialized-json", {}, "GET", "", ""},
        {"empty list", Value(List{}), "urlencode", {}, "GET", "", ""},
        {"empty text", Value(""), "other", {}, "GET", "", ""},
        {"empty bytes", Value(Bytes{}), "urlencode", {}, "GET", "", ""},
        {"form map", Value(Map{{"a", "x y"}, {"b", "\xC3\xA4/"}}), "urlencode", {}, "POST", "a=x+y&b=%C3%A4%2F", form},
        {"form pairs",
         Value(List{List{"k", 1}, List{"k", true}, List{"~-._", "&="}}),
         "urlencode",
         {},
         "POST",
         "k=1&k=True&~-._=%26%3D",
         form},
        {"one field", Value(Map{{"grant_type", "password"}}), "urlencode", {}, "POST", "grant_type=password", form},
        {"json",
         Value(Map{{"b", 1}, {"a", List{2.5, Value()}}}),
         "serialized-json",
         {},
         "POST",
         R"({"b":1,"a":[2.5,null]})",
         form},
        {"json typed",
         Value(Map{{"x", "\xC3\xA4"}}),
         "serialized-json",
         {{"content-type", "application/json"}},
         "POST",
         R"({"x":"\u00e4"})",
         "application/json"},
        {"raw text", Value("plain text"), "raw", {}, "POST", "plain text", form},
        {"raw number", Value(42), "raw", {}, "POST", "42", form},
        {"json zero", Value(0), "serialized-json", {}, "POST", "0", form},
        {"json false", Value(false), "serialized-json", {}, "POST", "false", form},
    };
    for (const auto& c : cases) {
        auto r = lib::url::fetch(server_->url("/body"), {.header = c.header, .data = c.data, .encoding = c.encoding});
        ASSERT_TRUE(r) << c.name << ": " << r.error();
        auto req = server_->last();
        EXPECT_EQ(req["method"], c.method) << c.name;
        EXPECT_EQ(req["body"], c.body) << c.name;
        EXPECT_EQ(field(req, "Content-Type").value_or(""), c.content_type) << c.name;
        if (c.method == "GET") {
            EXPECT_FALSE(field(req, "Content-Length")) << c.name;
        }
    }
}

TEST_F(UrlHttp, DataWithoutABodyFormIsATypeErrorWithMaskedData) {
    struct Case {
        Value data;
        std::string encoding, message;
    };
    const std::vector<Case> cases{
        {Value("password=abc&x=1"), "urlencode",
         R"(Type error "not a valid non-string sequence or mapping object", data="password********&x=1")"},
        {Value(List{"a", "b"}), "urlencode",
         R"(Type error "not a valid non-string sequence or mapping object", data="['a', 'b']")"},
        {Value(Map{{"password", "abc"}, {"blob", Bytes{"\x01"}}}), "serialized-json",
         R"(Type error "Object of type bytes is not JSON serializable", data="{'password': '********', 'blob': b'\x01'}")"},
        {Value(List{List{"refresh_token", "abc"}, List{"n", std::nan("")}}), "serialized-json",
         R"(Type error "Out of range float values are not JSON compliant", data="[['refresh_token', '********'], ['n', nan]]")"},
    };
    for (const auto& c : cases) {
        auto r = lib::url::fetch(server_->url("/"), {.data = c.data, .encoding = c.encoding});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.message);
    }
    EXPECT_TRUE(server_->requests().empty());
}

TEST_F(UrlHttp, StatusOutsideSuccessIsAnHttpErrorWithMaskedAddress) {
    server_->routes(R"({
        "/missing": {"status": 404, "reason": "Not Found", "body": "nope"},
        "/bare": {"status": 503, "reason": null},
        "/moved": {"status": 304, "reason": "Not Modified"},
        "/echoed": {"status": 500,
                    "reason": "Bad request from https://ops:hunter2@gw/ GET /echoed?password=PW&access_token=TK HTTP/1.1"}
    })");
    struct Case {
        std::string path, message;
    };
    const std::vector<Case> cases{
        {"/missing?password=abc&x=1",
         "HTTP error \"404 Not Found\" while fetching " + server_->url("/missing?password********&x=1")},
        {"/bare", "HTTP error \"503 \" while fetching " + server_->url("/bare")},
        {"/moved", "HTTP error \"304 Not Modified\" while fetching " + server_->url("/moved")},
        // a reason phrase that echoes the request is masked like the address
        {"/echoed?password=PW&access_token=TK",
         "HTTP error \"500 Bad request from https://********@gw/ GET /echoed?password********&access_token********\""
         " while fetching " + server_->url("/echoed?password********&access_token********")},
    };
    for (const auto& c : cases) {
        auto r = lib::url::fetch(server_->url(c.path));
        ASSERT_FALSE(r) << c.path;
        EXPECT_EQ(r.error(), c.message);
        auto j = lib::url::fetch_json(server_->url(c.path));
        ASSERT_FALSE(j);
        EXPECT_EQ(j.error(), c.message);
    }
}

TEST_F(UrlHttp, RedirectsAreFollowedToTheFinalAnswer) {
    server_->routes(R"({
        "/old": {"status": 302, "reason": "Found", "headers": [["Location", "/new"]], "body": "moved"},
        "/abs": {"status": 301, "reason": "Moved", "headers": [["Location", "http://127.0.0.1:{port}/new"]]},
        "/see": {"status": 303, "reason": "See Other", "headers": [["Location", "new"]]},
        "/keep": {"status": 307, "reason": "Temporary Redirect", "headers": [["Location", "/new"]]},
        "/loop": {"status": 302, "reason": "Found", "headers": [["Location", "/loop"]]},
        "/new": {"body": "final", "headers": [["X-Final", "yes"]]}
    })");
    for (std::string path : {"/old", "/abs", "/see"}) {
        auto r = lib::url::fetch(server_->url(path), {.extended = true});
        ASSERT_TRUE(r) << path << ": " << r.error();
        EXPECT_EQ(r->at("response").as_text(), "final");
        EXPECT_EQ(r->at("status_code"), Value(200));
        EXPECT_NE(lib::url::find_header(r->at("response_header").as_map(), "x-final"), nullptr);
    }

    // A POST answered by 302 or 303 goes on as a GET without body; 307 keeps the request.
    ASSERT_TRUE(lib::url::fetch(server_->url("/old"), {.data = Value(Map{{"a", "1"}})}));
    auto reqs = server_->requests();
    ASSERT_GE(reqs.size(), 2u);
    EXPECT_EQ(reqs[reqs.size() - 2]["method"], "POST");
    EXPECT_EQ(reqs.back()["method"], "GET");
    EXPECT_EQ(reqs.back()["body"], "");
    EXPECT_FALSE(field(reqs.back(), "Content-Type"));
    ASSERT_TRUE(lib::url::fetch(server_->url("/keep"), {.data = Value(Map{{"a", "1"}})}));
    EXPECT_EQ(server_->last()["method"], "POST");
    EXPECT_EQ(server_->last()["body"], "a=1");

    auto r = lib::url::fetch(server_->url("/loop?token=x"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "HTTP error \"302 Found\" while fetching " + server_->url("/loop?token********"));
}

TEST_F(UrlHttp, AuthorizationStaysWithItsOrigin) {
    other_->routes(R"({"*": {"body": "elsewhere"}})");
    server_->routes(R"({
        "/away": {"status": 302, "reason": "Found", "headers": [["Location", ")" +
                    other_->url("/landing") + R"("]]},
        "/near": {"status": 302, "reason": "Found", "headers": [["Location", "/landing"]]},
        "/landing": {"body": "here"}
    })");
    lib::url::Header auth{{"Authorization", "Bearer secret"}, {"cookie", "session=s"}, {"X-Other", "kept"}};
    auto r = lib::url::fetch(server_->url("/away"), {.header = auth});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->as_text(), "elsewhere");
    EXPECT_EQ(field(server_->last(), "Authorization"), "Bearer secret");
    EXPECT_FALSE(field(other_->last(), "Authorization"));
    EXPECT_FALSE(field(other_->last(), "Cookie"));
    EXPECT_EQ(field(other_->last(), "X-Other"), "kept");

    ASSERT_TRUE(lib::url::fetch(server_->url("/near"), {.header = auth}));
    auto reqs = server_->requests();
    EXPECT_EQ(reqs.back()["path"], "/landing");
    EXPECT_EQ(field(reqs.back(), "Authorization"), "Bearer secret");
    EXPECT_EQ(field(reqs.back(), "Cookie"), "session=s");
}

TEST_F(UrlHttp, ABodyIsNeverRepeatedToAnotherOrigin) {
    other_->routes(R"({"*": {"body": "elsewhere"}})");
    server_->routes(R"({
        "/temp": {"status": 307, "reason": "Temporary Redirect", "headers": [["Location", ")" +
                    other_->url("/login") + R"("]]},
        "/perm": {"status": 308, "reason": "Permanent Redirect", "headers": [["Location", ")" +
                    other_->url("/login") + R"("]]},
        "/here": {"status": 308, "reason": "Permanent Redirect", "headers": [["Location", "/landing"]]},
        "/landing": {"body": "here"}
    })");
    const Value form(Map{{"password", "s3cret"}});
    struct Case {
        std::string path, status;
    } cases[] = {{"/temp", "307 Temporary Redirect"}, {"/perm", "308 Permanent Redirect"}};
    for (const auto& c : cases) {
        auto r = lib::url::fetch(server_->url(c.path), {.data = form});
        ASSERT_FALSE(r) << c.path;
        EXPECT_EQ(r.error(), "HTTP error \"" + c.status + "\" while fetching " + server_->url(c.path));
        auto j = lib::url::fetch_json(server_->url(c.path), {.data = form});
        ASSERT_FALSE(j) << c.path;
        EXPECT_EQ(j.error(), r.error());
    }
    EXPECT_TRUE(other_->requests().empty());

    // without a body the redirect is followed; within the origin the body goes on
    auto get = lib::url::fetch(server_->url("/temp"));
    ASSERT_TRUE(get) << get.error();
    EXPECT_EQ(get->as_text(), "elsewhere");
    auto same = lib::url::fetch(server_->url("/here"), {.data = form});
    ASSERT_TRUE(same) << same.error();
    EXPECT_EQ(server_->last()["method"], "POST");
    EXPECT_EQ(server_->last()["body"], "password=s3cret");
}

TEST_F(UrlHttp, BodyIsDecodedWithTheCharsetTheAnswerNames) {
    server_->routes(R"({
        "/latin1": {"headers": [["Content-Type", "text/plain; charset=ISO-8859-1"]], "body": "gr\u00fc\u00dfe"},
        "/quoted": {"headers": [["Content-Type", "text/plain; Charset=\"latin-1\""]], "body": "\u00e4"},
        "/plain": {"headers": [["Content-Type", "text/html"]], "body_utf8": "gr\u00fc\u00dfe"},
        "/broken": {"body": "a\u00ffb"},
        "/unknown": {"headers": [["Content-Type", "text/plain; charset=x-no-such-codec"]], "body": "x"}
    })");
    struct Case {
        std::string path, text;
    };
    const std::vector<Case> cases{
        {"/latin1",
         "gr\xC3\xBC\xC3\x9F"
         "e"},
        {"/quoted", "\xC3\xA4"},
        {"/plain",
         "gr\xC3\xBC\xC3\x9F"
         "e"},
        {"/broken",
         "a\xFF"
         "b"},  // undecodable bytes are carried, never a failure
    };
    for (const auto& c : cases) {
        auto r = lib::url::fetch(server_->url(c.path));
        ASSERT_TRUE(r) << c.path << ": " << r.error();
        EXPECT_EQ(r->as_text(), c.text) << c.path;
    }

    auto r = lib::url::fetch(server_->url("/unknown?password=abc&x=1"));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().ends_with(" while fetching " + server_->url("/unknown?password********&x=1"))) << r.error();
    EXPECT_NE(r.error().find("x-no-such-codec"), std::string::npos) << r.error();

    // Bytes are handed on as they came, whatever the charset says.
    auto b = lib::url::fetch(server_->url("/unknown"), {.to_text = false});
    ASSERT_TRUE(b) << b.error();
    EXPECT_EQ(*b, Value(Bytes{"x"}));
}

// Bytes as the recording server's routes carry them: each byte one code point.
std::string as_latin1_json(const std::string& bytes) {
    std::string out;
    for (unsigned char b : bytes) lib::append_utf8(out, b);
    return nlohmann::json(out).dump();
}

TEST_F(UrlHttp, AnswersAreBoundedAndDecompressedOnlyWhenAsked) {
    // 100000 times "a", gzip-compressed
    const std::string gz("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xed\xc1\x31\x01\x00\x00\x00\xc2\xa0\xac\xeb\x5f\xc2\x1a\x1e\x40\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xaf\x06\x87\xfa\xe2\x1b\xa0\x86\x01\x00", 133);
    nlohmann::json many = nlohmann::json::array();
    for (int i = 0; i < 20000; ++i) many.push_back({"X-Field-" + std::to_string(i), std::string(60, 'v')});
    server_->routes(R"({"/big": {"body": ")" + std::string(2000, 'b') + R"("},
        "/gz": {"headers": [["Content-Encoding", "gzip"]], "body": )" + as_latin1_json(gz) + R"(},
        "/fields": {"headers": )" + many.dump() + R"(, "body": "x"}})");

    auto r = lib::url::fetch(server_->url("/big"), {.max_answer = 1999});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Answer of more than 1999 bytes while fetching " + server_->url("/big"));
    r = lib::url::fetch(server_->url("/big"), {.max_answer = 2000});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->as_text().size(), 2000u);
    EXPECT_EQ(lib::url::MAX_ANSWER, 64u << 20);

    // Compressed bytes stay as they came unless the caller asked for compression.
    r = lib::url::fetch(server_->url("/gz"), {.to_text = false});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, Value(Bytes{gz}));
    const lib::url::Header accept{{"Accept-Encoding", "gzip"}};
    r = lib::url::fetch(server_->url("/gz"), {.header = accept});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->as_text(), std::string(100000, 'a'));
    // ... and then within the same bound.
    r = lib::url::fetch(server_->url("/gz"), {.header = accept, .max_answer = 50000});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Answer of more than 50000 bytes while fetching " + server_->url("/gz"));

    // A head of over a megabyte is refused too.
    r = lib::url::fetch(server_->url("/fields"));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().ends_with(" while fetching " + server_->url("/fields"))) << r.error();
}

TEST_F(UrlHttp, ExtendedResultKeepsStatusAndEveryHeaderField) {
    server_->routes(R"({"/ext": {"status": 201, "reason": "Created",
        "headers": [["Set-Cookie", "a=1"], ["X-Folded", "one"], ["Set-Cookie", "b=2"]], "body": "[1]"}})");
    auto r = lib::url::fetch(server_->url("/ext"), {.extended = true, .to_text = false});
    ASSERT_TRUE(r) << r.error();
    const Map& m = r->as_map();
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[0].first, "response");
    EXPECT_EQ(m[0].second, Value(Bytes{"[1]"}));
    EXPECT_EQ(m[1].first, "status_code");
    EXPECT_EQ(m[1].second, Value(201));
    EXPECT_EQ(m[2].first, "response_header");
    std::vector<std::string> cookies;
    for (const auto& [k, v] : m[2].second.as_map())
        if (k == "Set-Cookie") cookies.push_back(v.as_text());
    EXPECT_EQ(cookies, (std::vector<std::string>{"a=1", "b=2"}));
    const Value* len = lib::url::find_header(m[2].second.as_map(), "content-LENGTH");
    ASSERT_NE(len, nullptr);
    EXPECT_EQ(*len, Value("3"));

    auto j = lib::url::fetch_json(server_->url("/ext"), {.extended = true});
    ASSERT_TRUE(j) << j.error();
    std::vector<std::string> keys;
    for (const auto& [k, v] : j->as_map()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"response", "status_code", "response_header", "response_json"}));
    EXPECT_EQ(j->at("response"), Value("[1]"));
    EXPECT_EQ(j->at("response_json"), Value(List{1}));
}

TEST_F(UrlHttp, JsonAnswersBecomeOrderedValues) {
    server_->routes(R"({
        "/obj": {"body_utf8": "{\"z\": 1, \"a\": [1.0, 2.5, -3, 1e2, true, null, \"\u00e4\"], \"z\": {\"n\": 9007199254740993}, \"m\": 1}"},
        "/empty-list": {"body": "[]"},
        "/null": {"body": " null "},
        "/text": {"body": "\"hi\""}
    })");
    auto r = lib::url::fetch_json(server_->url("/obj"));
    ASSERT_TRUE(r) << r.error();
    const Map& m = r->as_map();
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[0].first, "z");  // first position, last value
    EXPECT_EQ(lib::str(m[0].second), "{'n': 9007199254740993}");
    EXPECT_EQ(m[1].first, "a");
    EXPECT_EQ(lib::str(m[1].second), "[1.0, 2.5, -3, 100.0, True, None, '\xC3\xA4']");
    EXPECT_TRUE(m[1].second.as_list()[0].is_float());
    EXPECT_TRUE(m[1].second.as_list()[2].is_int());
    EXPECT_EQ(m[2].first, "m");

    auto l = lib::url::fetch_json(server_->url("/empty-list"));
    ASSERT_TRUE(l);
    EXPECT_EQ(*l, Value(List{}));
    auto n = lib::url::fetch_json(server_->url("/null"));
    ASSERT_TRUE(n);
    EXPECT_TRUE(n->is_none());
    auto t = lib::url::fetch_json(server_->url("/text"));
    ASSERT_TRUE(t);
    EXPECT_EQ(*t, Value("hi"));
}

TEST_F(UrlHttp, BodiesThatAreNoJsonFailWithoutTheAddress) {
    std::string deep(5000, '[');
    server_->routes(R"({
        "/empty": {"body": ""},
        "/nocontent": {"status": 204, "reason": "No Content"},
        "/html": {"body": "<html>password=abc</html>"},
        "/cut": {"body": "{\"a\": 1"},
        "/deep": {"body": ")" +
                    deep + R"("}
    })");
    for (std::string path : {"/empty?token=t", "/nocontent", "/html", "/cut", "/deep"}) {
        auto r = lib::url::fetch_json(server_->url(path));
        ASSERT_FALSE(r) << path;
        EXPECT_TRUE(r.error().ends_with(". No JSON object could be decoded.")) << r.error();
        EXPECT_EQ(r.error().find("127.0.0.1"), std::string::npos) << r.error();
    }
    auto r = lib::url::fetch(server_->url("/nocontent"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, Value(""));
}

TEST_F(UrlHttp, StreamedBodyArrivesInPiecesFromTheFinalAnswerOnly) {
    std::string big(300000, 'x');
    for (std::size_t i = 0; i < big.size(); i += 97) big[i] = static_cast<char>('a' + i % 26);
    server_->routes(R"({
        "/old": {"status": 302, "reason": "Found", "headers": [["Location", "/big"]], "body": "moved"},
        "/big": {"body": ")" +
                    big + R"("},
        "/drip": {"mode": "drip-body", "interval": 0.05, "body": "abc"},
        "/gone": {"status": 404, "reason": "Not Found", "body": "nothing here"}
    })");
    for (std::string path : {"/big", "/old"}) {
        std::string got;
        int pieces = 0;
        auto r = lib::url::fetch_stream(server_->url(path), {}, [&](std::string_view piece) {
            got += piece;
            ++pieces;
            return true;
        });
        ASSERT_TRUE(r) << path << ": " << r.error();
        EXPECT_EQ(got, big) << path;
        EXPECT_GT(pieces, 1) << path;
    }

    // Each piece is handed on as it arrives, not once the answer is complete.
    std::vector<std::string> pieces;
    ASSERT_TRUE(lib::url::fetch_stream(server_->url("/drip"), {}, [&](std::string_view piece) {
        pieces.emplace_back(piece);
        return true;
    }));
    EXPECT_EQ(pieces, (std::vector<std::string>{"a", "b", "c"}));

    // A failed answer fails as with fetch, and its body goes nowhere.
    bool called = false;
    auto gone = lib::url::fetch_stream(server_->url("/gone?token=t"), {}, [&](std::string_view) {
        called = true;
        return true;
    });
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), lib::url::fetch(server_->url("/gone?token=t")).error());
    EXPECT_FALSE(called);
}

TEST_F(UrlHttp, StreamSinkStopsOrRaisesThroughTheTransfer) {
    server_->routes(R"({"*": {"body": ")" + std::string(200000, 'y') + R"("}})");
    std::size_t seen = 0;
    auto stopped = lib::url::fetch_stream(server_->url("/"), {}, [&](std::string_view piece) {
        seen += piece.size();
        return false;
    });
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_GT(seen, 0u);
    EXPECT_LT(seen, 200000u);

    // Raised errors, exit requests among them, come out of the call unchanged.
    auto raise = [](auto error) { return [error](std::string_view) -> bool { throw error; }; };
    EXPECT_THROW((void)lib::url::fetch_stream(server_->url("/"), {}, raise(lib::ValueError("bad piece"))),
                 lib::ValueError);
    try {
        (void)lib::url::fetch_stream(server_->url("/"), {}, raise(lib::ExitRequest{2}));
        ADD_FAILURE() << "no exit request";
    } catch (const lib::ExitRequest& e) {
        EXPECT_EQ(e.code, 2);
    }
}

TEST_F(UrlHttp, DeliveryAndAddressFailures) {
    int dead = free_port();
    std::string dead_url = "http://127.0.0.1:" + std::to_string(dead) + "/?password=abc&x=1";
    auto r = lib::url::fetch(dead_url);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("URL error \"")) << r.error();
    EXPECT_TRUE(r.error().ends_with("\" for http://127.0.0.1:" + std::to_string(dead) + "/?password********&x=1"))
        << r.error();

    auto u = lib::url::fetch("http://user:hunter2@127.0.0.1:" + std::to_string(dead) + "/x?token=abc");
    ASSERT_FALSE(u);
    EXPECT_EQ(u.error().find("hunter2"), std::string::npos) << u.error();
    EXPECT_TRUE(u.error().ends_with(" for http://********@127.0.0.1:" + std::to_string(dead) + "/x?token********"))
        << u.error();

    for (std::string bad : {"127.0.0.1/path?password=abc", "", "ftp://127.0.0.1/file", "http://"}) {
        auto b = lib::url::fetch(bad);
        ASSERT_FALSE(b) << bad;
        EXPECT_TRUE(b.error().ends_with(" while fetching " + lib::url::mask_secrets(bad))) << b.error();
        EXPECT_FALSE(b.error().starts_with("URL error")) << b.error();
    }
}

TEST_F(UrlHttp, BodyCutShortFailsAfterTheHead) {
    server_->routes(R"({"/short": {"body": "0123456789", "length": 100}})");
    auto r = lib::url::fetch(server_->url("/short?password=abc&x=1"));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().ends_with(" while fetching " + server_->url("/short?password********&x=1"))) << r.error();
    EXPECT_FALSE(r.error().starts_with("URL error")) << r.error();
}

TEST_F(UrlHttp, SilentAndDrippingServersEndWithinTheTimeout) {
    server_->routes(R"({
        "/hang": {"mode": "hang"},
        "/drip-head": {"mode": "drip", "interval": 0.2, "body": "never mind"},
        "/drip-body": {"mode": "drip-body", "interval": 0.05, "body": ")" +
                    std::string(200, 'x') + R"("}
    })");
    SilentListener silent;
    for (std::string path : {"/hang", "/drip-head", "/drip-body", "silent"}) {
        std::string url =
            path == "silent" ? "http://127.0.0.1:" + std::to_string(silent.port) + "/" : server_->url(path);
        auto t0 = std::chrono::steady_clock::now();
        auto r = lib::url::fetch(url + "?token=abc", {.timeout = 1});
        double took = seconds_since(t0);
        ASSERT_FALSE(r) << path;
        EXPECT_GE(took, 0.9) << path;
        EXPECT_LT(took, timed_out_within(1)) << path;
        EXPECT_TRUE(r.error().ends_with(" while fetching " + url + "?token********")) << r.error();
    }
    // Whole numbers as the --timeout option holds them, and decimals.
    std::int64_t whole = 1;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(lib::url::fetch(server_->url("/hang"), {.timeout = whole}));
    EXPECT_LT(seconds_since(t0), timed_out_within(1));
    t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(lib::url::fetch(server_->url("/hang"), {.timeout = 0.3}));
    EXPECT_LT(seconds_since(t0), timed_out_within(0.3));
    // A time-out of nothing fails at once instead of waiting for ever.
    t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(lib::url::fetch(server_->url("/hang"), {.timeout = 0}));
    EXPECT_LT(seconds_since(t0), timed_out_within(0));
}

// ---- proxies --------------------------------------------------------------------------------

class UrlProxy : public UrlHttp {
protected:
    static void SetUpTestSuite() {
        UrlHttp::SetUpTestSuite();
        proxy_port_ = free_port();
        write_file(*dir_ / "tinyproxy.conf", "Port " + std::to_string(proxy_port_) +
                                                 "\n"
                                                 "Listen 127.0.0.1\n"
                                                 "User nobody\n"
                                                 "Group nogroup\n"
                                                 "Timeout 30\n"
                                                 "MaxClients 20\n"
                                                 "Allow 127.0.0.1\n"
                                                 "ViaProxyName \"testproxy\"\n");
        proxy_ =
            new Child({"/usr/bin/tinyproxy", "-d", "-c", *dir_ / "tinyproxy.conf"}, *dir_ / "tinyproxy.stderr", false);
        if (!wait_listening(proxy_port_)) throw std::runtime_error("tinyproxy did not start");
    }
    static void TearDownTestSuite() {
        delete proxy_;
        UrlHttp::TearDownTestSuite();
    }
    static std::string proxy_url() { return "http://127.0.0.1:" + std::to_string(proxy_port_); }
    static int proxy_port_;
    static Child* proxy_;
};
int UrlProxy::proxy_port_ = 0;
Child* UrlProxy::proxy_ = nullptr;

TEST_F(UrlProxy, EnvironmentProxyInEitherLetterCase) {
    server_->routes(R"({"*": {"body": "via"}})");
    for (const char* var : {"http_proxy", "HTTP_PROXY"}) {
        clear_network_env();
        setenv(var, proxy_url().c_str(), 1);
        auto r = lib::url::fetch(server_->url("/p"));
        ASSERT_TRUE(r) << var << ": " << r.error();
        EXPECT_EQ(r->as_text(), "via");
        auto via = field(server_->last(), "Via");
        ASSERT_TRUE(via) << var;
        EXPECT_NE(via->find("testproxy"), std::string::npos);
    }
}

TEST_F(UrlProxy, NoProxyGoesDirectAndExceptionsAreHonoured) {
    server_->routes(R"({"/p": {"body": "direct"}, "/hang": {"mode": "hang"}})");
    std::string dead = "http://127.0.0.1:" + std::to_string(free_port());
    setenv("http_proxy", dead.c_str(), 1);
    setenv("HTTPS_PROXY", dead.c_str(), 1);

    auto via_dead = lib::url::fetch(server_->url("/p"));
    ASSERT_FALSE(via_dead);
    EXPECT_TRUE(via_dead.error().starts_with("URL error")) << via_dead.error();

    auto direct = lib::url::fetch(server_->url("/p"), {.no_proxy = true});
    ASSERT_TRUE(direct) << direct.error();
    EXPECT_EQ(direct->as_text(), "direct");
    EXPECT_FALSE(field(server_->last(), "Via"));

    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(lib::url::fetch(server_->url("/hang"), {.no_proxy = true, .timeout = 1}));
    EXPECT_LT(seconds_since(t0), timed_out_within(1));

    setenv("NO_PROXY", "localhost,127.0.0.1", 1);
    auto excepted = lib::url::fetch(server_->url("/p"));
    ASSERT_TRUE(excepted) << excepted.error();
    EXPECT_FALSE(field(server_->last(), "Via"));
}

TEST_F(UrlProxy, AProxyThatNeverAnswersEndsWithinTheTimeout) {
    TempDir d;
    RecordingServer silent(d, "silent");
    silent.routes(R"({"*": {"mode": "hang"}})");
    setenv("http_proxy", silent.url("").c_str(), 1);
    auto t0 = std::chrono::steady_clock::now();
    auto r = lib::url::fetch("http://127.0.0.1:9/?password=abc", {.timeout = 1});
    EXPECT_LT(seconds_since(t0), timed_out_within(1));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().ends_with("http://127.0.0.1:9/?password********")) << r.error();
    // What the proxy was sent: the same fields as a direct request, nothing of the client's own.
    auto req = silent.last();
    EXPECT_EQ(req["path"], "http://127.0.0.1:9/?password=abc");
    Fields want{{"Host", "127.0.0.1:9"}, {"Connection", "close"}, {"User-Agent", "Zarnivelt Checkvane"}};
    EXPECT_EQ(fields_of(req), want);
}

// ---- TLS ------------------------------------------------------------------------------------

void run_openssl(const std::vector<std::string>& args, const TempDir& dir) {
    std::vector<std::string> argv{"/usr/bin/openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        if (chdir(dir.path.c_str()) != 0) _exit(126);
        std::vector<char*> a;
        for (auto& s : argv) a.push_back(s.data());
        a.push_back(nullptr);
        execv(a[0], a.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("openssl failed");
}

// A test CA and server certificates signed by it: one for 127.0.0.1 and `host`, one for a
// name the tests never connect to.
void make_certificates(const TempDir& dir, const std::string& host) {
    run_openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
                 "-subj", "/CN=Checkvane Test CA"},
                dir);
    auto issue = [&](const std::string& name, const std::string& san) {
        write_file(dir / (name + ".ext"), "subjectAltName=" + san + "\n");
        run_openssl({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key", "-out", name + ".csr", "-subj",
                     "/CN=" + name},
                    dir);
        run_openssl({"x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                     "-out", name + ".pem", "-days", "2", "-extfile", name + ".ext"},
                    dir);
    };
    issue("good", "IP:127.0.0.1,DNS:" + host);
    issue("wrong", "DNS:wrong.example");
}

class UrlTls : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        make_certificates(*dir_, "api.github.com");
        good_ = new RecordingServer(*dir_, "good", {"--cert", *dir_ / "good.pem", "--key", *dir_ / "good.key"});
        wrong_ = new RecordingServer(*dir_, "wrong", {"--cert", *dir_ / "wrong.pem", "--key", *dir_ / "wrong.key"});
        good_->routes(R"({"*": {"body": "secure"}})");
        wrong_->routes(R"({"*": {"body": "secure"}})");
    }
    static void TearDownTestSuite() {
        delete wrong_;
        delete good_;
        delete dir_;
    }
    void SetUp() override { clear_network_env(); }
    static void trust_test_ca() { setenv("SSL_CERT_FILE", (*dir_ / "ca.pem").c_str(), 1); }
    static TempDir* dir_;
    static RecordingServer* good_;
    static RecordingServer* wrong_;
};
TempDir* UrlTls::dir_ = nullptr;
RecordingServer* UrlTls::good_ = nullptr;
RecordingServer* UrlTls::wrong_ = nullptr;

TEST_F(UrlTls, UnknownAuthorityIsRefusedUnlessInsecure) {
    std::string url = good_->url("/?password=abc", "https");
    auto r = lib::url::fetch(url);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("URL error \"")) << r.error();
    EXPECT_TRUE(r.error().ends_with("\" for " + good_->url("/?password********", "https"))) << r.error();

    auto ok = lib::url::fetch(url, {.insecure = true});
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->as_text(), "secure");
}

TEST_F(UrlTls, TrustedAuthorityWithMatchingNameIsAccepted) {
    trust_test_ca();
    auto ok = lib::url::fetch(good_->url("/", "https"));
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->as_text(), "secure");

    auto mismatch = lib::url::fetch(wrong_->url("/", "https"));
    ASSERT_FALSE(mismatch);
    EXPECT_TRUE(mismatch.error().starts_with("URL error \"")) << mismatch.error();
    EXPECT_TRUE(lib::url::fetch(wrong_->url("/", "https"), {.insecure = true}));
}

TEST_F(UrlTls, DigestCredentialsKeepCertificateChecksUnlessNoProxy) {
    std::string url = good_->url("/", "https");
    auto checked = lib::url::fetch(url, {.insecure = true, .digest_auth_user = "u", .digest_auth_password = "p"});
    ASSERT_FALSE(checked);
    EXPECT_TRUE(checked.error().starts_with("URL error")) << checked.error();
    auto own = lib::url::fetch(
        url, {.insecure = true, .no_proxy = true, .digest_auth_user = "u", .digest_auth_password = "p"});
    ASSERT_TRUE(own) << own.error();
}

TEST_F(UrlTls, HandshakeWithASilentServerEndsWithinTheTimeout) {
    SilentListener silent;
    auto t0 = std::chrono::steady_clock::now();
    auto r = lib::url::fetch("https://127.0.0.1:" + std::to_string(silent.port) + "/", {.timeout = 1});
    EXPECT_LT(seconds_since(t0), timed_out_within(1));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("URL error")) << r.error();
}

TEST_F(UrlTls, LatestGithubReleaseThroughATunnel) {
    // The proxy plays api.github.com itself, with a certificate from the test CA.
    TempDir d;
    RecordingServer tunnel(d, "tunnel", {"--tunnel-cert", *dir_ / "good.pem", "--tunnel-key", *dir_ / "good.key"});
    trust_test_ca();
    setenv("https_proxy", tunnel.url("").c_str(), 1);

    tunnel.routes(R"({"/repos/me/tool/releases/latest": {"body": "{\"name\": \"Tool 2\", \"tag_name\": \"v2.0\"}"},
                      "/private": {"body": "{}"}})");
    // Credentials go through the tunnel to the server, not to the proxy in the CONNECT.
    ASSERT_TRUE(lib::url::fetch_json("https://api.github.com/private", {.header = {{"Authorization", "token t"}}}));
    auto sent = tunnel.requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]["method"], "CONNECT");
    EXPECT_FALSE(field(sent[0], "Authorization"));
    EXPECT_FALSE(field(sent[0], "User-Agent"));
    EXPECT_EQ(field(sent[1], "Authorization"), "token t");
    tunnel.clear_log();

    auto r = lib::url::get_latest_version_from_github("me", "tool");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, Value("v2.0"));
    auto reqs = tunnel.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0]["method"], "CONNECT");
    EXPECT_EQ(reqs[0]["path"], "api.github.com:443");
    EXPECT_EQ(reqs[1]["path"], "/repos/me/tool/releases/latest");
    auto named = lib::url::get_latest_version_from_github("me", "tool", "name");
    ASSERT_TRUE(named);
    EXPECT_EQ(*named, Value("Tool 2"));

    tunnel.routes(R"({"*": {"body": "{}"}})");
    auto empty = lib::url::get_latest_version_from_github("me", "tool");
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, Value(false));

    tunnel.routes(R"({"*": {"body": "{\"name\": \"x\"}"}})");
    EXPECT_THROW((void)lib::url::get_latest_version_from_github("me", "tool"), lib::KeyError);
    tunnel.routes(R"({"*": {"body": "[1]"}})");
    EXPECT_THROW((void)lib::url::get_latest_version_from_github("me", "tool"), lib::TypeError);

    tunnel.routes(R"({"*": {"status": 403, "reason": "rate limit exceeded"}})");
    auto denied = lib::url::get_latest_version_from_github("me", "tool");
    ASSERT_FALSE(denied);
    EXPECT_EQ(
        denied.error(),
        "HTTP error \"403 rate limit exceeded\" while fetching https://api.github.com/repos/me/tool/releases/latest");
}

// ---- digest authentication ------------------------------------------------------------------

std::string md5_hex(const TempDir& dir, const std::string& text) {
    write_file(dir / "md5.in", text);
    std::string out = dir / "md5.out";
    run_openssl({"dgst", "-md5", "-r", "-out", out, dir / "md5.in"}, dir);
    return read_file(out).substr(0, 32);
}

class UrlDigest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        port_ = free_port();
        fs::create_directories(dir_->path / "www" / "protected" / "deeper");
        fs::create_directories(dir_->path / "www" / "open");
        write_file(*dir_ / "www/protected/index.html", "index");
        write_file(*dir_ / "www/protected/page.txt", "inside");
        write_file(*dir_ / "www/protected/deeper/page.txt", "deeper");
        write_file(*dir_ / "www/open/page.txt", "open");
        write_file(*dir_ / "htdigest", "alice:checkvane:" + md5_hex(*dir_, "alice:checkvane:wonder") + "\n");
        write_file(*dir_ / "lighttpd.conf",
                   "server.modules = (\"mod_auth\", \"mod_authn_file\")\n"
                   "server.document-root = \"" +
                       *dir_ / "www" +
                       "\"\n"
                       "server.bind = \"127.0.0.1\"\n"
                       "server.port = " +
                       std::to_string(port_) +
                       "\n"
                       "server.errorlog = \"" +
                       *dir_ / "lighttpd.error" +
                       "\"\n"
                       "index-file.names = (\"index.html\")\n"
                       "mimetype.assign = (\".txt\" => \"text/plain; charset=utf-8\")\n"
                       "auth.backend = \"htdigest\"\n"
                       "auth.backend.htdigest.userfile = \"" +
                       *dir_ / "htdigest" +
                       "\"\n"
                       "auth.require = (\"/protected/\" => (\"method\" => \"digest\", \"realm\" => \"checkvane\", "
                       "\"require\" => \"valid-user\"))\n");
        server_ =
            new Child({"/usr/sbin/lighttpd", "-D", "-f", *dir_ / "lighttpd.conf"}, *dir_ / "lighttpd.stderr", false);
        if (!wait_listening(port_))
            throw std::runtime_error("lighttpd did not start: " + read_file(*dir_ / "lighttpd.stderr"));
    }
    static void TearDownTestSuite() {
        delete server_;
        delete dir_;
    }
    void SetUp() override { clear_network_env(); }
    static std::string url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    static TempDir* dir_;
    static int port_;
    static Child* server_;
};
TempDir* UrlDigest::dir_ = nullptr;
int UrlDigest::port_ = 0;
Child* UrlDigest::server_ = nullptr;

// One test, since the registration is process-wide and the steps build on each other.
TEST_F(UrlDigest, RegisteredCredentialsAnswerChallengesBelowTheirAddress) {
    auto anon = lib::url::fetch(url("/protected/page.txt"));
    ASSERT_FALSE(anon);
    EXPECT_TRUE(anon.error().starts_with("HTTP error \"401 ")) << anon.error();

    auto wrong =
        lib::url::fetch(url("/protected/page.txt"), {.digest_auth_user = "alice", .digest_auth_password = "nope"});
    ASSERT_FALSE(wrong);
    EXPECT_TRUE(wrong.error().starts_with("HTTP error \"401 ")) << wrong.error();

    auto ok = lib::url::fetch(url("/protected/"), {.digest_auth_user = "alice", .digest_auth_password = "wonder"});
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->as_text(), "index");

    // The user alone meets the registration for addresses below it.
    auto below = lib::url::fetch(url("/protected/deeper/page.txt"), {.digest_auth_user = "alice"});
    ASSERT_TRUE(below) << below.error();
    EXPECT_EQ(below->as_text(), "deeper");

    // Not without the user, and not on the route without proxy.
    EXPECT_FALSE(lib::url::fetch(url("/protected/page.txt")));
    EXPECT_FALSE(lib::url::fetch(url("/protected/page.txt"), {.no_proxy = true, .digest_auth_user = "alice"}));

    // Registered for a deeper address, a shallower one is not covered.
    ASSERT_TRUE(lib::url::fetch(url("/protected/deeper/page.txt"),
                                {.digest_auth_user = "alice", .digest_auth_password = "wonder"}));
    EXPECT_FALSE(lib::url::fetch(url("/protected/page.txt"), {.digest_auth_user = "alice"}));

    auto open = lib::url::fetch(url("/open/page.txt"), {.digest_auth_user = "alice"});
    ASSERT_TRUE(open) << open.error();
    EXPECT_EQ(open->as_text(), "open");
}

}  // namespace
