#pragma once
// Small text helpers: lines, words, extracts, filters, plurals.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/value.hpp"

namespace lib::txt {

inline constexpr const char* VERSION = "2024111501";

// Line breaks: \n, \r, \r\n, \v, \f, \x1c, \x1d, \x1e, U+0085, U+2028, U+2029.
bool is_linebreak_cp(char32_t cp);
// The lines of a text without their breaks; a final break starts no line.
std::vector<std::string> splitlines(std::string_view s);
// Maximal runs of non-white-space (lib::is_space_cp); never empty.
std::vector<std::string> split_words(std::string_view s);

// The piece of `s` between the first `from_txt` and the first `to_txt` after it.
std::string extract_str(std::string_view s, std::string_view from_txt, std::string_view to_txt,
                        bool include_fromto = false, bool be_tolerant = true);

// Every line of `_input` that contains none of `ignore`, each followed by "\n".
std::string filter_mltext(std::string_view _input, const std::vector<std::string>& ignore);
// A text as `ignore` stands for the list of its characters.
std::string filter_mltext(std::string_view _input, std::string_view ignore);

// Rows of words; sorted stably by the word at `sort_key` unless it is -1 (IndexError when a
// row has no such word).
std::vector<std::vector<std::string>> mltext2array(std::string_view _input, bool skip_header = false,
                                                   std::int64_t sort_key = -1);

// `noun` with the singular ending when `value`, read as a whole number, is 1, else with the
// plural ending; "sing,plur" in `suffix` names both endings.
std::string pluralize(std::string_view noun, const Value& value, std::string_view suffix = "s");

// Each distinct word once, at its first place, joined by single blanks.
std::string uniq(std::string_view string);

}  // namespace lib::txt
