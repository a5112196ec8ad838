#include "dsp/ResponseMix.h"

#include "dsp/BinMath.h"
#include "dsp/SampleScan.h"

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

double sumOfMagnitudes (const float* h, int64_t count) noexcept
{
    constexpr int chains = 16;
    float a[chains] = {};
    const int64_t groups = count / chains;
    if (useAvx2())
        detail::sumChainsAvx2 (h, groups, a);
    else
        for (int64_t g = 0; g < groups; ++g)
            for (int k = 0; k < chains; ++k)
                a[k] += std::abs (h[g * chains + k]);
    for (int64_t i = groups * chains; i < count; ++i)
        a[i - groups * chains] += std::abs (h[i]);

    // In pairs, so that the additions overlap (the search calls this once per limit).
    double d[chains / 2];
    for (int k = 0; k < chains / 2; ++k)
        d[k] = (double) a[k] + (double) a[k + chains / 2];
    for (int half = chains / 4; half >= 1; half /= 2)
        for (int k = 0; k < half; ++k)
            d[k] += d[k + half];
    return d[0];
}
} // namespace responsemix
