#include "lib/base64.hpp"

#include <gtest/gtest.h>

#include <string>

TEST(Base64, Vectors) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        // RFC 4648, section 10
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        // bytes that are not UTF-8, NUL and the two last letters of the alphabet
        {std::string("\xff\xfe\x00\x80", 4), "//4AgA=="},
        {"\xfb\xff", "+/8="},
        {"user:p\xc3\xa4ss:w", "dXNlcjpww6Rzczp3"},
    };
    for (const auto& c : cases) EXPECT_EQ(lib::base64::encode(c.in), c.out) << c.in;
}
