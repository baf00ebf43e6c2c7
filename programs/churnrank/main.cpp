// Finds fast-flapping services: counts the service events of IcingaDB Web's event history per
// service within a look-back window and rates each count against the thresholds.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include "lib/base.hpp"
#include "lib/base64.hpp"
#include "lib/db_sqlite.hpp"
#include "lib/disk.hpp"
#include "lib/frame.hpp"
#include "lib/human.hpp"
#include "lib/ini.hpp"
#include "lib/secret.hpp"
#include "lib/table.hpp"
#include "lib/time.hpp"
#include "lib/unicode.hpp"
#include "lib/url.hpp"
#include "lib/value.hpp"
#include "programs/churnrank/event_stream.hpp"

namespace {

constexpr const char* VERSION = "2025030301";
constexpr const char* DESCRIPTION =
    "Counts the number of state changes per service within a given lookback interval, which makes it "
    "possible to detect fast-flapping services.\n"
    "The data is taken from the 'History > Event Overview' view in IcingaDB.\n"
    "A row of the table such as\n"
    "myhost ! Swap Usage ! 10 ! [WARNING]\n"
    "means that the service \"Swap Usage\" on host \"myhost\" had 10 service state changes within the "
    "lookback interval, so that you can now examine its history.";

constexpr std::int64_t DEFAULT_CRIT = 19;
constexpr bool DEFAULT_INSECURE = false;
constexpr std::int64_t DEFAULT_LOOKBACK = 14400;
constexpr bool DEFAULT_NO_PROXY = false;
constexpr const char* DEFAULT_PWFILE = "/var/spool/icinga2/.icingaweb";
constexpr std::int64_t DEFAULT_TIMEOUT = 8;
constexpr std::int64_t DEFAULT_WARN = 5;

constexpr std::string_view DB_FILENAME = "zarnivelt-checkvane-churnrank.db";
// Held from before the connect to after the close, so that runs that overlap take turns with
// the one table. A file of its own: the database file may be deleted and made anew meanwhile.
constexpr std::string_view LOCK_FILENAME = "zarnivelt-checkvane-churnrank.lock";
// As long as a statement waits for SQLite's own lock.
constexpr auto LOCK_WAIT = std::chrono::seconds(5);

constexpr std::string_view TABLE_DEFINITION =
    "host_id TEXT NOT NULL,\n"
    "host_display_name TEXT NOT NULL,\n"
    "service_id TEXT NOT NULL,\n"
    "service_display_name TEXT NOT NULL,\n"
    "state_event_time TEXT NOT NULL";

constexpr std::string_view COUNT_QUERY =
    "\n"
    "        select host_display_name, service_display_name, count(*) as cnt\n"
    "        from perfdata\n"
    "        where 1\n"
    "        group by host_id, service_id\n"
    "        order by cnt desc\n"
    "        ";

struct Args {
    bool ALWAYS_OK = false;
    std::int64_t CRIT = DEFAULT_CRIT;
    bool INSECURE = DEFAULT_INSECURE;
    std::int64_t LOOKBACK = DEFAULT_LOOKBACK;
    bool NO_PROXY = DEFAULT_NO_PROXY;
    std::optional<std::string> PASSWORD;
    std::string PWFILE = DEFAULT_PWFILE;
    std::int64_t TIMEOUT = DEFAULT_TIMEOUT;
    std::optional<std::string> URL;
    std::optional<std::string> USERNAME;
    std::int64_t WARN = DEFAULT_WARN;
};

Args parse_args(int argc, char** argv) {
    Args args;
    lib::frame::Parser parser(DESCRIPTION, VERSION);
    lib::frame::add_always_ok(parser, args.ALWAYS_OK);
    parser.option("-c,--critical", args.CRIT,
                  "Critical number of state changes per service within the \"lookback\" period. Supports Nagios "
                  "ranges. Default: %(default)s");
    lib::frame::add_insecure(parser, args.INSECURE);
    parser.option("--lookback", args.LOOKBACK,
                  "Seconds in the past that the plugin should consider when looking for data. Default: %(default)s");
    lib::frame::add_no_proxy(parser, args.NO_PROXY);
    parser.option("--password", args.PASSWORD,
                  "IcingaWeb Password. Takes precedence over setting in `--password-file`.");
    parser.option("--pwfile", args.PWFILE,
                  "Specifies a password file to read \"url\", \"user\" or \"password\" for IcingaWeb from (instead "
                  "of specifying them on the command line), for example `/var/spool/icinga2/.icingaweb`. "
                  "Default: %(default)s");
    lib::frame::add_timeout(parser, args.TIMEOUT);
    parser.option("--url", args.URL,
                  "URL to IcingaDB > History > Event Overview, including filter parameters. Takes precedence over "
                  "setting in `--password-file`.Something like "
                  "`https://icinga.example.com/icingaweb2/icingadb/history?limit=250");
    parser.option("--username", args.USERNAME,
                  "IcingaWeb Username. Takes precedence over setting in `--password-file`.");
    parser.option("-w,--warning", args.WARN,
                  "Warning number of state changes per service within the \"lookback\" period. Supports Nagios "
                  "ranges. Default: %(default)s");
    parser.parse(argc, argv);
    return args;
}

// Fills what the options left open from the password file, first match in file order.
void read_pwfile(Args& args) {
    auto read = lib::ini::read(args.PWFILE);
    if (!read) return;  // no file to read
    const lib::ini::Config config = lib::base::coe(std::move(*read));
    const auto fill = [&](std::optional<std::string>& option, const std::function<bool(const std::string&)>& match) {
        if (option) return;
        if (const std::string* value = config.first(match)) option = *value;
    };
    fill(args.USERNAME, [](const std::string& key) { return key.starts_with("user"); });
    fill(args.PASSWORD, [](const std::string& key) { return key == "password"; });
    fill(args.URL, [](const std::string& key) { return key == "url"; });
}

// Waits up to LOCK_WAIT for the lock of the scratch table in `dir`; the descriptor stays open
// (and the lock held) until the process ends.
lib::Result<int> lock_scratch_table(const std::string& dir) {
    const std::string path = dir + (dir.ends_with('/') ? "" : "/") + std::string(LOCK_FILENAME);
    // the folder is the user's own; a link in it is still no lock file
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    const std::string db = dir + (dir.ends_with('/') ? "" : "/") + std::string(DB_FILENAME);
    if (fd < 0) return lib::fail("Connecting to DB " + db + " failed, Error: " + std::strerror(errno));
    const auto deadline = std::chrono::steady_clock::now() + LOCK_WAIT;
    auto pause = std::chrono::milliseconds(1);
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) {
            const int err = errno;
            ::close(fd);
            return lib::fail("Connecting to DB " + db + " failed, Error: " + std::strerror(err));
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ::close(fd);
            return lib::fail("Connecting to DB " + db + " failed, Error: database is locked");
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(25));
    }
    return fd;
}

std::string basic_credentials(const Args& args) {
    return lib::str(args.USERNAME ? lib::Value(*args.USERNAME) : lib::Value()) + ":" +
           lib::str(args.PASSWORD ? lib::Value(*args.PASSWORD) : lib::Value());
}

// Streams the history list to `sink`; the result of the request.
lib::Result<void> get_data(const Args& args, const lib::url::BodySink& sink) {
    const std::string credentials = basic_credentials(args);
    // UTF-8 text is its own byte form, and Base64 is ASCII: no conversion on either side
    const std::string encoded = lib::base64::encode(credentials);
    if (args.PASSWORD) {
        lib::secret::add(credentials);
        lib::secret::add(encoded);
    }
    lib::url::Header header = {{"Authorization", "Basic " + encoded}, {"Accept", "application/json"}};
    // no URL from the options or the file: the HTTP layer takes none as an error, not a failure
    if (!args.URL) throw lib::TypeError("the URL must be text, not NoneType");
    return lib::url::fetch_stream(
        *args.URL, {.insecure = args.INSECURE, .no_proxy = args.NO_PROXY, .timeout = args.TIMEOUT, .header = header},
        sink);
}

bool is_digits(std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// Epoch seconds of an event time. IcingaDB Web 1.0 writes epoch seconds with milliseconds
// ("1798715724.397"), later releases "2025-03-03T10:15:30.123+00:00": of that form the first 19
// characters count, as UTC. Fractions are dropped in both.
double event_epoch(const std::string& text) {
    const std::size_t point = text.find('.');
    const std::string_view whole = std::string_view(text).substr(0, point);
    if (is_digits(whole) && (point == std::string::npos || is_digits(std::string_view(text).substr(point + 1)))) {
        auto seconds = lib::try_parse_int(whole);
        if (!seconds) throw lib::ValueError("event time " + lib::repr_text(text) + " is out of range");
        return static_cast<double>(*seconds);
    }
    std::size_t cut = 0;
    for (int n = 0; n < 19 && cut < text.size(); ++n) cut += lib::next_cp(text, cut).len;
    return lib::time::timestr2epoch(std::string_view(text).substr(0, cut), "%Y-%m-%dT%H:%M:%S", lib::time::UTC);
}

// `container[key]` that must be there.
const lib::Value& member(const lib::Value& container, std::string_view key) {
    if (!container.is_map())
        throw lib::TypeError(std::string("expected an object holding '") + std::string(key) + "', got " +
                             container.kind_name());
    return container.at(key);
}

// A member that may be missing: None then.
lib::Value get(const lib::Value& container, std::string_view key) {
    if (!container.is_map())
        throw lib::TypeError(std::string("expected an object holding '") + std::string(key) + "', got " +
                             container.kind_name());
    const lib::Value* v = container.find(key);
    return v ? *v : lib::Value();
}

// The row of a counted event; none for an event that does not count.
std::optional<lib::Map> event_row(const lib::Value& event, std::int64_t now, std::int64_t lookback) {
    if (get(event, "object_type") != lib::Value("service")) return std::nullopt;
    const lib::Value& service = member(event, "service");
    if (get(member(service, "state"), "in_downtime").truthy()) return std::nullopt;
    const lib::Value event_time = get(member(event, "state"), "event_time");
    if (!event_time.truthy()) return std::nullopt;
    if (!event_time.is_text())
        throw lib::TypeError(std::string("event_time must be text, not ") + event_time.kind_name());
    const double when = event_epoch(event_time.as_text());
    if (std::fabs(static_cast<double>(now) - when) > static_cast<double>(lookback)) return std::nullopt;
    const lib::Value& name = member(service, "display_name");
    if (!name.is_text()) throw lib::TypeError(std::string("display_name must be text, not ") + name.kind_name());
    const std::string lower = lib::lower(name.as_text());
    if (lower.find("top") != std::string::npos && lower.find("flap") != std::string::npos) return std::nullopt;
    const lib::Value& host = member(event, "host");
    return lib::Map{{"state_event_time", lib::Value(when)},
                    {"service_display_name", name},
                    {"host_id", get(host, "id")},
                    {"host_display_name", get(host, "display_name")},
                    {"service_id", get(service, "id")}};
}

// The members of an event that the count reads.
std::vector<churnrank::Pick> event_picks() {
    return {
        {"object_type", {}},
        {"service", {{"state", {{"in_downtime", {}}}}, {"display_name", {}}, {"id", {}}}},
        {"state", {{"event_time", {}}}},
        {"host", {{"id", {}}, {"display_name", {}}}},
    };
}

void run(int argc, char** argv) {
    Args args = parse_args(argc, argv);
    read_pwfile(args);
    if (args.PASSWORD) lib::secret::add(*args.PASSWORD);
    int state = lib::STATE_OK;

    const std::string dir = lib::base::coe(lib::disk::get_private_tmpdir());
    (void)lib::base::coe(lock_scratch_table(dir));
    auto conn = lib::base::coe(lib::db_sqlite::connect(dir, DB_FILENAME));
    lib::base::coe(lib::db_sqlite::create_table(conn, TABLE_DEFINITION, lib::db_sqlite::DEFAULT_TABLE, true));
    lib::base::coe(lib::db_sqlite::create_index(conn, "host_id, service_id"));

    const std::int64_t now = lib::time::now();

    // The answer is judged whole, as if it had been read at once: a malformed text anywhere
    // wins over what its events would have caused, so the first such failure waits for the end.
    std::variant<std::monostate, std::string, std::exception_ptr> pending;
    std::size_t index = 0;
    churnrank::ArrayStream events(event_picks(), [&](lib::Value&& event) {
        ++index;
        try {
            auto row = event_row(event, now, args.LOOKBACK);
            if (!row) return;
            auto inserted = lib::db_sqlite::insert(conn, *row);
            if (!inserted) pending = inserted.error();
        } catch (...) {
            pending = std::current_exception();
        }
        if (pending.index()) events.mute();
    });
    auto fetched = get_data(args, [&](std::string_view piece) {
        events.feed(piece);
        return events.usable();
    });
    lib::base::coe(fetched);
    lib::base::coe(events.finish());
    if (events.other) throw lib::TypeError(std::string("expected a list of events, got ") + events.other->kind_name());
    if (auto* e = std::get_if<std::exception_ptr>(&pending)) std::rethrow_exception(*e);
    if (auto* msg = std::get_if<std::string>(&pending)) lib::base::coe_fail(*msg, lib::STATE_UNKNOWN);

    lib::base::coe(lib::db_sqlite::commit(conn));
    lib::Value rows = lib::base::coe(lib::db_sqlite::select(conn, COUNT_QUERY));
    lib::db_sqlite::close(conn);

    for (lib::Value& row : rows.as_list()) {
        const int row_state = lib::base::get_state(row.at("cnt"), args.WARN, args.CRIT, "range");
        row.set("state", lib::Value(static_cast<std::int64_t>(row_state)));
        row.set("state_hr", lib::base::state2str(row_state, false));
        state = lib::base::get_worst(state, row_state);
    }

    std::string msg = state == lib::STATE_CRIT   ? "There are critical errors."
                      : state == lib::STATE_WARN ? "There are warnings."
                                                 : "Everything is ok.";
    msg += " (lookback=" + lib::human::seconds2human(args.LOOKBACK) + " warn=" + std::to_string(args.WARN) +
           " crit=" + std::to_string(args.CRIT) + ")";
    if (!rows.as_list().empty())
        msg += "\n\n" + lib::base::get_table(rows.as_list(),
                                             {"host_display_name", "service_display_name", "cnt", "state_hr"},
                                             {"Host", "Service", "Cnt", "State"});
    lib::base::oao(msg, state, std::string(), args.ALWAYS_OK);
}

}  // namespace

int main(int argc, char** argv) {
    return lib::frame::run(argc, argv, run);
}
