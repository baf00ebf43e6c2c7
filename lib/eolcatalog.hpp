#pragma once
// Built-in copy of the end-of-life service's release-cycle lists, for runs that get neither a
// cache hit nor an answer from the service. Constant data generated at build time.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lib/value.hpp"

namespace lib::eolcatalog {

inline constexpr const char* VERSION = "2023112901";

enum class Kind { null, boolean, text };

struct Field {
    std::string_view name;
    Kind kind;
    bool flag;              // Kind::boolean
    std::string_view text;  // Kind::text
};

struct Record {
    std::span<const Field> fields;
};

struct Product {
    std::string_view key;  // product address, as product_address() builds it
    std::span<const Record> records;  // newest cycle first
};

// The whole table in key order.
extern const std::span<const Product> EOL_CATALOG;

// Address of the end-of-life data API (the build setting ZV_EOL_BASE_URL, the service's base
// address followed by "/api"), used by every key.
std::string_view base_url();

// base_url() + "/" + name + ".json": the service's base address, "/api/", the name, ".json".
std::string product_address(std::string_view name);

// The release-cycle list stored under the exact product address, as a list of maps; empty
// when the table has no such key.
std::optional<Value> lookup(std::string_view product);

// Converts one record of the table.
Value to_value(const Record& record);

}  // namespace lib::eolcatalog
