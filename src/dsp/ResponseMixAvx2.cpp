// The AVX2 path of the response passes. This file alone is compiled with those
// instructions (and without fused multiply-add, so that the mix rounds as the base path
// does); it is only called after the processor has been checked for them.
#include "dsp/ResponseMix.h"

#include "dsp/MagnitudeChains.h"
#include "dsp/SampleScan.h"

#include <algorithm>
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

// The vectors of sumsOfMagnitudesIn (MagnitudeChains.h).
struct Avx2Lanes
{
    using V = __m256;
    static constexpr int width = 8;
    static V zero() noexcept { return _mm256_setzero_ps(); }
    static V load (const float* p) noexcept { return _mm256_loadu_ps (p); }
    static V add (V a, V b) noexcept { return _mm256_add_ps (a, b); }
    static V magnitudes (V x) noexcept { return _mm256_and_ps (x, _mm256_castsi256_ps (_mm256_set1_epi32 (0x7fffffff))); }
    static V magnitudesWithin (V x, int first, int end) noexcept
    {
        const __m256i index = _mm256_setr_epi32 (0, 1, 2, 3, 4, 5, 6, 7);
        const __m256i inside = _mm256_and_si256 (_mm256_cmpgt_epi32 (index, _mm256_set1_epi32 (first - 1)),
                                                 _mm256_cmpgt_epi32 (_mm256_set1_epi32 (end), index));
        return _mm256_and_ps (magnitudes (x), _mm256_castsi256_ps (inside));
    }
    // d[m] holds the pair sums 4m .. 4m + 3.
    static double reading (const V (&acc)[chainsOfSums / width]) noexcept
    {
        constexpr int vectors = chainsOfSums / width;
        __m256d d[vectors];
        for (int v = 0; v < vectors / 2; ++v)
        {
            const __m256 x = acc[v], y = acc[v + vectors / 2];
            d[2 * v] = _mm256_add_pd (_mm256_cvtps_pd (_mm256_castps256_ps128 (x)),
                                      _mm256_cvtps_pd (_mm256_castps256_ps128 (y)));
            d[2 * v + 1] = _mm256_add_pd (_mm256_cvtps_pd (_mm256_extractf128_ps (x, 1)),
                                          _mm256_cvtps_pd (_mm256_extractf128_ps (y, 1)));
        }
        for (int half = vectors / 2; half >= 1; half /= 2)
            for (int m = 0; m < half; ++m)
                d[m] = _mm256_add_pd (d[m], d[m + half]);
        const __m128d twos = _mm_add_pd (_mm256_castpd256_pd128 (d[0]), _mm256_extractf128_pd (d[0], 1));
        return _mm_cvtsd_f64 (_mm_add_sd (twos, _mm_unpackhi_pd (twos, twos)));
    }
};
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

double sumsOfMagnitudesAvx2 (const float* h, int64_t count, const int64_t* ends, int numEnds, double* prefix) noexcept
{
    return sumsOfMagnitudesIn<Avx2Lanes> (h, count, ends, numEnds, prefix);
}

#else
void mixAvx2 (float*, int, const float*, int, float, const float*, int, float) noexcept {}
double sumsOfMagnitudesAvx2 (const float*, int64_t, const int64_t*, int, double*) noexcept { return 0.0; }
#endif
} // namespace detail
} // namespace responsemix
