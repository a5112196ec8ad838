#include "dsp/ResponseMix.h"

#include "dsp/BinMath.h"
#include "dsp/SampleScan.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace responsemix
{
namespace
{
bool useAvx2() noexcept
{
    return binmath::activeSimdLevel() == binmath::SimdLevel::avx2 && detail::avx2Compiled();
}

// The reading of the chains.
double sumOfChains (const float* chains) noexcept
{
    // In pairs, so that the additions overlap.
    constexpr int pairs = chainsOfSums / 2;
    double d[pairs];
    for (int k = 0; k < pairs; ++k)
        d[k] = (double) chains[k] + (double) chains[k + pairs];
    for (int half = pairs / 2; half >= 1; half /= 2)
        for (int k = 0; k < half; ++k)
            d[k] += d[k + half];
    return d[0];
}
} // namespace

void mix (float* h, int length, const float* a, int countA, float g0, const float* b, int countB, float g1) noexcept
{
    if (useAvx2())
    {
        detail::mixAvx2 (h, length, a, countA, g0, b, countB, g1);
        return;
    }
    const int both = countA < countB ? countA : countB;
    int i = 0;
    for (; i < both; ++i)
        h[i] = finiteOrZero ((0.0f + g0 * a[i]) + g1 * b[i]);
    for (; i < countA; ++i)
        h[i] = finiteOrZero (0.0f + g0 * a[i]);
    for (; i < countB; ++i)
        h[i] = finiteOrZero (0.0f + g1 * b[i]);
    if (i < length)
        std::memset (h + i, 0, (size_t) (length - i) * sizeof (float));
}

double sumsOfMagnitudes (const float* h, int64_t count, const int64_t* ends, int numEnds, double* prefix) noexcept
{
    if (useAvx2())
        return detail::sumsOfMagnitudesAvx2 (h, count, ends, numEnds, prefix);

    // Whole groups in a loop the compiler can turn into vectors (each chain still adds its
    // samples in order); a group cut by an end in two parts.
    float a[chainsOfSums] = {};
    const auto addPart = [&] (int64_t g, int first, int stop)
    {
        for (int k = first; k < stop; ++k)
            a[k] += std::abs (h[g + k]);
    };
    numEnds = std::max (0, numEnds);
    int64_t i = 0;
    for (int j = 0; j <= numEnds; ++j)
    {
        const int64_t end = j < numEnds ? std::min (ends[j], count) : count;
        if (i < end && i % chainsOfSums != 0)
        {
            const int64_t g = i - i % chainsOfSums;
            const int stop = (int) std::min<int64_t> (end - g, chainsOfSums);
            addPart (g, (int) (i - g), stop);
            i = g + stop;
        }
        for (; i + chainsOfSums <= end; i += chainsOfSums)
            for (int k = 0; k < chainsOfSums; ++k)
                a[k] += std::abs (h[i + k]);
        if (i < end)
        {
            addPart (i, 0, (int) (end - i));
            i = end;
        }
        if (j < numEnds)
            prefix[j] = sumOfChains (a);
    }
    return sumOfChains (a);
}
} // namespace responsemix
