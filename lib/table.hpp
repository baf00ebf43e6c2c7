#pragma once
// The fixed-width text table of records.
#include <string>
#include <string_view>
#include <vector>

#include "lib/value.hpp"

namespace lib::base {

// Fixed-width text table of the records in `data` (a list of maps), columns `cols` in order,
// cells joined by " ! "; with a header, a header row and a divider of dashes joined by "-+-".
// An empty `header` means none, an empty `sort_by_key` no sort. Widths count code points.
// Returns "Unknown column "<key>"" when a row (the header row included) lacks a column.
// Raises when a row is no map, or when sorting meets a missing or incomparable sort value.
// The caller's records are left as they are.
std::string get_table(const List& data, const std::vector<std::string>& cols,
                      const std::vector<std::string>& header = {}, bool strip = true, std::string_view sort_by_key = {},
                      bool sort_order_reverse = false);

}  // namespace lib::base
