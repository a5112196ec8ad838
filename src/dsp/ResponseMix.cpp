/*
 * Mixes two scaled responses into one buffer and sums the magnitudes of a response, picking the
 * code for each call from binmath's active SIMD level. At the AVX2 level the work goes to the
 * detail functions. Otherwise the mix is a scalar loop, and the sums run sumsOfMagnitudesIn with a
 * lane type that supplies its vector operations. Both lane types here add the chains up in the
 * same order, because floating-point rounding depends on it.
 */
#include "dsp/ResponseMix.h"

#include "dsp/BinMath.h"
#include "dsp/MagnitudeChains.h"
#include "dsp/SampleScan.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
// Defined as 1 or 0 rather than left undefined, because useSse2 also reads it in an ordinary
// expression.
#define KORVANES_RESPONSEMIX_SSE2 1
#else
#define KORVANES_RESPONSEMIX_SSE2 0
#endif

namespace responsemix
{
namespace
{
// With the AVX2 level active but its code not built, this and useSse2 are both false, so the sums
// run on PlainLanes.
bool useAvx2() noexcept
{
    return binmath::activeSimdLevel() == binmath::SimdLevel::avx2 && detail::avx2Compiled();
}

bool useSse2() noexcept
{
    return KORVANES_RESPONSEMIX_SSE2 != 0 && binmath::activeSimdLevel() == binmath::SimdLevel::sse2;
}

// The reading of the chains.
double sumOfChains (const float* chains) noexcept
{
    // In pairs, so that the additions overlap.
    constexpr int pairs = chainsOfSums / 2;
    double d[pairs];
    for (int k = 0; k < pairs; ++k)
        d[k] = (double) chains[k] + (double) chains[k + pairs];
    // For 32 chains, half runs 8, 4, 2, 1 over the 16 pair sums. Sse2Lanes::reading must follow
    // any change to this order.
    for (int half = pairs / 2; half >= 1; half /= 2)
        for (int k = 0; k < half; ++k)
            d[k] += d[k + half];
    return d[0];
}

// sumsOfMagnitudesIn (MagnitudeChains.h) one sample at a time, where no vector level is
// in use; its loop over a whole group is one the compiler turns into vectors.
struct PlainLanes
{
    using V = float;
    static constexpr int width = 1;
    static V zero() noexcept { return 0.0f; }
    static V load (const float* p) noexcept { return *p; }
    static V add (V a, V b) noexcept { return a + b; }
    static V magnitudes (V x) noexcept { return std::abs (x); }
    static V magnitudesWithin (V x, int first, int end) noexcept { return first <= 0 && 0 < end ? std::abs (x) : 0.0f; }
    static double reading (const V (&acc)[chainsOfSums]) noexcept { return sumOfChains (acc); }
};

#if KORVANES_RESPONSEMIX_SSE2
// The vectors of sumsOfMagnitudesIn (MagnitudeChains.h) at the SSE2 level.
struct Sse2Lanes
{
    using V = __m128;
    static constexpr int width = 4;
    static V zero() noexcept { return _mm_setzero_ps(); }
    static V load (const float* p) noexcept { return _mm_loadu_ps (p); }
    static V add (V a, V b) noexcept { return _mm_add_ps (a, b); }
    // Clearing the sign bit gives the same value as std::abs.
    static V magnitudes (V x) noexcept { return _mm_and_ps (x, _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff))); }
    // Keeps lanes first to end - 1 and zeroes the others: first = 1, end = 3 keeps lanes 1 and 2.
    static V magnitudesWithin (V x, int first, int end) noexcept
    {
        const __m128i index = _mm_setr_epi32 (0, 1, 2, 3);
        const __m128i inside = _mm_and_si128 (_mm_cmpgt_epi32 (index, _mm_set1_epi32 (first - 1)),
                                              _mm_cmpgt_epi32 (_mm_set1_epi32 (end), index));
        return _mm_and_ps (magnitudes (x), _mm_castsi128_ps (inside));
    }
    // d[m] holds the pair sums 2m and 2m + 1.
    static double reading (const V (&acc)[chainsOfSums / width]) noexcept
    {
        constexpr int vectors = chainsOfSums / width;
        __m128d d[vectors];
        for (int v = 0; v < vectors / 2; ++v)
        {
            // With v = 1, x holds chains 4 to 7 and y chains 20 to 23.
            const __m128 x = acc[v], y = acc[v + vectors / 2];
            d[2 * v] = _mm_add_pd (_mm_cvtps_pd (x), _mm_cvtps_pd (y));
            // _mm_cvtps_pd converts only the two low floats, so the high two are moved down first.
            d[2 * v + 1] = _mm_add_pd (_mm_cvtps_pd (_mm_movehl_ps (x, x)), _mm_cvtps_pd (_mm_movehl_ps (y, y)));
        }
        for (int half = vectors / 2; half >= 1; half /= 2)
            for (int m = 0; m < half; ++m)
                d[m] = _mm_add_pd (d[m], d[m + half]);
        // The last halving, one apart, falls within d[0].
        return _mm_cvtsd_f64 (_mm_add_sd (d[0], _mm_unpackhi_pd (d[0], d[0])));
    }
};
#endif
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
    // The leading 0.0f matters: two products of -0 would otherwise sum to -0 instead of +0.
    for (; i < both; ++i)
        h[i] = finiteOrZero ((0.0f + g0 * a[i]) + g1 * b[i]);
    // At most one of the next two loops runs, since i has already reached the shorter count.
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
#if KORVANES_RESPONSEMIX_SSE2
    // Sse2Lanes exists only under this macro, so the runtime test alone would not compile
    // elsewhere.
    if (useSse2())
        return sumsOfMagnitudesIn<Sse2Lanes> (h, count, ends, numEnds, prefix);
#endif

    return sumsOfMagnitudesIn<PlainLanes> (h, count, ends, numEnds, prefix);
}
} // namespace responsemix
