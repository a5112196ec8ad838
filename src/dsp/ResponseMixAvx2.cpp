// The AVX2 path of the response passes. This file alone is compiled with those
// instructions (and without fused multiply-add, so that the mix rounds as the base path
// does); it is only called after the processor has been checked for them.
#include "dsp/ResponseMix.h"

#include "dsp/SampleScan.h"

#include <cstring>

#if defined(__AVX2__)
#include <immintrin.h>
#define KORVANES_RESPONSEMIX_AVX2 1
#else
#define KORVANES_RESPONSEMIX_AVX2 0
#endif

namespace responsemix
{
namespace detail
{
bool avx2Compiled() noexcept { return KORVANES_RESPONSEMIX_AVX2 != 0; }

#if KORVANES_RESPONSEMIX_AVX2
namespace
{
// x, or 0 in every lane whose exponent bits are all set (NaN or infinite).
inline __m256 finiteOrZero8 (__m256 x) noexcept
{
    const __m256i exponent = _mm256_set1_epi32 (0x7f800000);
    const __m256i bits = _mm256_castps_si256 (x);
    const __m256i notFinite = _mm256_cmpeq_epi32 (_mm256_and_si256 (bits, exponent), exponent);
    return _mm256_castsi256_ps (_mm256_andnot_si256 (notFinite, bits));
}

// 0 + g x[i] over [i, end), eight at a time then one by one.
inline int shareOfOne (float* h, const float* x, float g, int i, int end) noexcept
{
    const __m256 gain = _mm256_set1_ps (g), zero = _mm256_setzero_ps();
    for (; i + 8 <= end; i += 8)
        _mm256_storeu_ps (h + i, finiteOrZero8 (_mm256_add_ps (zero, _mm256_mul_ps (gain, _mm256_loadu_ps (x + i)))));
    for (; i < end; ++i)
        h[i] = finiteOrZero (0.0f + g * x[i]);
    return i;
}
} // namespace

void mixAvx2 (float* h, int length, const float* a, int countA, float g0, const float* b, int countB, float g1) noexcept
{
    const int both = countA < countB ? countA : countB;
    const __m256 gain0 = _mm256_set1_ps (g0), gain1 = _mm256_set1_ps (g1), zero = _mm256_setzero_ps();
    int i = 0;
    for (; i + 8 <= both; i += 8)
    {
        const __m256 first = _mm256_add_ps (zero, _mm256_mul_ps (gain0, _mm256_loadu_ps (a + i)));
        const __m256 sum = _mm256_add_ps (first, _mm256_mul_ps (gain1, _mm256_loadu_ps (b + i)));
        _mm256_storeu_ps (h + i, finiteOrZero8 (sum));
    }
    for (; i < both; ++i)
        h[i] = finiteOrZero ((0.0f + g0 * a[i]) + g1 * b[i]);
    i = shareOfOne (h, a, g0, i, countA);
    i = shareOfOne (h, b, g1, i, countB);
    if (i < length)
        std::memset (h + i, 0, (size_t) (length - i) * sizeof (float));
}

void sumChainsAvx2 (const float* h, int64_t groups, float* chains) noexcept
{
    const __m256 magnitude = _mm256_castsi256_ps (_mm256_set1_epi32 (0x7fffffff));
    __m256 low = _mm256_loadu_ps (chains), high = _mm256_loadu_ps (chains + 8);
    for (int64_t g = 0; g < groups; ++g)
    {
        low = _mm256_add_ps (low, _mm256_and_ps (magnitude, _mm256_loadu_ps (h + 16 * g)));
        high = _mm256_add_ps (high, _mm256_and_ps (magnitude, _mm256_loadu_ps (h + 16 * g + 8)));
    }
    _mm256_storeu_ps (chains, low);
    _mm256_storeu_ps (chains + 8, high);
}
#else
void mixAvx2 (float*, int, const float*, int, float, const float*, int, float) noexcept {}
void sumChainsAvx2 (const float*, int64_t, float*) noexcept {}
#endif
} // namespace detail
} // namespace responsemix
