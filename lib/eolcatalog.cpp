/*
 * Turns a compiled-in constant table into Value trees on demand: lookup scans for a product's full
 * address and passes each of its records through to_value, building a new list on every call.
 */
#include "lib/eolcatalog.hpp"

namespace lib::eolcatalog {

namespace {
#include "eolcatalog_data.inc"
}  // namespace

// constinit rules out run-time initialisation, so static initialisers elsewhere can already use
// the table.
constinit const std::span<const Product> EOL_CATALOG{products};

std::string_view base_url() { return ZV_EOL_BASE_URL; }

std::string product_address(std::string_view name) {
    std::string key(base_url());
    key += '/';
    key += name;
    key += ".json";
    return key;
}

// A new Kind needs its own case here, or its fields vanish from the map.
Value to_value(const Record& record) {
    Map map;
    map.reserve(record.fields.size());
    for (const Field& f : record.fields) {
        switch (f.kind) {
        case Kind::null: map.emplace_back(std::string(f.name), Value()); break;
        case Kind::boolean: map.emplace_back(std::string(f.name), Value(f.flag)); break;
        case Kind::text: map.emplace_back(std::string(f.name), Value(f.text)); break;
        }
    }
    return Value(std::move(map));
}

std::optional<Value> lookup(std::string_view product) {
    for (const Product& p : EOL_CATALOG) {
        // The first equal key wins; a product without records gives an empty list, not nullopt.
        if (p.key != product) continue;
        List list;
        list.reserve(p.records.size());
        for (const Record& r : p.records) list.push_back(to_value(r));
        return Value(std::move(list));
    }
    return std::nullopt;
}

}  // namespace lib::eolcatalog
