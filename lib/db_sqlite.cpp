/*
 * Runs SQL over a single SQLite connection and hands rows back as maps. Statements from the public
 * operations go through run, which prepares or reuses the statement, binds values, opens a
 * transaction before a row-changing statement and collects the rows; such changes stay pending
 * until commit. Failures are classed as operational or not, and where healing is asked for, an
 * operational one closes the connection and removes the database file. From then on statements on
 * that connection raise, and connect must supply a new one. CSV import, trimming and load rates
 * are built on these operations.
 */
#include "lib/db_sqlite.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "lib/codec.hpp"
#include "lib/disk.hpp"
#include "lib/error.hpp"
#include "lib/os.hpp"
#include "lib/regex.hpp"

namespace lib::db_sqlite {

namespace {

constexpr const char* CLOSED_TEXT = "Cannot operate on a closed database.";

// A failure of one statement, classified the way the self-healing needs it.
struct SqlError {
    // Decides whether heal_or_fail may remove the database file.
    bool operational;
    std::string text;
};

// The mask drops extended codes to their primary one: SQLITE_IOERR_READ, 266, becomes
// SQLITE_IOERR, 10. SQLITE_ERROR also covers a missing table or a syntax error, so with healing on
// such statements cost the file as well. Constraint violations fall to the default and leave it
// alone.
bool is_operational(int rc) {
    switch (rc & 0xff) {
        case SQLITE_ERROR:
        case SQLITE_PERM:
        case SQLITE_ABORT:
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
        case SQLITE_READONLY:
        case SQLITE_INTERRUPT:
        case SQLITE_IOERR:
        case SQLITE_FULL:
        case SQLITE_CANTOPEN:
        case SQLITE_PROTOCOL:
        case SQLITE_EMPTY:
        case SQLITE_SCHEMA:
        // a file that is no database or a damaged one would fail every later run the same way
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
            return true;
        default:
            return false;
    }
}

// Raises instead of returning a failed Result, so using a closed connection comes out as an
// exception from the operations that call this.
sqlite3* require_open(Connection& conn) {
    if (!conn.is_open()) throw Error(CLOSED_TEXT);
    return conn.handle();
}

// Skips white space and SQL comments.
size_t skip_blank(std::string_view sql, size_t i) {
    // Blanks and comments may alternate, so the loop runs until neither is found. An unterminated
    // comment extends to the end of the text, and the result is never beyond sql.size().
    for (;;) {
        while (i < sql.size() && (sql[i] == ' ' || (sql[i] >= '\t' && sql[i] <= '\r'))) ++i;
        if (sql.substr(i, 2) == "--") {
            size_t e = sql.find('\n', i);
            i = e == std::string_view::npos ? sql.size() : e + 1;
        } else if (sql.substr(i, 2) == "/*") {
            size_t e = sql.find("*/", i + 2);
            i = e == std::string_view::npos ? sql.size() : e + 2;
        } else {
            return i;
        }
    }
}

// Looks only at the first word after blanks and comments, in any letter case. CREATE and DROP do
// not count, so they open no transaction of their own.
bool starts_write(std::string_view sql) {
    size_t i = skip_blank(sql, 0);
    size_t j = i;
    while (j < sql.size() && ((sql[j] >= 'a' && sql[j] <= 'z') || (sql[j] >= 'A' && sql[j] <= 'Z'))) ++j;
    std::string word(sql.substr(i, j - i));
    for (auto& c : word) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    return word == "INSERT" || word == "UPDATE" || word == "DELETE" || word == "REPLACE";
}

// Finalizing a null statement does nothing, so run gives up ownership simply by clearing `s`.
struct StmtGuard {
    sqlite3_stmt* s = nullptr;
    ~StmtGuard() { sqlite3_finalize(s); }
};

Value column_value(sqlite3_stmt* s, int i) {
    switch (sqlite3_column_type(s, i)) {
        case SQLITE_INTEGER:
            return static_cast<std::int64_t>(sqlite3_column_int64(s, i));
        case SQLITE_FLOAT:
            return sqlite3_column_double(s, i);
        case SQLITE_TEXT: {
            // The text is fetched before its byte count, because the fetch may convert the value
            // and change its length. Using the count keeps embedded NUL characters.
            auto p = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
            return std::string(p, static_cast<size_t>(sqlite3_column_bytes(s, i)));
        }
        case SQLITE_BLOB: {
            auto p = static_cast<const char*>(sqlite3_column_blob(s, i));
            // SQLite returns a null pointer for a blob of length zero.
            return Bytes{std::string(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(s, i)))};
        }
        default:
            return none;
    }
}

// Binds one value; an empty optional on success, else the refusal.
std::optional<SqlError> bind_value(sqlite3* db, sqlite3_stmt* s, int idx, const Value& v, std::string_view name) {
    // Booleans are stored as integers. SQLITE_TRANSIENT makes SQLite copy text and blobs at once,
    // so `v` need not live until the statement runs. Lists and maps have no SQL form and are
    // refused as a non-operational error.
    int rc;
    if (v.is_none())
        rc = sqlite3_bind_null(s, idx);
    else if (v.is_bool() || v.is_int())
        rc = sqlite3_bind_int64(s, idx, v.as_int());
    else if (v.is_float())
        rc = sqlite3_bind_double(s, idx, v.as_float());
    else if (v.is_text())
        rc = sqlite3_bind_text64(s, idx, v.as_text().data(), v.as_text().size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    else if (v.is_bytes())
        rc = sqlite3_bind_blob64(s, idx, v.as_bytes().data.data(), v.as_bytes().data.size(), SQLITE_TRANSIENT);
    else
        return SqlError{
            false, "Error binding parameter " + std::string(name) + ": type '" + v.kind_name() + "' is not supported"};
    if (rc != SQLITE_OK) return SqlError{is_operational(rc), sqlite3_errmsg(db)};
    return std::nullopt;
}

// Resets a kept statement when a run ends, so it holds no lock and no bindings between runs.
struct ResetGuard {
    sqlite3_stmt* s = nullptr;
    ~ResetGuard() {
        if (s) {
            sqlite3_reset(s);
            sqlite3_clear_bindings(s);
        }
    }
};

// Runs one statement: the implicit transaction, the bindings (by name from `data`, or the
// positional ones), all rows. `data` none: the statement must take no parameter. `keep`: the
// prepared statement stays with the connection for the next run of the same text.
std::expected<List, SqlError> run(Connection& conn, std::string_view sql, const Map* data,
                                  const std::vector<Value>* positional = nullptr, bool keep = false) {
    sqlite3* db = require_open(conn);
    // Exactly one guard ends up responsible for a prepared statement: `st` finalizes a one-time
    // statement, while `kept` only resets one that belongs to the connection. This holds on each
    // early return below.
    StmtGuard st;
    ResetGuard kept;
    int rc;
    sqlite3_stmt* s = keep ? conn.kept(sql) : nullptr;
    if (s) {
        kept.s = s;
    } else {
        const char* tail = nullptr;
        rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &st.s, &tail);
        if (rc != SQLITE_OK) return std::unexpected(SqlError{is_operational(rc), sqlite3_errmsg(db)});
        // Blanks and comments may follow the statement: "SELECT 1; -- x" runs, while "SELECT 1;
        // SELECT 2" is refused before anything is executed.
        if (tail && skip_blank(sql, static_cast<size_t>(tail - sql.data())) < sql.size())
            return std::unexpected(SqlError{false, "You can only execute one statement at a time."});
        // Success without a statement means that the text held only blanks or comments.
        if (!st.s) return List{};
        s = st.s;
        if (keep) {
            // The connection owns the statement from here, so `st` must let go of it or it would
            // be finalized twice.
            conn.keep(s, std::string(sql));
            st.s = nullptr;
            kept.s = s;
        }
    }

    int nparams = sqlite3_bind_parameter_count(s);
    if (positional) {
        if (static_cast<size_t>(nparams) != positional->size())
            return std::unexpected(SqlError{
                false, "Incorrect number of bindings supplied. The current statement uses " + std::to_string(nparams) +
                           ", and there are " + std::to_string(positional->size()) + " supplied."});
        // SQLite numbers parameters from 1, the vector from 0.
        for (int i = 1; i <= nparams; ++i)
            if (auto e = bind_value(db, s, i, (*positional)[static_cast<size_t>(i - 1)], std::to_string(i)))
                return std::unexpected(*e);
    } else if (data) {
        for (int i = 1; i <= nparams; ++i) {
            // A plain "?" parameter has no name, so it cannot be looked up in a map.
            const char* pname = sqlite3_bind_parameter_name(s, i);
            if (!pname)
                return std::unexpected(SqlError{false, "Binding " + std::to_string(i) +
                                                           " has no name, but you supplied a dictionary (which has "
                                                           "only names)."});
            // SQLite's name includes the leading sign: ":host" looks up the key "host".
            std::string_view key(pname + 1);
            const Value* v = nullptr;
            // The search does not stop at a match, so of duplicate keys the last one wins. Keys
            // that the statement does not use are ignored.
            for (const auto& [k, val] : *data)
                if (k == key) v = &val;
            if (!v)
                return std::unexpected(
                    SqlError{false, "You did not supply a value for binding parameter " + std::string(pname) + "."});
            if (auto e = bind_value(db, s, i, *v, pname)) return std::unexpected(*e);
        }
    } else if (nparams) {
        return std::unexpected(SqlError{false, "Incorrect number of bindings supplied. The current statement uses " +
                                                   std::to_string(nparams) + ", and there are 0 supplied."});
    }

    // Autocommit is on while no transaction is open. The first write therefore begins one, and
    // later writes join it until commit. Binding is finished by now, so a refused value leaves no
    // empty transaction behind.
    if (starts_write(sql) && sqlite3_get_autocommit(db)) {
        char* err = nullptr;
        rc = sqlite3_exec(db, "BEGIN ", nullptr, nullptr, &err);
        if (rc != SQLITE_OK) {
            // The message must be copied before it is freed, and it may be null.
            std::string text = err ? err : sqlite3_errmsg(db);
            sqlite3_free(err);
            return std::unexpected(SqlError{is_operational(rc), text});
        }
    }

    List rows;
    int ncols = sqlite3_column_count(s);
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        Map row;
        row.reserve(static_cast<size_t>(ncols));
        for (int i = 0; i < ncols; ++i) {
            const char* cname = sqlite3_column_name(s, i);
            std::string name = cname ? cname : "";
            Value v = column_value(s, i);
            bool found = false;
            // A repeated column name keeps its first place but takes the last value: "SELECT 1 AS
            // n, 2 AS n" gives a single entry n with 2.
            for (auto& [k, val] : row)
                if (k == name) {
                    val = v;
                    found = true;
                }
            if (!found) row.emplace_back(std::move(name), std::move(v));
        }
        rows.emplace_back(std::move(row));
    }
    // Any ending other than SQLITE_DONE drops the rows read so far, so callers get all rows or an
    // error.
    if (rc != SQLITE_DONE) {
        // The statement's own code; sqlite3_errmsg still holds its text until the reset.
        std::string text = sqlite3_errmsg(db);
        return std::unexpected(SqlError{is_operational(rc), text});
    }
    return rows;
}

// The shared ending of the healing operations.
template <class T>
Result<T> heal_or_fail(Connection& conn, const SqlError& e, bool heal, const std::string& other_msg) {
    // An operational error is reported by its text alone, without the query, whether or not
    // healing is on. That text is a copy, so it survives the closing of the connection in rm_db.
    if (e.operational) {
        if (heal) rm_db(conn);
        return fail("Operational Error: " + e.text);
    }
    return fail(other_msg);
}

std::string query_failed(std::string_view sql, const SqlError& e) {
    return "Query failed: " + std::string(sql) + ", Error: " + e.text;
}

std::string query_failed_data(std::string_view sql, const SqlError& e, const Map& data) {
    return query_failed(sql, e) + ", Data: " + str(Value(data));
}

// Serves both INSERT and REPLACE. The keys of `data` are used as column names and as parameter
// names: host and load on table t give INSERT INTO "t" (host,load) VALUES (:host,:load);. Only the
// table name is filtered, so the keys must be plain identifiers.
Result<bool> insert_or_replace(Connection& conn, const Map& data, std::string_view table, bool heal,
                               std::string_view verb) {
    std::string sql = std::string(verb) + " INTO \"" + detail::filter_str(table) + "\" (COLS) VALUES (VALS);";
    std::string cols, vals;
    for (const auto& [k, v] : data) {
        cols += k + ",";
        vals += ":" + k + ",";
    }
    if (!cols.empty()) cols.pop_back();
    if (!vals.empty()) vals.pop_back();
    sql.replace(sql.find("COLS"), 4, cols);
    sql.replace(sql.find("VALS"), 4, vals);
    // Rows with the same keys in the same order produce the same text, so a series of inserts is
    // prepared once and then reuses the kept statement.
    auto r = run(conn, sql, &data, nullptr, true);
    if (!r) return heal_or_fail<bool>(conn, r.error(), heal, query_failed_data(sql, r.error(), data));
    return true;
}

// REGEXP(pattern, value) as SQLite calls it; errors become SQL function failures.
void regexp_callback(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (argc != 2) {
        sqlite3_result_error(ctx, "REGEXP takes two arguments", -1);
        return;
    }
    auto as_value = [](sqlite3_value* v) -> Value {
        switch (sqlite3_value_type(v)) {
            case SQLITE_TEXT:
                return std::string(reinterpret_cast<const char*>(sqlite3_value_text(v)),
                                   static_cast<size_t>(sqlite3_value_bytes(v)));
            case SQLITE_INTEGER:
                return static_cast<std::int64_t>(sqlite3_value_int64(v));
            case SQLITE_FLOAT:
                return sqlite3_value_double(v);
            // The content is not copied, because regexp refuses any value that is not text and
            // names only its kind.
            case SQLITE_BLOB:
                return Bytes{};
            default:
                return none;
        }
    };
    try {
        // SQLite turns "value REGEXP pattern" into REGEXP(pattern, value), so the pattern comes
        // first. A NULL value is no match but a TypeError, which fails the statement.
        sqlite3_result_int(ctx, regexp(as_value(argv[0]), as_value(argv[1])) ? 1 : 0);
    } catch (const std::exception& e) {
        sqlite3_result_error(ctx, e.what(), -1);
    } catch (...) {
        // An exit request must not cross the C library; nothing in regexp raises one.
        sqlite3_result_error(ctx, "REGEXP failed", -1);
    }
}

std::string path_join(std::string_view path, std::string_view filename) {
    // An absolute file name replaces the folder altogether: "/tmp" with "/var/x.db" gives
    // "/var/x.db".
    if (!filename.empty() && filename.front() == '/') return std::string(filename);
    std::string out(path);
    if (!out.empty() && out.back() != '/') out += '/';
    return out + std::string(filename);
}

// The code point at s[i], moving i past it.
char32_t take_cp(std::string_view s, size_t& i) {
    // The caller must make sure that i is below s.size().
    const CodePoint c = lib::next_cp(s, i);
    i += c.len;
    return c.cp;
}

// The one code point of a reader setting, or a raised TypeError.
char32_t single_char(std::string_view s, const char* what) {
    // Counts code points, not bytes, so a quote mark of several UTF-8 bytes is accepted.
    const auto c = only_cp(s);
    if (!c) throw TypeError(std::string("\"") + what + "\" must be a 1-character string");
    return c->cp;
}

// Numbers of a sample row; anything else is malformed data.
Value num_sub(const Value& a, const Value& b) {
    if (!(a.is_int() || a.is_float()) || !(b.is_int() || b.is_float()))
        throw TypeError(std::string("unsupported operand type(s) for -: '") + a.kind_name() + "' and '" +
                        b.kind_name() + "'");
    if (a.is_int() && b.is_int()) {
        std::int64_t r;
        // On overflow the whole-number result is dropped and the difference is taken in floating
        // point, losing precision but not the sign: 9223372036854775807 minus -1 gives about
        // 9.22e18.
        if (!__builtin_sub_overflow(a.as_int(), b.as_int(), &r)) return r;
    }
    return a.as_float() - b.as_float();
}

// Expects an integer or a float, which is what num_sub returns.
bool is_zero(const Value& v) {
    return v.is_int() ? v.as_int() == 0 : v.as_float() == 0.0;
}

// A rate over a time span; the whole number 0 for an empty span, whose counters are not read.
Value rate(const Value& newer, const Value& older, const Value& delta) {
    // The test comes before the subtraction, which also rules out a division by zero. Counters 150
    // and 100 over a span of 10 give 5.0.
    if (is_zero(delta)) return 0;
    return num_sub(newer, older).as_float() / delta.as_float();
}

}  // namespace

Connection& Connection::operator=(Connection&& other) noexcept {
    // The test for self-assignment matters: without it the handle would be closed and then taken
    // over again.
    if (this != &other) {
        drop_kept();
        if (db_) sqlite3_close_v2(db_);
        db_ = other.db_;
        // The kept statement belongs to the handle and must move with it. Clearing both in `other`
        // leaves its destructor nothing to release.
        kept_ = other.kept_;
        kept_sql_ = std::move(other.kept_sql_);
        other.db_ = nullptr;
        other.kept_ = nullptr;
    }
    return *this;
}

Connection::~Connection() {
    // The statement goes first: sqlite3_close_v2 keeps a connection alive in the background, with
    // its file open, as long as a statement remains.
    drop_kept();
    if (db_) sqlite3_close_v2(db_);
}

// Takes ownership of `stmt`. There is a single slot, so alternating between two texts prepares
// each of them again every time.
void Connection::keep(sqlite3_stmt* stmt, std::string sql) {
    drop_kept();
    kept_ = stmt;
    kept_sql_ = std::move(sql);
}

void Connection::drop_kept() {
    sqlite3_finalize(kept_);
    kept_ = nullptr;
    kept_sql_.clear();
}

// May be called repeatedly; a connection that is already closed counts as success. The handle is
// given up whatever SQLite answers, so a failed close cannot be tried again.
bool Connection::close_handle() {
    drop_kept();
    if (!db_) return true;
    int rc = sqlite3_close_v2(db_);
    db_ = nullptr;
    return rc == SQLITE_OK;
}

Result<Connection> connect(std::string_view path, std::string_view filename) {
    const std::string_view name = filename.empty() ? DEFAULT_FILENAME : filename;
    std::string dir(path);
    if (dir.empty()) {
        // The database and its side files (-journal, -wal) only ever in the user's own folder.
        auto own = disk::get_private_tmpdir();
        if (!own) return fail("Connecting to DB " + std::string(name) + " failed, Error: " + own.error());
        dir = std::move(*own);
    }
    std::string full = path_join(dir, name);
    sqlite3* db = nullptr;
    // The files live under fixed names in a shared directory: never follow a planted link.
    int rc =
        sqlite3_open_v2(full.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW, nullptr);
    // A failed open usually still yields a handle, which holds the message and has to be closed.
    // Without memory for one it is null, and the text comes from the code instead.
    if (rc != SQLITE_OK) {
        std::string text = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close_v2(db);
        return fail("Connecting to DB " + full + " failed, Error: " + text);
    }
    // From here `conn` owns the handle, so a failed registration below closes it on return, after
    // the message has been read.
    Connection conn(db);
    // Waits up to five seconds for another connection's lock. Without this a short lock would at
    // once become SQLITE_BUSY, an operational error that may cost the file under healing.
    sqlite3_busy_timeout(db, 5000);
    rc = sqlite3_create_function_v2(db, "REGEXP", 2, SQLITE_UTF8, nullptr, regexp_callback, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return fail("Connecting to DB " + full + " failed, Error: " + sqlite3_errmsg(db));
    return conn;
}

bool close(Connection& conn) {
    return conn.close_handle();
}

Result<void> commit(Connection& conn) {
    if (!conn.is_open()) return fail(std::string("Error: ") + CLOSED_TEXT);
    sqlite3* db = conn.handle();
    // No open transaction means nothing is pending, so a commit without prior writes, or a second
    // one, succeeds.
    if (sqlite3_get_autocommit(db)) return {};
    char* err = nullptr;
    // If COMMIT fails because the database is busy, the transaction stays open and commit can be
    // called again.
    int rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        std::string text = err ? err : sqlite3_errmsg(db);
        sqlite3_free(err);
        return fail("Error: " + text);
    }
    return {};
}

// A missing table is no failure. An operational error is only reported here; the file is not
// removed.
Result<bool> drop_table(Connection& conn, std::string_view table) {
    std::string sql = "DROP TABLE IF EXISTS \"" + detail::filter_str(table) + "\";";
    auto r = run(conn, sql, nullptr);
    if (!r) return fail(query_failed(sql, r.error()));
    return true;
}

Result<bool> create_table(Connection& conn, std::string_view definition, std::string_view table,
                          bool drop_table_first) {
    // `name` is filtered but `definition` enters the SQL as given. Filtering once more in
    // drop_table changes nothing, since only allowed characters are left.
    std::string name = detail::filter_str(table);
    if (drop_table_first) {
        auto d = drop_table(conn, name);
        if (!d) return d;
    }
    // An existing table keeps its old columns, even if `definition` differs, unless it was dropped
    // first.
    std::string sql = "CREATE TABLE IF NOT EXISTS \"" + name + "\" (" + std::string(definition) + ");";
    auto r = run(conn, sql, nullptr);
    if (!r) return fail(query_failed(sql, r.error()));
    return true;
}

Result<bool> create_index(Connection& conn, std::string_view column_list, std::string_view table, bool unique,
                          bool delete_db_on_operational_error) {
    std::string name = detail::filter_str(table);
    // The name is derived from the table and the column list, so repeating a request finds the
    // existing index. The list is hashed as written: "a,b" and "a, b" lead to two indexes.
    std::string index = "idx_" + detail::sha1sum(name + std::string(column_list));
    std::string sql = std::string(unique ? "CREATE UNIQUE INDEX" : "CREATE INDEX") + " IF NOT EXISTS " + index +
                      " ON \"" + name + "\" (" + std::string(column_list) + ");";
    auto r = run(conn, sql, nullptr);
    if (!r) return heal_or_fail<bool>(conn, r.error(), delete_db_on_operational_error, query_failed(sql, r.error()));
    return true;
}

Result<bool> insert(Connection& conn, const Map& data, std::string_view table, bool delete_db_on_operational_error) {
    return insert_or_replace(conn, data, table, delete_db_on_operational_error, "INSERT");
}

// A row that conflicts on a primary key or unique index is deleted before the new one goes in, so
// columns missing from `data` fall back to their defaults.
Result<bool> replace(Connection& conn, const Map& data, std::string_view table, bool delete_db_on_operational_error) {
    return insert_or_replace(conn, data, table, delete_db_on_operational_error, "REPLACE");
}

Result<Value> select(Connection& conn, std::string_view sql, const Map& data, bool fetchone, bool as_dict,
                     bool delete_db_on_operational_error) {
    // An empty map is passed as no data, so the statement must then have no parameters.
    auto r = run(conn, sql, data.empty() ? nullptr : &data);
    if (!r)
        return heal_or_fail<Value>(conn, r.error(), delete_db_on_operational_error,
                                   query_failed_data(sql, r.error(), data));
    List rows = std::move(*r);
    if (fetchone) {
        // All rows have been read by now; fetchone saves no work, and a large query should carry
        // its own LIMIT.
        if (!rows.empty()) return std::move(rows.front());
        // `as_dict` matters only here, for a missing row; rows that are found are maps either way.
        return as_dict ? Value(List{}) : Value(none);
    }
    return Value(std::move(rows));
}

Result<std::int64_t> delete_(Connection& conn, std::string_view sql, const Map& data,
                             bool delete_db_on_operational_error) {
    auto r = run(conn, sql, data.empty() ? nullptr : &data);
    if (!r)
        return heal_or_fail<std::int64_t>(conn, r.error(), delete_db_on_operational_error,
                                          query_failed_data(sql, r.error(), data));
    // This is the count of the connection's latest row-changing statement, so it has to be read
    // before another write runs.
    return static_cast<std::int64_t>(sqlite3_changes64(conn.handle()));
}

Result<Value> get_tables(Connection& conn) {
    // Tables whose names begin with sqlite_ belong to SQLite itself and are left out.
    return select(conn, "SELECT name FROM sqlite_master WHERE type ='table' AND name NOT LIKE 'sqlite_%';");
}

bool rm_db(Connection& conn) {
    // The name from the handle, not from a statement: a file that is no database answers none.
    const char* name = sqlite3_db_filename(require_open(conn), "main");
    const std::string file = name ? name : "";
    // The name was copied first because SQLite's pointer dies with the connection. Closing also
    // discards uncommitted changes. A database without a file has an empty name, and then nothing
    // is unlinked. The result is true even if the removal fails.
    close(conn);
    // unlink removes a symbolic link itself, never the file it points at
    if (!file.empty()) (void)disk::rm_file(file);
    return true;
}

// Looks for the pattern anywhere in the text: "b+" is found in "abbc". Anything but text on either
// side raises, which regexp_callback turns into an SQL error.
bool regexp(const Value& expr, const Value& item) {
    if (!expr.is_text())
        throw TypeError(std::string("first argument must be string or compiled pattern, not ") + expr.kind_name());
    if (!item.is_text()) throw TypeError(std::string("expected string, got ") + item.kind_name());
    // the project's engine, Python dialect; it raises txt::RegexError on a malformed pattern
    return txt::search(txt::compile(expr.as_text()), item.as_text()).has_value();
}

namespace detail {

std::string filter_str(std::string_view s, std::string_view charclass) {
    // The class body: single characters and ranges a-z, a backslash quoting the next one.
    std::vector<std::pair<char32_t, char32_t>> ranges;
    for (size_t i = 0; i < charclass.size();) {
        // A backslash at the very end has nothing to quote and stands for itself.
        if (charclass[i] == '\\' && i + 1 < charclass.size()) ++i;
        char32_t lo = take_cp(charclass, i);
        char32_t hi = lo;
        // A dash forms a range only if something follows it, so a final dash is an ordinary
        // character. "a-z_-" gives the range a to z, the underscore and the dash.
        if (i + 1 < charclass.size() && charclass[i] == '-') {
            size_t j = i + 1;
            if (charclass[j] == '\\' && j + 1 < charclass.size()) ++j;
            hi = take_cp(charclass, j);
            i = j;
        }
        ranges.emplace_back(lo, hi);
    }
    std::string out;
    for (size_t i = 0; i < s.size();) {
        size_t start = i;
        char32_t cp = take_cp(s, i);
        // Compares code points but copies the original bytes. With the class "a-z", "My table"
        // becomes "ytable", and the result may be empty. Leaving the loop at the first match keeps
        // overlapping ranges from copying a character twice.
        for (auto [lo, hi] : ranges)
            if (cp >= lo && cp <= hi) {
                out.append(s.substr(start, i - start));
                break;
            }
    }
    return out;
}

// Computes SHA-1 as 40 lower-case hex digits; create_index builds its index names on it, so a
// change in the output would give existing indexes a second copy under a new name.
std::string sha1sum(std::string_view s) {
    std::uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    std::string msg = txt::to_bytes(s).data;
    // Must be taken before the padding lengthens the message.
    std::uint64_t bits = static_cast<std::uint64_t>(msg.size()) * 8;
    msg += static_cast<char>(0x80);
    while (msg.size() % 64 != 56) msg += '\0';
    // The length fills the last eight bytes of a 64-byte block, high byte first. Three bytes of
    // text make 3 + 1 + 52 + 8 = 64, one block; 60 bytes no longer fit and need two.
    for (int i = 7; i >= 0; --i) msg += static_cast<char>((bits >> (i * 8)) & 0xff);
    // `n` is 1, 5 or 30 here, so neither shift reaches the full width of 32.
    auto rol = [](std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); };
    for (size_t off = 0; off < msg.size(); off += 64) {
        std::uint32_t w[80];
        for (int i = 0; i < 16; ++i) {
            auto b = [&](int k) {
                // Going through unsigned char prevents sign extension, which would set the higher
                // bits of the word for bytes from 0x80 up.
                return static_cast<std::uint32_t>(static_cast<unsigned char>(msg[off + i * 4 + k]));
            };
            w[i] = (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
        }
        for (int i = 16; i < 80; ++i) w[i] = rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
        std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
        for (int i = 0; i < 80; ++i) {
            std::uint32_t f, k;
            if (i < 20) {
                f = (b & c) | (~b & d);
                k = 0x5A827999;
            } else if (i < 40) {
                f = b ^ c ^ d;
                k = 0x6ED9EBA1;
            } else if (i < 60) {
                f = (b & c) | (b & d) | (c & d);
                k = 0x8F1BBCDC;
            } else {
                f = b ^ c ^ d;
                k = 0xCA62C1D6;
            }
            std::uint32_t t = rol(a, 5) + f + e + k + w[i];
            e = d;
            d = c;
            c = rol(b, 30);
            b = a;
            a = t;
        }
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
    }
    char out[41];
    // Each round writes eight digits and a terminator that the next round overwrites; the last
    // terminator takes the 41st byte.
    for (int i = 0; i < 5; ++i) std::snprintf(out + i * 8, 9, "%08x", h[i]);
    return std::string(out, 40);
}

}  // namespace detail

// Takes the first word of each comma-separated piece: "host TEXT, load INT" gives host and load.
// Every comma starts a new name, so none may stand inside a type or constraint.
std::vector<std::string> get_colnames(std::string_view col_definition) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t comma = col_definition.find(',', start);
        std::string_view piece =
            col_definition.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        piece = strip(piece);
        // the first word: up to the first white-space code point
        size_t i = 0, end = piece.size();
        while (i < piece.size()) {
            size_t at = i;
            char32_t c = take_cp(piece, i);
            if (is_space_cp(c)) {
                end = at;
                break;
            }
        }
        // An empty piece still adds an empty name, which keeps the positions in step with the
        // commas.
        out.emplace_back(piece.substr(0, end));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return out;
}

Result<bool> import_csv(Connection& conn, std::string_view filename, const std::optional<std::string>& table,
                        const std::optional<std::string>& fieldnames, bool skip_header, std::string_view delimiter,
                        std::string_view quotechar, const std::optional<std::string>& newline, std::int64_t chunksize) {
    // A given table name is not filtered at this point; create_table and insert do that themselves
    // and so arrive at the same table.
    std::string name = table ? *table : detail::filter_str(filename);
    // Without a definition there is nothing to pair the fields with; refuse before the
    // table is touched.
    if (!fieldnames) return fail("No column definition given for the import of " + std::string(filename));
    // The old table is dropped before the file is opened, so a file that cannot be read leaves an
    // empty table.
    auto created = create_table(conn, *fieldnames, name, true);
    if (!created) return created;
    std::vector<std::string> colnames = get_colnames(*fieldnames);

    std::string fname(filename);
    try {
        if (!disk::CsvReader::valid_newline(newline)) throw ValueError("illegal newline value: " + *newline);
        Fd file(::open(fname.c_str(), O_RDONLY | O_CLOEXEC));
        if (!file)
            return fail(disk::CsvReader::Fault{disk::CsvReader::Fault::io, std::strerror(errno)}.message(fname));
        // With both settings bad, the quote character has always been the one reported.
        char32_t quote = single_char(quotechar, "quotechar");
        char32_t delim = single_char(delimiter, "delimiter");
        disk::CsvReader reader(file.get(), delim, quote, newline);
        std::int64_t i = 0;
        bool skipped = false;
        auto done = reader.read_all(fname, [&](const std::vector<std::string>& record) {
            // The header is the first record of all, even a blank one, because this comes before
            // the test for blank records.
            if (skip_header && !skipped) {
                skipped = true;
                return;
            }
            if (disk::is_blank_record(record)) return;
            Map row;
            // Pairs names and fields up to the shorter of the two: with three columns and two
            // fields the third column is left out of the insert, and surplus fields are dropped.
            for (size_t k = 0; k < colnames.size() && k < record.size(); ++k) {
                bool found = false;
                for (auto& [key, val] : row)
                    if (key == colnames[k]) {
                        val = record[k];
                        found = true;
                    }
                if (!found) row.emplace_back(colnames[k], record[k]);
            }
            // A refused record is skipped; an operational error closes the connection, and
            // the next insert then raises.
            (void)insert(conn, row, name);
            // Refused records count too, so a chunk is a number of records tried, not of rows
            // stored.
            ++i;
            if (chunksize == 0) throw ValueError("integer division or modulo by zero");
            // With a chunksize of 1000 this commits after records 1000, 2000 and so on; the commit
            // behind the loop covers the rest.
            if (i % chunksize == 0) (void)commit(conn);
        });
        // Chunks committed earlier stay in the table, and later rows are left pending in the open
        // transaction.
        if (!done) return fail(done.error());
        // The last insert may have healed the file away: that is no successful import.
        if (!conn.is_open()) throw Error(CLOSED_TEXT);
        (void)commit(conn);
    } catch (const std::exception& e) {
        return fail("Unknown error opening or reading " + fname + ":\n" + e.what());
    }
    return true;
}

Result<bool> cut(Connection& conn, std::string_view table, std::int64_t _max, bool delete_db_on_operational_error) {
    std::string name = detail::filter_str(table);
    require_open(conn);
    // Keeps the `_max` rows with the highest rowid. LIMIT -1 means no limit, and the offset skips
    // the rows to keep: with rowids 1 to 5 and a `_max` of 2, rows 5 and 4 are skipped and 3, 2
    // and 1 are deleted. A `_max` of zero or less empties the table.
    std::string sql = "DELETE FROM " + name + " WHERE rowid IN (\n                SELECT rowid FROM " + name +
                      " ORDER BY rowid DESC LIMIT -1 OFFSET :_max\n            );";
    std::vector<Value> params{Value(_max)};
    auto r = run(conn, sql, nullptr, &params);
    if (!r) return heal_or_fail<bool>(conn, r.error(), delete_db_on_operational_error, query_failed(sql, r.error()));
    return true;
}

Result<Value> compute_load(Connection& conn, std::string_view sensorcol, const std::vector<std::string>& datacols,
                           std::int64_t count, std::string_view table) {
    // Counting back from the oldest sample would make no sense as a rate.
    if (count < 1) throw ValueError("count must be at least 1, got " + std::to_string(count));
    std::string name = detail::filter_str(table);
    std::string col(sensorcol);
    // `col` goes into the SQL unfiltered and also serves as a parameter name below, so it must be
    // a plain identifier.
    auto sensors = select(conn, "SELECT DISTINCT " + col + " FROM " + name + " ORDER BY " + col + " ASC;");
    if (!sensors) return sensors;
    if (sensors->as_list().empty()) return Value(false);
    List result;
    for (const Value& sensor_row : sensors->as_list()) {
        Value sensor = sensor_row.at(col);
        auto samples =
            select(conn, "SELECT * FROM " + name + " WHERE " + col + " = :" + col + " ORDER BY timestamp DESC;",
                   Map{{col, sensor}});
        if (!samples) return samples;
        // The newest sample comes first. With timestamps 100, 90 and 60, counters 1000, 900 and
        // 400 and a count of 3, the short rate is 100 / 10 = 10 and the long one 600 / 40 = 15.
        const List& rows = samples->as_list();
        // One sensor with too few samples makes the whole result false, not just its own entry. A
        // NULL sensor ends here too, since "=" matches no row for it.
        if (rows.size() < static_cast<size_t>(count)) return Value(false);
        // Needed for a count of 1, where a single row passes the test above but the short rate
        // still reads a second one.
        if (rows.size() < 2) throw IndexError("list index out of range");
        const Value& s1 = rows[0];
        const Value& s2 = rows[1];
        // With a count of 1 this is the newest row itself, so the span is zero and the long rate
        // comes out as 0.
        const Value& sn = rows[static_cast<size_t>(count - 1)];
        Value load1_delta = num_sub(s1.at("timestamp"), s2.at("timestamp"));
        Value loadn_delta = num_sub(s1.at("timestamp"), sn.at("timestamp"));
        Map rates{{col, sensor}};
        for (const std::string& dc : datacols) {
            // A column that the table lacks is left out of the result without an error.
            if (!s1.find(dc)) continue;
            rates.emplace_back(dc + "1", rate(s1.at(dc), s2.at(dc), load1_delta));
            rates.emplace_back(dc + "n", rate(s1.at(dc), sn.at(dc), loadn_delta));
        }
        result.emplace_back(std::move(rates));
    }
    return Value(std::move(result));
}

}  // namespace lib::db_sqlite
