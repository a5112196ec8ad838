// The AVX2 path of the response passes. This file alone is compiled with those
// instructions (and without fused multiply-add, so that the mix rounds as the base path
// does); it is only called after the processor has been checked for them.
#include "dsp/ResponseMix.h"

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
    // Chain k is lane k % 8 of accumulator k / 8 in the group of chainsOfSums samples at a
    // multiple of chainsOfSums; several accumulators keep the additions from waiting on each
    // other. A group cut by a reading is added in two parts.
    constexpr int vectors = chainsOfSums / 8;
    const __m256 magnitude = _mm256_castsi256_ps (_mm256_set1_epi32 (0x7fffffff));
    const __m256i lanes = _mm256_setr_epi32 (0, 1, 2, 3, 4, 5, 6, 7);
    __m256 acc[vectors];
    for (auto& v : acc)
        v = _mm256_setzero_ps();

    // Lanes first..end-1 of the group at g: whole vectors loaded and the lanes outside
    // masked to 0 (which leaves a chain as it is). Nothing past count is read: the last
    // samples of h are copied out instead (AMD leaves it to the processor whether a masked
    // load may fault on the memory of its masked lanes).
    const auto addPart = [&] (int64_t g, int first, int end)
    {
        const __m256i from = _mm256_set1_epi32 (first - 1), to = _mm256_set1_epi32 (end);
        for (int v = first / 8; v < vectors && 8 * v < end; ++v)
        {
            const int64_t at = g + 8 * v;
            __m256 x;
            if (at + 8 <= count)
            {
                x = _mm256_loadu_ps (h + at);
            }
            else
            {
                alignas (32) float last[8] = {};
                std::memcpy (last, h + at, (size_t) (count - at) * sizeof (float));
                x = _mm256_load_ps (last);
            }
            const __m256i index = _mm256_add_epi32 (lanes, _mm256_set1_epi32 (8 * v));
            const __m256i inside = _mm256_and_si256 (_mm256_cmpgt_epi32 (index, from), _mm256_cmpgt_epi32 (to, index));
            acc[v] = _mm256_add_ps (acc[v], _mm256_and_ps (_mm256_and_ps (magnitude, x), _mm256_castsi256_ps (inside)));
        }
    };
    // The reading of ResponseMix.cpp in vectors, pair for pair the same additions in double:
    // d[m] holds the pair sums 4m .. 4m + 3.
    const auto reading = [&]
    {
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
    };

    numEnds = std::max (0, numEnds);
    int64_t i = 0;
    for (int j = 0; j <= numEnds; ++j)
    {
        const int64_t end = j < numEnds ? std::min (ends[j], count) : count;
        if (end > i)
        {
            const int64_t g = i & ~(int64_t) (chainsOfSums - 1);
            if (g != i) // finish the group a reading cut
            {
                const int64_t stop = std::min (end, g + chainsOfSums);
                addPart (g, (int) (i - g), (int) (stop - g));
                i = stop;
            }
            for (; i + chainsOfSums <= end; i += chainsOfSums)
                for (int v = 0; v < vectors; ++v)
                    acc[v] = _mm256_add_ps (acc[v], _mm256_and_ps (magnitude, _mm256_loadu_ps (h + i + 8 * v)));
            if (i < end)
            {
                addPart (i, 0, (int) (end - i));
                i = end;
            }
        }
        if (j < numEnds)
            prefix[j] = reading();
    }
    return reading();
}

#else
void mixAvx2 (float*, int, const float*, int, float, const float*, int, float) noexcept {}
double sumsOfMagnitudesAvx2 (const float*, int64_t, const int64_t*, int, double*) noexcept { return 0.0; }
#endif
} // namespace detail
} // namespace responsemix
