#include "lib/zvtest.hpp"

#include <gtest/gtest.h>

#include "tempdir.hpp"
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "lib/args.hpp"
#include "lib/error.hpp"

namespace fs = std::filesystem;
using lib::shell::CommandResult;
using lib::zvtest::test;

namespace {


}  // namespace

TEST(Zvtest, Items) {
    TempDir d;
    std::ofstream(d / "out.txt", std::ios::binary) << "<rss>\r\nfeed</rss>\n";
    std::ofstream(d / "err.txt") << "warn\n";
    std::ofstream(d / "bad.txt", std::ios::binary) << "\xff\n";
    fs::create_symlink(d / "out.txt", d / "link.txt");
    struct Case {
        std::string value;
        CommandResult expected;
    };
    const Case cases[] = {
        {",,", {"", "", 0}},
        {d / "out.txt" + ",,0", {"<rss>\nfeed</rss>\n", "", 0}},
        {d / "link.txt" + "," + d / "err.txt" + ",2", {"<rss>\nfeed</rss>\n", "warn\n", 2}},
        {" just text , other text , -3 ", {"just text", "other text", -3}},
        {d / "missing.txt,,+1", {d / "missing.txt", "", 1}},
        {d.path.string() + ",,", {d.path.string(), "", 0}},
        {d / "bad.txt,,", {"Unknown error opening or reading " + (d / "bad.txt"), "", 0}},
        {"a,b,3,extra,items", {"a", "b", 3}},
    };
    for (const auto& c : cases) EXPECT_EQ(test(lib::args::csv(c.value)), c.expected) << c.value;
}

TEST(Zvtest, MalformedValues) {
    for (const char* v : {"a,b", "", "a,b,abc", "a,b,1.5", "a,b,0x10"})
        EXPECT_THROW(test(lib::args::csv(v)), lib::ValueError) << v;
}
