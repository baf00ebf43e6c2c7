/*
 * Splits, filters and reshapes UTF-8 text by code point. The scanners walk with next_cp and the
 * searches go through find_cp, so cuts fall between characters and bytes that are not valid UTF-8
 * pass through unchanged. Line filtering builds on splitlines, while the table reader and the
 * duplicate remover build on split_words. The functions share no state and return fresh strings;
 * the table sort and the plural rule report bad input by throwing.
 */
#include "lib/txt.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "lib/error.hpp"

namespace lib::txt {

namespace {

bool contains_cp(std::string_view s, std::string_view needle) { return find_cp(s, needle) != std::string_view::npos; }

}  // namespace

bool is_linebreak_cp(char32_t cp) {
    return (cp >= '\n' && cp <= '\r') || (cp >= 0x1c && cp <= 0x1e) || cp == 0x85 || cp == 0x2028 || cp == 0x2029;
}

std::vector<std::string> splitlines(std::string_view s) {
    std::vector<std::string> out;
    size_t start = 0, i = 0;
    while (i < s.size()) {
        const CodePoint t = next_cp(s, i);
        if (!t.carried && is_linebreak_cp(t.cp)) {
            out.emplace_back(s.substr(start, i - start));
            i += t.len;
            // "\r\n" counts as one break: without this step "a\r\nb" would yield an empty line
            // between "a" and "b".
            if (t.cp == '\r' && i < s.size() && s[i] == '\n') ++i;
            start = i;
        } else {
            i += t.len;
        }
    }
    if (start < s.size()) out.emplace_back(s.substr(start));
    return out;
}

std::vector<std::string> split_words(std::string_view s) {
    std::vector<std::string> out;
    // npos in start means that no word is open, so a run of blanks closes a word once and adds no
    // empty entries.
    size_t i = 0, start = std::string_view::npos;
    while (i < s.size()) {
        const CodePoint t = next_cp(s, i);
        const bool space = !t.carried && lib::is_space_cp(t.cp);
        if (space && start != std::string_view::npos) {
            out.emplace_back(s.substr(start, i - start));
            start = std::string_view::npos;
        } else if (!space && start == std::string_view::npos) {
            start = i;
        }
        i += t.len;
    }
    if (start != std::string_view::npos) out.emplace_back(s.substr(start));
    return out;
}

std::string extract_str(std::string_view s, std::string_view from_txt, std::string_view to_txt, bool include_fromto,
                        bool be_tolerant) {
    const size_t from = find_cp(s, from_txt);
    if (from == std::string_view::npos) return {};
    // With s = "a[b]c", "[" and "]", from is 1, after is 2 and to is 3, giving "b", or "[b]" with
    // include_fromto. The search for to_txt begins at after, so equal markers cannot match the
    // same spot twice.
    const size_t after = from + from_txt.size();
    const size_t to = find_cp(s, to_txt, after);
    if (to == std::string_view::npos) {
        if (!be_tolerant) return {};
        return std::string(s.substr(include_fromto ? from : after));
    }
    if (include_fromto) return std::string(s.substr(from, to + to_txt.size() - from));
    return std::string(s.substr(after, to - after));
}

std::string filter_mltext(std::string_view _input, const std::vector<std::string>& ignore) {
    std::string out;
    for (const std::string& line : splitlines(_input)) {
        const bool drop = std::any_of(ignore.begin(), ignore.end(), [&](const std::string& item) {
            // An empty item is found at offset 0 of whatever line is tested, so one empty string
            // in ignore drops every line.
            return contains_cp(line, item);
        });
        if (drop) continue;
        out += line;
        // The break is written anew, so "\r\n" comes out as "\n" and a last line without a break
        // gains one.
        out += '\n';
    }
    return out;
}

std::string filter_mltext(std::string_view _input, std::string_view ignore) {
    std::vector<std::string> items;
    for (size_t i = 0; i < ignore.size();) {
        const size_t n = next_cp(ignore, i).len;
        items.emplace_back(ignore.substr(i, n));
        i += n;
    }
    return filter_mltext(_input, items);
}

std::vector<std::vector<std::string>> mltext2array(std::string_view _input, bool skip_header, std::int64_t sort_key) {
    constexpr std::string_view trim = " \t\n\r";
    const size_t b = _input.find_first_not_of(trim);
    std::string_view body = b == std::string_view::npos ? std::string_view() : _input.substr(b);
    // For a blank text find_last_not_of gives npos, and npos + 1 wraps to 0, which leaves body
    // empty.
    body = body.substr(0, body.find_last_not_of(trim) + 1);
    std::vector<std::vector<std::string>> rows;
    size_t start = 0;
    while (true) {
        const size_t nl = body.find('\n', start);
        // An empty body or a blank line in the middle still adds a row, one without words.
        rows.push_back(split_words(body.substr(start, nl == std::string_view::npos ? nl : nl - start)));
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    // The loop above has pushed at least one row, so begin() can be erased even for an empty text.
    if (skip_header) rows.erase(rows.begin());
    if (sort_key == -1) return rows;
    auto word = [sort_key](const std::vector<std::string>& row) -> const std::string& {
        const auto n = static_cast<std::int64_t>(row.size());
        // Negative keys count from the end: with four words, -2 picks index 2. The last word
        // cannot be chosen this way, as -1 means unsorted.
        const std::int64_t k = sort_key < 0 ? n + sort_key : sort_key;
        if (k < 0 || k >= n) throw IndexError("list index out of range");
        return row[static_cast<size_t>(k)];
    };
    // Checks each row before sorting, because a single row is never compared and its missing word
    // would go unnoticed.
    for (const auto& row : rows) word(row);
    std::stable_sort(rows.begin(), rows.end(),
                     [&](const auto& x, const auto& y) { return cp_compare(word(x), word(y)) < 0; });
    return rows;
}

std::string pluralize(std::string_view noun, const Value& value, std::string_view suffix) {
    std::string_view singular, plural = suffix;
    if (const size_t comma = suffix.find(','); comma != std::string_view::npos) {
        if (suffix.find(',', comma + 1) != std::string_view::npos)
            throw ValueError("too many values to unpack (expected 2)");
        // "y,ies" gives singular "y" and plural "ies"; without a comma the singular ending stays
        // empty.
        singular = suffix.substr(0, comma);
        plural = suffix.substr(comma + 1);
    }
    std::int64_t n;
    if (value.is_bool()) {
        n = value.as_bool() ? 1 : 0;
    } else if (value.is_int()) {
        n = value.as_int();
    } else if (value.is_float()) {
        // The fraction is cut, not rounded, so 1.9 takes the singular and 0.9 the plural.
        const double d = value.as_float();
        if (std::isnan(d)) throw ValueError("cannot convert float NaN to integer");
        if (std::isinf(d)) throw ValueError("cannot convert float infinity to integer");
        // only "is it one" matters; this also keeps huge values from overflowing
        n = std::trunc(d) == 1.0 ? 1 : 2;
    } else if (value.is_text()) {
        n = lib::parse_int(value.as_text());
    } else if (value.is_bytes()) {
        n = lib::parse_int(value.as_bytes().data);
    } else {
        throw TypeError(std::string("int() argument must be a string, a bytes-like object or a real number, not '") +
                        value.kind_name() + "'");
    }
    return std::string(noun) + std::string(n == 1 ? singular : plural);
}

std::string uniq(std::string_view string) {
    std::unordered_set<std::string> seen;
    std::string out;
    for (std::string& w : split_words(string)) {
        if (!seen.insert(w).second) continue;
        if (!out.empty()) out += ' ';
        out += w;
    }
    return out;
}

}  // namespace lib::txt
