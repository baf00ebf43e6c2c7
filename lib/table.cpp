#include "lib/table.hpp"

#include <algorithm>

#include "lib/error.hpp"

namespace lib::base {

namespace {

[[noreturn]] void not_a_record(const Value& row) {
    throw TypeError(std::string("table row must be a dict, not ") + row.kind_name());
}

}  // namespace

std::string get_table(const List& data, const std::vector<std::string>& cols, const std::vector<std::string>& header,
                      bool strip, std::string_view sort_by_key, bool sort_order_reverse) {
    if (data.empty()) return "";

    std::vector<const Value*> rows;
    rows.reserve(data.size() + 1);
    for (auto& r : data) rows.push_back(&r);
    if (!sort_by_key.empty()) {
        std::vector<const Value*> keys;
        keys.reserve(rows.size());
        for (auto* r : rows) {
            if (!r->is_map()) not_a_record(*r);
            keys.push_back(&r->at(sort_by_key));
        }
        std::vector<const Value*> sorted;
        sorted.reserve(rows.size() + 1);
        for (size_t i : stable_order(keys, sort_order_reverse)) sorted.push_back(rows[i]);
        rows = std::move(sorted);
    }

    Value header_row{Map{}};
    if (!header.empty()) {
        for (size_t i = 0; i < cols.size() && i < header.size(); ++i) header_row.set(cols[i], header[i]);
        rows.insert(rows.begin(), &header_row);
    }

    // Columns in first-seen order; a key named twice is one column.
    std::vector<std::string_view> keys;
    std::vector<size_t> slot(cols.size());
    for (size_t c = 0; c < cols.size(); ++c) {
        auto it = std::find(keys.begin(), keys.end(), cols[c]);
        slot[c] = static_cast<size_t>(it - keys.begin());
        if (it == keys.end()) keys.push_back(cols[c]);
    }
    std::vector<size_t> widths(keys.size(), 0);
    std::vector<std::vector<std::string>> cells(rows.size(), std::vector<std::string>(keys.size()));
    for (size_t r = 0; r < rows.size(); ++r) {
        if (!rows[r]->is_map()) not_a_record(*rows[r]);
        for (size_t c = 0; c < cols.size(); ++c) {
            const Value* v = rows[r]->find(cols[c]);
            if (!v) return "Unknown column \"" + cols[c] + "\"";
            std::string text = str(*v);
            if (strip) text = std::string(lib::strip(text));
            widths[slot[c]] = std::max(widths[slot[c]], cp_count(text));
            cells[r][slot[c]] = std::move(text);
        }
    }

    auto finish = [](std::string& table, std::string line) {
        line.resize(line.size() >= 2 ? line.size() - 2 : 0);
        table += line;
        table += '\n';
    };
    std::string table;
    for (size_t r = 0; r < rows.size(); ++r) {
        std::string line;
        for (size_t c = 0; c < keys.size(); ++c) {
            const std::string& text = cells[r][c];
            line += text;
            line.append(widths[c] - cp_count(text), ' ');
            line += " ! ";
        }
        finish(table, std::move(line));
        if (r == 0 && !header.empty() && !keys.empty()) {
            std::string divider;
            for (size_t w : widths) divider.append(w, '-') += "-+-";
            finish(table, std::move(divider));
        }
    }
    return table;
}

}  // namespace lib::base
