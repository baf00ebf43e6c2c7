#pragma once
// Key/value store with an optional absolute expiry per key, kept in a SQLite file.
#include <cstdint>
#include <string_view>

#include "lib/value.hpp"

namespace lib::cache {

inline constexpr const char* VERSION = "2023112901";
inline constexpr const char* AUTHOR = ZV_AUTHOR;
inline constexpr std::string_view DEFAULT_FILENAME = "zarnivelt-checkvane-cache.db";

// false when the key is absent or expired or on any failure; otherwise the value text, or with
// `as_dict` the row map {key, value, timestamp}. Meeting an expired entry purges all of them.
Value get(std::string_view key, bool as_dict = false, std::string_view path = "",
          std::string_view filename = DEFAULT_FILENAME);
// Stores `value` under `key`, expiring at epoch second `expire` (0: never). true once committed.
bool set(std::string_view key, std::string_view value, std::int64_t expire = 0, std::string_view path = "",
         std::string_view filename = DEFAULT_FILENAME);

}  // namespace lib::cache
