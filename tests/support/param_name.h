#pragma once
// The name of a parameterised test case: its "name" member.
#include <gtest/gtest.h>

#include <string>

namespace test_support {

struct ParamName {
    template <class Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& info) const
    {
        return info.param.name;
    }
};

}  // namespace test_support
