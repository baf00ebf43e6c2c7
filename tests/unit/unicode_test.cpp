#include "lib/unicode.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

std::uint64_t fnv1a(std::string_view s) {
    std::uint64_t h = 0xcbf29ce484222325u;
    for (unsigned char c : s) h = (h ^ c) * 0x100000001b3u;
    return h;
}

}  // namespace

// Expectations from python3's str.lower() and str.upper() (Unicode 14.0).
TEST(Unicode, CaseMappingOfSingleCodePoints) {
    struct Case {
        const char *in, *lower, *upper;
    } cases[] = {
        {"Plain ASCII 09 az AZ", "plain ascii 09 az az", "PLAIN ASCII 09 AZ AZ"},
        {"\xc3\x89t\xc3\xa9", "\xc3\xa9t\xc3\xa9", "\xc3\x89T\xc3\x89"},               // E with acute
        {"\xe2\x84\xaa", "k", "\xe2\x84\xaa"},                                         // Kelvin sign
        {"\xe2\x84\xab", "\xc3\xa5", "\xe2\x84\xab"},                                  // Angstrom sign
        {"\xc3\x9f", "\xc3\x9f", "SS"},                                                // sharp s
        {"\xe1\xba\x9e", "\xc3\x9f", "\xe1\xba\x9e"},                                  // capital sharp s
        {"\xc4\xb0", "i\xcc\x87", "\xc4\xb0"},                                         // I with dot above
        {"\xc4\xb1", "\xc4\xb1", "I"},                                                 // dotless i
        {"\xc5\x89", "\xc5\x89", "\xca\xbcN"},                                         // n preceded by apostrophe
        {"\xce\x90", "\xce\x90", "\xce\x99\xcc\x88\xcc\x81"},                          // iota, dialytika, tonos
        {"\xcd\x85", "\xcd\x85", "\xce\x99"},                                          // ypogegrammeni
        {"\xce\xa3", "\xcf\x83", "\xce\xa3"},                                          // capital sigma alone
        {"\xc7\x85", "\xc7\x86", "\xc7\x84"},                                          // title-case dz
        {"\xc5\xbf", "\xc5\xbf", "S"},                                                 // long s
        {"\xef\xac\x80", "\xef\xac\x80", "FF"},                                        // ligature ff
        {"\xc3\xbf", "\xc3\xbf", "\xc5\xb8"},                                          // y with diaeresis
        {"\xe1\x83\x90", "\xe1\x83\x90", "\xe1\xb2\x90"},                              // Georgian an
        {"\xe1\x8e\xa0\xea\xad\xb0", "\xea\xad\xb0\xea\xad\xb0", "\xe1\x8e\xa0\xe1\x8e\xa0"},  // Cherokee a
        {"\xf0\x90\x90\x80\xf0\x90\x90\xa8", "\xf0\x90\x90\xa8\xf0\x90\x90\xa8",
         "\xf0\x90\x90\x80\xf0\x90\x90\x80"},                                          // Deseret long i
        {"\xf0\x9e\xa4\x80", "\xf0\x9e\xa4\xa2", "\xf0\x9e\xa4\x80"},                  // Adlam alif
        {"x\x80y\xff", "x\x80y\xff", "X\x80Y\xff"},                                    // carried bytes stay
        {"\xc3", "\xc3", "\xc3"},                                                      // truncated sequence
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lib::lower(c.in), c.lower) << c.in;
        EXPECT_EQ(lib::upper(c.in), c.upper) << c.in;
    }
}

// Every code point mapped on its own, against python3's mapping of the same text.
TEST(Unicode, CaseMappingOfEveryCodePoint) {
    std::string all;
    for (char32_t cp = 0; cp < 0x110000; ++cp)
        if (cp < 0xD800 || cp > 0xDFFF) lib::append_utf8(all, cp);
    const std::string lo = lib::lower(all), up = lib::upper(all);
    EXPECT_EQ(lo.size(), 4382572u);
    EXPECT_EQ(fnv1a(lo), 0xc319d02e8283b91eu);
    EXPECT_EQ(up.size(), 4382763u);
    EXPECT_EQ(fnv1a(up), 0xf1a6102c65729830u);
}

TEST(Unicode, ReplaceAllOnCodePoints) {
    struct Case {
        const char *s, *from, *to, *want;
    } cases[] = {
        {"a|b||c", "|", "!", "a!b!!c"},
        {"aaa", "aa", "b", "ba"},                       // left to right, no overlaps
        {"abc", "x", "y", "abc"},
        {"", "x", "y", ""},
        {"x<y>", "<", "'", "x'y>"},
        {"ab", "", "-", "-a-b-"},                       // empty needle: around every code point
        {"\xc3\xa4" "b", "", "-", "-\xc3\xa4-b-"},
        {"", "", "-", "-"},
        {"\xc3\xa4\xc3", "\xc3", "?", "\xc3\xa4?"},     // a carried byte never takes a lead byte
        {"10%%", "%", "", "10"},
    };
    for (const auto& c : cases) EXPECT_EQ(lib::replace_all(c.s, c.from, c.to), c.want) << c.s << " / " << c.from;
}

TEST(Unicode, PrefixAndAsciiHelpers) {
    EXPECT_EQ(lib::cp_prefix("\xc3\xa4x\xe2\x84\xaay", 3), 6u);
    EXPECT_EQ(lib::cp_prefix("ab", 5), 2u);
    EXPECT_EQ(lib::cp_prefix("\x80\x80", 1), 1u);
    EXPECT_TRUE(lib::iequals_ascii("Content-Type", "content-TYPE"));
    EXPECT_FALSE(lib::iequals_ascii("charset", "charse"));
    EXPECT_FALSE(lib::iequals_ascii("\xc3\x84", "\xc3\xa4"));  // only ASCII letters fold
}
