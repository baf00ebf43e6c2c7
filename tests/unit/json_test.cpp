/*
 * Checks the JSON codec in both directions: text goes through decode and is compared by lib::repr,
 * values go through encode and are compared as text. Both calls return a result that holds either
 * a value or an error message, so the tests assert has_value before they read either side. The
 * expected messages are exact strings, which makes their wording part of what is tested. One depth
 * limit, MAX_DEPTH, is shared by both directions.
 */
#include "lib/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using lib::Bytes;
using lib::List;
using lib::Map;
using lib::Value;

namespace {

// Builds depth empty arrays inside one another: nested(2) is "[[]]", and nested(0) is an empty
// string.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

}  // namespace

TEST(Json, DecodeKeepsOrderKindsAndLastOfRepeatedKeys) {
    struct Case {
        const char *text, *want;  // want: repr of the value
    } cases[] = {
        {R"({"z": 1, "a": [1.0, 2.5, -3, 1e2, true, null, "\u00e4"], "m": {}})",
         "{'z': 1, 'a': [1.0, 2.5, -3, 100.0, True, None, '\xc3\xa4'], 'm': {}}"},
        {R"({"k": 1, "j": 2, "k": 3})", "{'k': 3, 'j': 2}"},
        {"9223372036854775807", "9223372036854775807"},
        {"18446744073709551615", "1.8446744073709552e+19"},
        {"-9223372036854775808", "-9223372036854775808"},
        {R"("\ud83d\ude00")", "'\xf0\x9f\x98\x80'"},
        {" [] ", "[]"},
    };
    // Comparing the repr instead of the value makes number kinds and key order visible: 1 and 1.0
    // print differently. A repeated key keeps its first place but takes the last value, so k, j, k
    // gives k: 3 before j: 2.
    for (const auto& c : cases) {
        auto v = lib::json::decode(c.text);
        ASSERT_TRUE(v.has_value()) << c.text << ": " << v.error();
        EXPECT_EQ(lib::repr(*v), c.want) << c.text;
    }
    // This is 2^63, one more than a signed 64-bit integer holds, so the number becomes a float
    // instead of wrapping or failing.
    EXPECT_TRUE(lib::json::decode("9223372036854775808")->is_float());
}

TEST(Json, DecodeFailures) {
    for (const char* bad : {"", "[1,", "{\"a\" 1}", "NaN", "[1] x", "\"\xff\"", "'a'"}) {
        auto v = lib::json::decode(bad);
        ASSERT_FALSE(v.has_value()) << bad;
        EXPECT_FALSE(v.error().empty());
        // The JSON library's own exception prefix must not reach callers.
        EXPECT_EQ(v.error().find("[json.exception"), std::string::npos) << v.error();
    }
}

TEST(Json, FailureSaysWhereNeverWhat) {
    // A cut-short token answer: the message must not repeat the token.
    struct Case {
        std::string text, want;
    };
    const Case cases[] = {
        {R"({"access_token": "eyJhbGciOiJSUzI1NiJ9.s3cr3t)",
         "parse error at line 1, column 46: syntax error while parsing value - invalid string: missing closing quote"},
        {"{\n \"token\": s3cr3t}", "parse error at line 2, column 11: syntax error while parsing value - invalid literal"},
        {"[1]\ns3cr3t", "parse error at line 2, column 1: syntax error while parsing value - invalid literal; expected "
                       "end of input"},
        // a quoted "expected" part inside the content is content too
        {R"({"a": "s3cr3t'; expected ']')", "parse error at line 1, column 29: syntax error while parsing value - "
                                          "invalid string: missing closing quote"},
        {"[1,", "parse error at line 1, column 4: syntax error while parsing value - unexpected end of input; expected "
                "'[', '{', or a literal"},
    };
    for (const auto& c : cases) {
        auto v = lib::json::decode(c.text);
        ASSERT_FALSE(v.has_value()) << c.text;
        EXPECT_EQ(v.error(), c.want) << c.text;
        EXPECT_EQ(v.error().find("s3cr3t"), std::string::npos);
    }
}

TEST(Json, OneDepthLimitBothWays) {
    ASSERT_TRUE(lib::json::decode(nested(lib::json::MAX_DEPTH)).has_value());
    auto deep = lib::json::decode(nested(lib::json::MAX_DEPTH + 1));
    ASSERT_FALSE(deep.has_value());
    EXPECT_EQ(deep.error(), "maximum nesting depth exceeded");

    // List{} is already one level deep, so the loop starts at 1 and ends with exactly MAX_DEPTH
    // levels.
    Value v = List{};
    for (std::size_t i = 1; i < lib::json::MAX_DEPTH; ++i) v = List{std::move(v)};
    auto text = lib::json::encode(v);
    ASSERT_TRUE(text.has_value()) << text.error();
    EXPECT_EQ(*text, nested(lib::json::MAX_DEPTH));
    // An object counts as a level just as an array does, so this one wrapper passes the limit.
    v = Map{{"k", std::move(v)}};
    auto refused = lib::json::encode(v);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "maximum nesting depth exceeded");
}

TEST(Json, EncodeIsCompactAsciiAndRefusesWhatHasNoJsonForm) {
    auto text = lib::json::encode(Map{{"b", List{1, 2.5, Value(), true}}, {"a", "\xc3\xa4\"\n"}});
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, R"({"b":[1,2.5,null,true],"a":"\u00e4\"\n"})");
    // what encode writes, decode reads back as the same value
    EXPECT_EQ(*lib::json::decode(*text), Value(Map{{"b", List{1, 2.5, Value(), true}}, {"a", "\xc3\xa4\"\n"}}));

    struct Bad {
        Value v;
        const char* error;
    } bad[] = {
        {std::nan(""), "Out of range float values are not JSON compliant"},
        {List{HUGE_VAL}, "Out of range float values are not JSON compliant"},
        {Bytes{"x"}, "Object of type bytes is not JSON serializable"},
        {Map{{"t", lib::DateTime{}}}, "Object of type datetime is not JSON serializable"},
    };
    // A single value without a JSON form, even inside a list or map, fails the whole call.
    for (const auto& b : bad) {
        auto r = lib::json::encode(b.v);
        ASSERT_FALSE(r.has_value()) << lib::repr(b.v);
        EXPECT_EQ(r.error(), b.error);
    }
    EXPECT_FALSE(lib::json::encode("\xff").has_value());  // a carried byte has no JSON form
}
