// Tracks whether the installed OpenVPN is end-of-life, from its version banner and the
// release cycles of the end-of-life data.
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/base.hpp"
#include "lib/eolcatalog.hpp"
#include "lib/frame.hpp"
#include "lib/shell.hpp"
#include "lib/unicode.hpp"
#include "lib/value.hpp"
#include "lib/version.hpp"

namespace {

constexpr const char* VERSION = "2025022301";
constexpr const char* DESCRIPTION = "Tracks if OpenVPN is EOL.";

constexpr bool DEFAULT_CHECK_MAJOR = false;
constexpr bool DEFAULT_CHECK_MINOR = false;
constexpr bool DEFAULT_CHECK_PATCH = false;
constexpr bool DEFAULT_INSECURE = false;
constexpr bool DEFAULT_NO_PROXY = false;
constexpr std::int64_t DEFAULT_OFFSET_EOL = -30;
constexpr const char* DEFAULT_PATH = "/usr/sbin/openvpn";
constexpr std::int64_t DEFAULT_TIMEOUT = 8;

struct Args {
    bool ALWAYS_OK = false;
    bool CHECK_MAJOR = DEFAULT_CHECK_MAJOR;
    bool CHECK_MINOR = DEFAULT_CHECK_MINOR;
    bool CHECK_PATCH = DEFAULT_CHECK_PATCH;
    bool INSECURE = DEFAULT_INSECURE;
    bool NO_PROXY = DEFAULT_NO_PROXY;
    std::int64_t OFFSET_EOL = DEFAULT_OFFSET_EOL;
    std::string PATH = DEFAULT_PATH;
    std::int64_t TIMEOUT = DEFAULT_TIMEOUT;
};

Args parse_args(int argc, char** argv) {
    Args args;
    lib::frame::Parser parser(DESCRIPTION, VERSION);
    lib::frame::add_always_ok(parser, args.ALWAYS_OK);
    parser.flag("--check-major", args.CHECK_MAJOR,
                "Alert me when there is a new major release available, even if the current version of my product "
                "is not EOL. Example: Notify when I run v26 (not yet EOL) and v27 is available. Default: %(default)s");
    parser.flag("--check-minor", args.CHECK_MINOR,
                "Alert me when there is a new major.minor release available, even if the current version of my "
                "product is not EOL. Example: Notify when I run v26.2 (not yet EOL) and v26.3 is available. "
                "Default: %(default)s");
    parser.flag("--check-patch", args.CHECK_PATCH,
                "Alert me when there is a new major.minor.patch release available, even if the current version of "
                "my product is not EOL. Example: Notify when I run v26.2.7 (not yet EOL) and v26.2.8 is available. "
                "Default: %(default)s");
    lib::frame::add_insecure(parser, args.INSECURE);
    lib::frame::add_no_proxy(parser, args.NO_PROXY);
    parser.option("--offset-eol", args.OFFSET_EOL,
                  "Alert me n days before (\"-30\") or after an EOL date (\"30\" or \"+30\"). "
                  "Default: %(default)s days");
    parser.option("--path", args.PATH, "Local path to your OpenVPN binary. Default: %(default)s");
    lib::frame::add_timeout(parser, args.TIMEOUT);
    parser.parse(argc, argv);
    return args;
}

// End of a run of digits starting at `i`, or npos when there is none.
std::size_t digits_end(std::string_view s, std::size_t i) {
    std::size_t j = i;
    while (j < s.size() && lib::is_ascii_digit(s[j])) ++j;
    return j == i ? std::string_view::npos : j;
}

// The first "N " followed by digits.digits.digits: the "N" ends the word OpenVPN in the banner.
std::string find_version(std::string_view text) {
    for (std::size_t n = text.find("N "); n != std::string_view::npos; n = text.find("N ", n + 1)) {
        std::size_t start = n + 2, i = start;
        bool ok = true;
        for (int part = 0; part < 3 && ok; ++part) {
            if (part) {
                if (i >= text.size() || text[i] != '.') ok = false;
                else ++i;
            }
            if (ok) {
                std::size_t end = digits_end(text, i);
                if (end == std::string_view::npos) ok = false;
                else i = end;
            }
        }
        if (ok) return std::string(text.substr(start, i - start));
    }
    return {};
}

// The installed version as "M.m.p", or the empty text. Only standard output counts. The
// command is bounded by the run's time-out too, so a hanging binary cannot stall the check.
std::string get_installed_version(const std::string& path, std::int64_t timeout) {
    lib::shell::ExecOptions opts;
    opts.timeout = timeout;
    auto result = lib::shell::shell_exec(path + " --version", opts);
    if (!result) return {};
    return find_version(lib::strip(result->out));
}

void run(int argc, char** argv) {
    Args args = parse_args(argc, argv);
    std::string installed_version = get_installed_version(args.PATH, args.TIMEOUT);
    if (installed_version.empty()) lib::base::cu("OpenVPN `" + args.PATH + "` not found.");

    auto [state, msg] = lib::version::check_eol(lib::eolcatalog::product_address("openvpn"), installed_version,
                                                {.offset_eol = args.OFFSET_EOL,
                                                 .check_major = args.CHECK_MAJOR,
                                                 .check_minor = args.CHECK_MINOR,
                                                 .check_patch = args.CHECK_PATCH,
                                                 .insecure = args.INSECURE,
                                                 .no_proxy = args.NO_PROXY,
                                                 .timeout = args.TIMEOUT});
    std::string message = "OpenVPN v" + installed_version + " (" + msg + ")";
    std::string perfdata = lib::base::get_perfdata("tunnelage", lib::version::version2float(installed_version),
                                                   lib::none, lib::none, lib::none, 0, lib::none);
    lib::base::oao(message, state, perfdata, args.ALWAYS_OK);
}

}  // namespace

int main(int argc, char** argv) { return lib::frame::run(argc, argv, run); }
