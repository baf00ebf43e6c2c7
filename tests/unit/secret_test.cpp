/*
 * Registers secrets and checks that eight asterisks replace them in plain, form-encoded and
 * JSON-escaped text, and in the output of oao. The registry outlives a single test, so the fixture
 * empties it before and after each one.
 */
#include "lib/secret.hpp"

#include <gtest/gtest.h>

#include "lib/base.hpp"

namespace secret = lib::secret;

namespace {

struct Registry : ::testing::Test {
    void SetUp() override { secret::clear(); }
    void TearDown() override { secret::clear(); }
};

}  // namespace

TEST_F(Registry, MasksEveryRegisteredForm) {
    secret::add("s3cr3t pass/w\"rd");
    secret::add("abc");  // too short to mask everywhere
    secret::add("dGWclOypB2AaI5A=");
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"nothing here", "nothing here"},
        {"pw=s3cr3t pass/w\"rd!", "pw=********!"},
        {"form: s3cr3t+pass%2Fw%22rd&x=1", "form: ********&x=1"},
        {"json: \"s3cr3t pass\\/w\\\"rd\"", "json: \"********\""},
        {"Authorization: Basic dGWclOypB2AaI5A=", "Authorization: Basic ********"},
        {"abc abcd", "abc abcd"},
        {"twice s3cr3t pass/w\"rds3cr3t pass/w\"rd", "twice ****************"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(secret::mask(c.in), c.out) << c.in;
    // "abc" is too short for mask, yet holds_secret still finds it.
    EXPECT_TRUE(secret::holds_secret("xabcx"));
    EXPECT_FALSE(secret::holds_secret("xabx"));
}

TEST_F(Registry, LongerSecretMaskedWhole) {
    secret::add("hunter");
    // Replacing the shorter entry first would leave "********2********2".
    secret::add("hunter2hunter2");
    EXPECT_EQ(secret::mask("[hunter2hunter2] [hunter]"), "[********] [********]");
}

TEST_F(Registry, ReportSinkMasks) {
    secret::add("tok-123456");
    std::string out;
    lib::base::set_capture(&out);
    try {
        // oao leaves by throwing ExitRequest, which carries the state.
        lib::base::oao("server said tok-123456", lib::STATE_CRIT, "'tok-123456'=1");
    } catch (const lib::ExitRequest& e) {
        EXPECT_EQ(e.code, lib::STATE_CRIT);
    }
    // `out` is a local, so the capture must be dropped before it goes out of scope.
    lib::base::set_capture(nullptr);
    EXPECT_EQ(out, "server said ********|'********'=1\n");
}
