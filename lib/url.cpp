#include "lib/url.hpp"

namespace lib::url {

Result<Value> fetch(std::string_view, const FetchOptions&) { return fail("not implemented"); }
Result<Value> fetch_json(std::string_view, const FetchJsonOptions&) { return fail("not implemented"); }
Result<Value> get_latest_version_from_github(std::string_view, std::string_view, std::string_view) {
    return fail("not implemented");
}
std::string strip_tags(std::string_view html) { return std::string(html); }
std::string mask_secrets(std::string_view url) { return std::string(url); }
const Value* find_header(const Map&, std::string_view) { return nullptr; }

}  // namespace lib::url
