#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "solver/isa.h"

namespace tsim::test {

// A parameterised test run with the vector stages pinned to one target: the
// parameter itself, or the last element of a tuple parameter. The widest
// target is used again afterwards.
template <class Param = std::int64_t>
class PinnedTarget : public ::testing::TestWithParam<Param> {
protected:
    void SetUp() override { useTarget(target(this->GetParam())); }
    void TearDown() override { useTarget(0); }

private:
    static std::int64_t target(std::int64_t t) { return t; }
    template <class... T>
    static std::int64_t target(const std::tuple<T...>& p) {
        return std::get<sizeof...(T) - 1>(p);
    }
};

// The test name of a target parameter: the target's name.
inline std::string targetParamName(const ::testing::TestParamInfo<std::int64_t>& info) {
    return targetName(info.param);
}

// The test name of a (grid size, target) parameter, the size having Mv and Nv:
// "MvxNv_target".
template <class Size>
std::string sizeTargetParamName(
    const ::testing::TestParamInfo<std::tuple<Size, std::int64_t>>& info) {
    const Size& size = std::get<0>(info.param);
    return std::to_string(size.Mv) + "x" + std::to_string(size.Nv) + "_"
           + targetName(std::get<1>(info.param));
}

}  // namespace tsim::test
