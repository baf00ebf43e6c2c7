// The history reader of churnrank against the whole-text reader it must agree with.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "lib/url.hpp"
#include "programs/churnrank/event_stream.hpp"

namespace {

struct Outcome {
    std::vector<lib::Value> elements;
    std::string error;  // empty when the text was read
    std::optional<lib::Value> other;
};

// Feeds `text` in pieces of the given sizes (cycled); zero means whole.
Outcome stream(const std::string& text, const std::vector<churnrank::Pick>& picks, std::vector<std::size_t> sizes) {
    Outcome out;
    // blocks of one byte: every piece is read as it comes, cut-off elements and all
    churnrank::ArrayStream s(picks, [&](lib::Value&& v) { out.elements.push_back(std::move(v)); }, 1);
    std::size_t at = 0, k = 0;
    while (at < text.size()) {
        std::size_t n = sizes.empty() || sizes[k % sizes.size()] == 0 ? text.size() : sizes[k % sizes.size()];
        s.feed(std::string_view(text).substr(at, n));
        at += n;
        ++k;
    }
    auto r = s.finish();
    if (!r) out.error = r.error();
    out.other = s.other;
    return out;
}

const std::vector<std::vector<std::size_t>> SPLITS = {{0}, {1}, {2, 3, 5}, {7, 1, 64}};

// Texts whose reading must give what parse_json gives for the whole text.
const std::vector<std::string> TEXTS = {
    "[]", " \n[ ]\n ", "\xef\xbb\xbf[]", "[{}]", "[1, \"a\", null, true, false, -0.5, [1, [2]], {\"a\": {}}]",
    "[{\"a\": \"\\u00e4\\ud83d\\ude00\\n\\\"\\\\\\/\\b\\f\\r\\t\", \"\\u0062\": 1e5, \"c\": 1E-2}]",
    "[{\"k\": \"caf\xc3\xa9 \xf0\x9f\x98\x80\"}, {\"k\": [\"x\",\n\"y\"]}]",
    "[{\"a\": 1, \"a\": 2}]",
    // malformed, at every place of the array and of its elements
    "", " ", "[", "[ ", "[{", "[{\"a\"", "[{\"a\":", "[{\"a\": 1", "[{\"a\": 1}", "[{\"a\": 1},", "[{\"a\": 1}, ]",
    "[,]", "[{} {}]", "[{}]]", "[{}] x", "[{}]\n\n   {", "[{\"a\": tru}]", "[{\"a\": nul", "[tru]", "[tru",
    "[1", "[1 2]", "[01]", "[1.]", "[-]", "[1e400]", "[{\"a\": 1e999}]", "[\"a\nb\"]", "[{\"a\": \"\t\"}]",
    "[{\"a\": \"\\x\"}]", "[{\"a\": \"\\ud800\"}]", "[{\"a\": \"\\udc00\"}]", "[{\"a\": \"\\u12\"}]",
    "[{\"a\": \"\xff\"}]", "[\"\xc0\xaf\"]", "[\"\xed\xa0\x80\"]", "[\"\xf4\x90\x80\x80\"]", "[{1: 2}]",
    "[{\"a\" 1}]", "[{\"a\": 1 \"b\": 2}]", "[{\"a\": 1,}]", "[{\"a\": [1,]}]", "[{\"a\": }]", "[}]", "[:]",
    "\xef\xbb[]", "\xef[]", "\xbb[]", " \xef\xbb\xbf[]",
    "[\n  {\n    \"a\": 1\n  },\n  {\n    \"b\": x\n  }\n]", "[\n{}, {},\n   {\"a\": [1, 2 3]}]",
    // a token that may not stand there is reported once it has been read whole
    "[{}]\"abc\"", "[{}] \"a\\\"b\" x", "[1 \"x\"]", "[1 tru]", "[{} 123]", "[{} 12.5e3 ]", "[{}] nul", "[{}]\"ab",
    "[{}] \"a\x01\"", "[{}] \"a\\", "[1 -]", "[\"a\" falsey]",
    // a NUL byte ends the text for the whole-text reader
    std::string("[]\0x]", 5), std::string("[1\0]", 4), std::string("[{\"a\": 1\0}]", 11), std::string("\0[]", 3),
    std::string("[\"\0\"]", 5), std::string("[]  \0", 5),
    // no array at the top
    "{\"a\": 1}", "\"text\"", "42", "null", "{\"a\": 1", "{} []",
};

}  // namespace

TEST(ChurnrankStream, AgreesWithTheWholeTextReader) {
    for (const std::string& text : TEXTS) {
        auto whole = lib::url::parse_json(text);
        for (const auto& split : SPLITS) {
            Outcome got = stream(text, {}, split);
            std::string where = "text " + lib::repr_text(text) + " split " + std::to_string(split[0]);
            if (!whole) {
                EXPECT_EQ(got.error, whole.error()) << where;
                EXPECT_EQ(stream(text, {{"a", {}}}, split).error, whole.error()) << where << " picked";
                continue;
            }
            ASSERT_EQ(got.error, "") << where;
            // the fast reader takes the elements when members are picked
            const std::vector<churnrank::Pick> picks = {{"a", {}}, {"k", {}}};
            Outcome picked = stream(text, picks, split);
            ASSERT_EQ(picked.error, got.error) << where;
            if (whole->is_list()) {
                lib::List want;
                for (const auto& e : whole->as_list()) want.push_back(churnrank::pick_members(e, picks));
                EXPECT_EQ(lib::repr(lib::Value(lib::List(picked.elements))), lib::repr(lib::Value(want))) << where;
            }
            if (whole->is_list()) {
                EXPECT_FALSE(got.other) << where;
                EXPECT_EQ(lib::Value(lib::List(got.elements)), *whole) << where;
                EXPECT_EQ(lib::repr(lib::Value(lib::List(got.elements))), lib::repr(*whole)) << where;
            } else {
                ASSERT_TRUE(got.other) << where;
                EXPECT_EQ(lib::repr(*got.other), lib::repr(*whole)) << where;
                EXPECT_TRUE(got.elements.empty()) << where;
            }
        }
    }
}

// Long strings are read sixteen bytes at a time: a special byte at every place of a run.
TEST(ChurnrankStream, SpecialBytesAnywhereInLongStrings) {
    const std::vector<std::string> specials = {"\\n", "\\\"", "\\u00e4", "\xc3\xa4", "\xf0\x9f\x98\x80", "\x01",
                                               "\x7f", "\xff", "\xc3", "\n", "\\", "\\q"};
    const std::vector<churnrank::Pick> picks = {{"a", {}}};
    for (const auto& special : specials) {
        for (std::size_t at = 0; at < 40; ++at) {
            const std::string text = "[{\"b\": \"" + std::string(at, 'x') + special + std::string(20, 'y') +
                                     "\", \"a\": \"" + std::string(at, 'x') + special + "z\"}]";
            auto whole = lib::url::parse_json(text);
            Outcome got = stream(text, picks, {0});
            if (!whole) {
                EXPECT_EQ(got.error, whole.error()) << lib::repr_text(text);
                continue;
            }
            ASSERT_EQ(got.error, "") << lib::repr_text(text);
            lib::List want;
            for (const auto& e : whole->as_list()) want.push_back(churnrank::pick_members(e, picks));
            EXPECT_EQ(lib::repr(lib::Value(lib::List(got.elements))), lib::repr(lib::Value(want))) << lib::repr_text(text);
        }
    }
}

// Line feeds are counted sixteen bytes at a time, in runs of up to 4080 bytes.
TEST(ChurnrankStream, LinesOfLargeElements) {
    for (int keys : {1, 300, 1000, 3000}) {
        std::string element = "{";
        for (int k = 0; k < keys; ++k) element += "\"k" + std::to_string(k) + "\": [1,\n\n2],\n";
        element += "\"z\": 0}";
        for (const std::string& text : {"[" + element + ",\n" + element + ", x]", "[" + element + "\n\n  \"a\""}) {
            auto whole = lib::url::parse_json(text);
            ASSERT_FALSE(whole);
            EXPECT_EQ(stream(text, {{"z", {}}}, {0}).error, whole.error()) << keys;
            EXPECT_EQ(stream(text, {}, {4093}).error, whole.error()) << keys;
        }
    }
}

TEST(ChurnrankStream, DeepNestingFailsAsInTheWholeTextReader) {
    for (int depth : {900, 998, 999, 1000, 5000}) {
        std::string text(static_cast<std::size_t>(depth) + 1, '[');
        text.append(static_cast<std::size_t>(depth) + 1, ']');
        auto whole = lib::url::parse_json(text);
        Outcome got = stream(text, {}, {4096});
        EXPECT_EQ(got.error, whole ? "" : whole.error()) << depth;
    }
}

TEST(ChurnrankStream, PicksOnlyTheNamedMembers) {
    const std::vector<churnrank::Pick> picks = {{"a", {}}, {"b", {{"c", {}}}}};
    const std::string text =
        "[{\"x\": [1, {\"a\": 9}], \"a\": \"one\", \"b\": {\"c\": {\"deep\": [1]}, \"d\": 2}},"
        " {\"a\": 1.5, \"b\": [1, 2]}, {\"b\": {\"c\": \"\\u00e4\"}, \"b\": {\"d\": 1}}, {\"a\": 1e2}, 7, \"s\"]";
    for (const auto& split : SPLITS) {
        Outcome got = stream(text, picks, split);
        ASSERT_EQ(got.error, "");
        // a repeated member counts with its last value; exponents go through the full reader,
        // which keeps the whole element
        EXPECT_EQ(lib::repr(lib::Value(lib::List(got.elements))),
                  "[{'a': 'one', 'b': {'c': {'deep': [1]}}}, {'a': 1.5, 'b': [1, 2]}, {'b': {}}, {'a': 100.0}, 7, 's']");
    }
}

TEST(ChurnrankStream, MutedStillChecksTheRest) {
    std::vector<lib::Value> seen;
    for (std::size_t block : {std::size_t(1), std::size_t(256 * 1024)}) {
        seen.clear();
        churnrank::ArrayStream* self = nullptr;
        churnrank::ArrayStream s(
            {}, [&](lib::Value&& v) {
                seen.push_back(std::move(v));
                self->mute();
            },
            block);
        self = &s;
        s.feed("[1, 2");
        s.feed(", 3, {\"a\": x}]");
        auto r = s.finish();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), lib::url::parse_json("[1, 2, 3, {\"a\": x}]").error());
        EXPECT_EQ(seen.size(), 1u);
    }
}

TEST(ChurnrankStream, RandomSplitsOfALargeText) {
    std::string text = "[";
    for (int i = 0; i < 300; ++i)
        text += std::string(i ? ",\n " : "") + "{\"i\": " + std::to_string(i) +
                ", \"s\": \"a\\\"b\\\\\", \"l\": [true, null, {\"z\": \"]}\"}]}";
    text += "]";
    auto whole = lib::url::parse_json(text);
    ASSERT_TRUE(whole);
    std::mt19937 rng(7);
    for (int round = 0; round < 20; ++round) {
        std::vector<std::size_t> sizes;
        for (int k = 0; k < 50; ++k) sizes.push_back(1 + rng() % 97);
        Outcome got = stream(text, {}, sizes);
        ASSERT_EQ(got.error, "");
        EXPECT_EQ(lib::repr(lib::Value(lib::List(got.elements))), lib::repr(*whole));
        // the same text cut short fails as parse_json says, wherever it is cut
        std::size_t cut = 1 + rng() % (text.size() - 1);
        std::string shortened = text.substr(0, cut);
        EXPECT_EQ(stream(shortened, {}, sizes).error, lib::url::parse_json(shortened).error()) << cut;
    }
}
