#pragma once

#include "dsp/BinMath.h"

// Holds the process at one SIMD level (BinMath.h) for a scope's duration and puts back the
// level it found, so that a test at one level leaves the next test the process's own.
class SimdLevelScope
{
public:
    SimdLevelScope() = default;
    SimdLevelScope (const SimdLevelScope&) = delete;
    SimdLevelScope& operator= (const SimdLevelScope&) = delete;

    // False, and nothing changed, when the processor lacks the level.
    bool enter (binmath::SimdLevel level)
    {
        if ((int) level > (int) binmath::supportedSimdLevel())
            return false;
        if (! entered)
            previous = binmath::activeSimdLevel();
        binmath::setSimdLevel (level);
        entered = true;
        return true;
    }

    ~SimdLevelScope()
    {
        if (entered)
            binmath::setSimdLevel (previous);
    }

private:
    binmath::SimdLevel previous = binmath::SimdLevel::scalar;
    bool entered = false;
};
