#pragma once
// The expectation tables of the text modules' tests (made by python3, kept in tests/unit/data/txt).
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

inline nlohmann::json load(const std::string& name) {
    std::ifstream f(std::string(ZV_SOURCE_DIR) + "/tests/unit/data/txt/" + name);
    EXPECT_TRUE(f.good()) << name;
    return nlohmann::json::parse(f);
}
