#include "lib/base.hpp"

#include <gtest/gtest.h>

TEST(Base, Smoke) { EXPECT_EQ(lib::str(lib::base::state2str(2, true, " ")), " [CRITICAL]"); }
