#pragma once
// Reading the command line's JSON reports in tests: the parsed document, a table's
// keys in order, and a number of any kind.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core_base/json.hpp"
#include "core_base/record.hpp"

namespace quorvel_cli::testing {

inline core_base::record::Value parse_json(const std::string& text) {
    auto v = core_base::json::parse(text);
    EXPECT_TRUE(v) << text;
    return v.value_or(core_base::record::Value::null());
}

inline std::vector<std::string> keys(const core_base::record::Value& table) {
    std::vector<std::string> out;
    for (const auto& e : table.table) out.push_back(e.key);
    return out;
}

inline double number(const core_base::record::Value* v) {
    if (v == nullptr) return std::nan("");
    if (v->kind == core_base::record::Kind::Float) return v->float_value;
    if (v->kind == core_base::record::Kind::UInt) return static_cast<double>(v->uint_value);
    return static_cast<double>(v->int_value);
}

}  // namespace quorvel_cli::testing
