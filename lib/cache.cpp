#include "lib/cache.hpp"

#include <string>

#include "lib/db_sqlite.hpp"
#include "lib/time.hpp"

namespace lib::cache {

namespace {
constexpr const char* DEFINITION = "key TEXT NOT NULL, value TEXT NOT NULL, timestamp INT NOT NULL";

// Whole epoch seconds of an expiry; none when the stored value is no number.
std::optional<double> expiry(const Value& ts) {
    if (ts.is_int() || ts.is_float()) return ts.as_float();
    return std::nullopt;
}
}  // namespace

Value get(std::string_view key, bool as_dict, std::string_view path, std::string_view filename) {
    namespace db = lib::db_sqlite;
    auto conn = db::connect(path, filename);
    if (!conn) return false;
    auto row = db::select(*conn, "SELECT key, value, timestamp FROM cache WHERE key = :key;",
                          Map{{"key", std::string(key)}}, true);
    if (!row || !row->is_map()) {
        db::close(*conn);
        return false;
    }
    const Value* ts = row->find("timestamp");
    std::optional<double> expires = ts ? expiry(*ts) : std::nullopt;
    if (!expires) {
        db::close(*conn);
        return false;
    }
    if (*expires != 0 && *expires <= static_cast<double>(lib::time::now())) {
        // Whoever meets an expired entry clears out all of them.
        std::string sql =
            "DELETE FROM cache WHERE timestamp != 0 AND timestamp <= " + std::to_string(lib::time::now()) + ";";
        (void)db::delete_(*conn, sql);
        (void)db::commit(*conn);
        db::close(*conn);
        return false;
    }
    db::close(*conn);
    if (as_dict) return std::move(*row);
    const Value* value = row->find("value");
    return value ? *value : Value(false);
}

bool set(std::string_view key, std::string_view value, std::int64_t expire, std::string_view path,
         std::string_view filename) {
    namespace db = lib::db_sqlite;
    auto conn = db::connect(path, filename);
    if (!conn) return false;
    bool ok = db::create_table(*conn, DEFINITION, "cache") && db::create_index(*conn, "key", "cache", true) &&
              db::replace(*conn, Map{{"key", std::string(key)}, {"value", std::string(value)}, {"timestamp", expire}},
                          "cache") &&
              db::commit(*conn);
    db::close(*conn);
    return ok;
}

}  // namespace lib::cache
