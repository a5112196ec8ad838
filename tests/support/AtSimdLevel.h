#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/SimdLevelScope.h"

// A parameterised test that runs at the SIMD level it is given, skipped where the
// processor lacks it; instantiate it with everySimdLevel and simdLevelName.
class AtSimdLevel : public ::testing::TestWithParam<binmath::SimdLevel>
{
protected:
    void SetUp() override
    {
        if (! level.enter (GetParam()))
            GTEST_SKIP() << binmath::nameOf (GetParam()) << " is not available on this processor";
    }

    SimdLevelScope level;
};

inline auto everySimdLevel()
{
    return ::testing::Values (binmath::SimdLevel::scalar, binmath::SimdLevel::sse2, binmath::SimdLevel::avx2);
}

inline std::string simdLevelName (const ::testing::TestParamInfo<binmath::SimdLevel>& info)
{
    return binmath::nameOf (info.param);
}
