// The AVX2 + FMA path of the bin-by-bin products. This file alone is compiled with those
// instructions enabled; it is only called after the processor has been checked for them.
#include "dsp/BinMath.h"

#if defined(__AVX2__) && defined(__FMA__)
#include <immintrin.h>
#define KORVANES_BINMATH_AVX2 1
#else
#define KORVANES_BINMATH_AVX2 0
#endif

namespace binmath
{
namespace detail
{
bool avx2Compiled() noexcept { return KORVANES_BINMATH_AVX2 != 0; }

#if KORVANES_BINMATH_AVX2
void multiplyAccumulateAvx2 (float* acc, const float* const* x, const float* const* h, int count, int size,
                             bool accumulate, float dc, float nyquist) noexcept
{
    // Group 0's lane 0 holds the real DC and Nyquist sums, set in registers before the
    // store: a scalar store after it would stall the next vector load of acc.
    const auto realEnds = [dc, nyquist] (__m256& re, __m256& im) {
        re = _mm256_blend_ps (re, _mm256_set1_ps (dc), 1);
        im = _mm256_blend_ps (im, _mm256_set1_ps (nyquist), 1);
    };
    const auto start = [accumulate] (const float* at) { return accumulate ? _mm256_load_ps (at) : _mm256_setzero_ps(); };
    int g = 0;
    // Two groups at a time: four independent accumulator chains hide the FMA latency.
    for (; g + 32 <= size; g += 32)
    {
        __m256 re0 = start (acc + g), im0 = start (acc + g + 8);
        __m256 re1 = start (acc + g + 16), im1 = start (acc + g + 24);
        for (int p = 0; p < count; ++p)
        {
            const float* xs = x[p] + g;
            const float* hs = h[p] + g;
            const __m256 xr0 = _mm256_load_ps (xs), xi0 = _mm256_load_ps (xs + 8);
            const __m256 xr1 = _mm256_load_ps (xs + 16), xi1 = _mm256_load_ps (xs + 24);
            const __m256 hr0 = _mm256_load_ps (hs), hi0 = _mm256_load_ps (hs + 8);
            const __m256 hr1 = _mm256_load_ps (hs + 16), hi1 = _mm256_load_ps (hs + 24);
            re0 = _mm256_fnmadd_ps (xi0, hi0, _mm256_fmadd_ps (xr0, hr0, re0));
            im0 = _mm256_fmadd_ps (xi0, hr0, _mm256_fmadd_ps (xr0, hi0, im0));
            re1 = _mm256_fnmadd_ps (xi1, hi1, _mm256_fmadd_ps (xr1, hr1, re1));
            im1 = _mm256_fmadd_ps (xi1, hr1, _mm256_fmadd_ps (xr1, hi1, im1));
        }
        if (g == 0)
            realEnds (re0, im0);
        _mm256_store_ps (acc + g, re0);
        _mm256_store_ps (acc + g + 8, im0);
        _mm256_store_ps (acc + g + 16, re1);
        _mm256_store_ps (acc + g + 24, im1);
    }
    for (; g + 16 <= size; g += 16)
    {
        __m256 re = start (acc + g), im = start (acc + g + 8);
        for (int p = 0; p < count; ++p)
        {
            const float* xs = x[p] + g;
            const float* hs = h[p] + g;
            const __m256 xr = _mm256_load_ps (xs), xi = _mm256_load_ps (xs + 8);
            const __m256 hr = _mm256_load_ps (hs), hi = _mm256_load_ps (hs + 8);
            re = _mm256_fnmadd_ps (xi, hi, _mm256_fmadd_ps (xr, hr, re));
            im = _mm256_fmadd_ps (xi, hr, _mm256_fmadd_ps (xr, hi, im));
        }
        if (g == 0)
            realEnds (re, im);
        _mm256_store_ps (acc + g, re);
        _mm256_store_ps (acc + g + 8, im);
    }
}
#else
// Never selected: avx2Compiled() reports false.
void multiplyAccumulateAvx2 (float*, const float* const*, const float* const*, int, int, bool, float, float) noexcept {}
#endif
} // namespace detail
} // namespace binmath
