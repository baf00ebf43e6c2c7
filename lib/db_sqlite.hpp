#pragma once
// Thin layer over SQLite files. Every database failure comes back as a result pair; after an
// operational error the index, write and query operations close the connection and delete
// the database file (unless told not to), so the next run starts with a fresh file.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/result.hpp"
#include "lib/value.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace lib::db_sqlite {

inline constexpr const char* VERSION = "2024032701";
inline constexpr const char* AUTHOR = ZV_AUTHOR;
inline constexpr std::string_view DEFAULT_FILENAME = "zarnivelt-checkvane-sqlite.db";
inline constexpr std::string_view DEFAULT_TABLE = "perfdata";

// An open connection, owned by the caller. Move-only; the destructor closes without committing.
// Any operation but close and commit on a closed connection raises lib::Error.
class Connection {
public:
    Connection() = default;
    explicit Connection(sqlite3* db) : db_(db) {}
    Connection(Connection&& other) noexcept
        : db_(other.db_), kept_(other.kept_), kept_sql_(std::move(other.kept_sql_)) {
        other.db_ = nullptr;
        other.kept_ = nullptr;
    }
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    bool is_open() const { return db_ != nullptr; }
    sqlite3* handle() const { return db_; }
    // Closes the handle; false when SQLite refuses.
    bool close_handle();

    // One prepared statement kept for the next run of the same text: inserting many rows
    // would otherwise spend half its time preparing the same statement again.
    sqlite3_stmt* kept(std::string_view sql) const { return kept_ && kept_sql_ == sql ? kept_ : nullptr; }
    // Keeps `stmt` (now owned by the connection) in place of the one kept before.
    void keep(sqlite3_stmt* stmt, std::string sql);

private:
    void drop_kept();

    sqlite3* db_ = nullptr;
    sqlite3_stmt* kept_ = nullptr;
    std::string kept_sql_;
};

// Opens (creating it when missing) `path`/`filename`; empty path: the user's own folder in the
// temporary directory (lib::disk::get_private_tmpdir), empty filename: DEFAULT_FILENAME.
// "Connecting to DB {} failed, Error: {}" on failure, also when that folder cannot be used.
Result<Connection> connect(std::string_view path = "", std::string_view filename = "");
// Closes without committing; true also for a connection already closed.
bool close(Connection& conn);
// Commits the open transaction, if any; "Error: {}" on failure.
Result<void> commit(Connection& conn);

Result<bool> drop_table(Connection& conn, std::string_view table = DEFAULT_TABLE);
Result<bool> create_table(Connection& conn, std::string_view definition, std::string_view table = DEFAULT_TABLE,
                          bool drop_table_first = false);
Result<bool> create_index(Connection& conn, std::string_view column_list, std::string_view table = DEFAULT_TABLE,
                          bool unique = false, bool delete_db_on_operational_error = true);
// The keys of `data` are the column names and the named parameters, in map order.
Result<bool> insert(Connection& conn, const Map& data, std::string_view table = DEFAULT_TABLE,
                    bool delete_db_on_operational_error = true);
Result<bool> replace(Connection& conn, const Map& data, std::string_view table = DEFAULT_TABLE,
                     bool delete_db_on_operational_error = true);
// Rows are Maps (column name to stored value, in column order; positional access through the
// vector). as_dict: a List of rows, or with fetchone the first row or an empty List.
// Without as_dict: a List of rows, or with fetchone the first row or None.
Result<Value> select(Connection& conn, std::string_view sql, const Map& data = {}, bool fetchone = false,
                     bool as_dict = true, bool delete_db_on_operational_error = true);
// Runs a write statement; the number of rows it changed.
Result<std::int64_t> delete_(Connection& conn, std::string_view sql, const Map& data = {},
                             bool delete_db_on_operational_error = true);
// One map {"name": ...} per user table.
Result<Value> get_tables(Connection& conn);
// Closes the connection and deletes the main database file (never a symbolic link's target).
bool rm_db(Connection& conn);
// The REGEXP function: searches `item` for the pattern `expr`. Raises for non-text operands
// or a malformed pattern.
bool regexp(const Value& expr, const Value& item);

// Column names of a column-definition text: the first word of every comma-separated piece.
std::vector<std::string> get_colnames(std::string_view col_definition);
// Drops and recreates `table` from `fieldnames`, then inserts every non-blank CSV record,
// committing every `chunksize` records and at the end. `table` none: made from `filename`.
// `newline` none: every line ending becomes a line feed before the CSV reader sees it.
Result<bool> import_csv(Connection& conn, std::string_view filename,
                        const std::optional<std::string>& table = std::string("data"),
                        const std::optional<std::string>& fieldnames = std::nullopt, bool skip_header = false,
                        std::string_view delimiter = ",", std::string_view quotechar = "\"",
                        const std::optional<std::string>& newline = std::string(), std::int64_t chunksize = 1000);

// Keeps the `_max` rows with the highest row ids (uncommitted, like every write).
Result<bool> cut(Connection& conn, std::string_view table = DEFAULT_TABLE, std::int64_t _max = 5,
                 bool delete_db_on_operational_error = true);
// Per-sensor rates: a List of Maps {sensorcol, <col>1, <col>n ...} in ascending sensor order,
// or false while some sensor has fewer than `count` samples.
Result<Value> compute_load(Connection& conn, std::string_view sensorcol, const std::vector<std::string>& datacols,
                           std::int64_t count, std::string_view table = DEFAULT_TABLE);

namespace detail {
// Removes every character outside `charclass` (a regex character class body).
std::string filter_str(std::string_view s, std::string_view charclass = "a-zA-Z0-9_");
// SHA-1 of the UTF-8 bytes, 40 lower-case hex digits.
std::string sha1sum(std::string_view s);
}  // namespace detail

}  // namespace lib::db_sqlite
