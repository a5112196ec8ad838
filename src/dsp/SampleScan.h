#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "dsp/IsaNamespace.h"

// Included by the AVX2 files too (IsaNamespace.h).
inline namespace KORVANES_ISA_NAMESPACE
{
// Whether some sample of a block has a magnitude above a limit, NaN counting as above any
// limit: with 0 it asks "is anything sounding", with the largest float "is anything not
// finite", with 1 "does anything exceed full scale". The audio thread asks this of every
// block, so it compares the samples' bit patterns (for non-negative floats their order is
// that of the integers) in runs the compiler turns into vector code, and stops at the
// first run that has an answer.
inline bool anyMagnitudeAbove (const float* samples, int numSamples, float limit) noexcept
{
    constexpr uint32_t magnitudeMask = 0x7fffffffu;
    uint32_t limitBits = 0;
    std::memcpy (&limitBits, &limit, sizeof limitBits);
    const auto bound = (int32_t) (limitBits & magnitudeMask);

    constexpr int run = 256;
    for (int i = 0; i < numSamples;)
    {
        const int end = std::min (numSamples, i + run);
        // bound - magnitude is negative exactly when the magnitude's bits lie above the
        // limit's; both are at most 0x7fffffff, so the difference never overflows.
        int32_t over = 0;
        for (; i < end; ++i)
        {
            uint32_t bits = 0;
            std::memcpy (&bits, samples + i, sizeof bits);
            over |= bound - (int32_t) (bits & magnitudeMask);
        }
        if (over < 0)
            return true;
    }
    return false;
}

// x, or 0 where x is NaN or infinite. On the bits, without a branch, so that loops of it
// run in vectors (a rebuild in every automated block passes over the whole response).
inline float finiteOrZero (float x) noexcept
{
    uint32_t bits = 0;
    std::memcpy (&bits, &x, sizeof bits);
    bits &= (bits & 0x7f800000u) == 0x7f800000u ? 0u : ~0u;
    std::memcpy (&x, &bits, sizeof bits);
    return x;
}
} // namespace KORVANES_ISA_NAMESPACE
