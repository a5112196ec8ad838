// The AVX2 + FMA path of the bin-by-bin products. This file alone is compiled with those
// instructions enabled; it is only called after the processor has been checked for them.
#include "dsp/BinMath.h"

#include <type_traits>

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
                             bool accumulate) noexcept
{
    const auto start = [accumulate] (const float* at) { return accumulate ? _mm256_load_ps (at) : _mm256_setzero_ps(); };

    // Groups g and g + 16: four independent accumulator chains hide the FMA latency. In
    // group 0 (withEnds), DC (float 0) and Nyquist (float 8) are real: their sums run in
    // lane 0 of accumulators of their own and take their place before the store.
    const auto twoGroups = [&] (int g, auto withEnds) {
        constexpr bool ends = decltype (withEnds)::value;
        __m256 re0 = start (acc + g), im0 = start (acc + g + 8);
        __m256 re1 = start (acc + g + 16), im1 = start (acc + g + 24);
        __m256 dc = re0, nyquist = im0;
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
            if constexpr (ends)
            {
                dc = _mm256_fmadd_ps (xr0, hr0, dc);
                nyquist = _mm256_fmadd_ps (xi0, hi0, nyquist);
            }
        }
        if constexpr (ends)
        {
            re0 = _mm256_blend_ps (re0, dc, 1);
            im0 = _mm256_blend_ps (im0, nyquist, 1);
        }
        _mm256_store_ps (acc + g, re0);
        _mm256_store_ps (acc + g + 8, im0);
        _mm256_store_ps (acc + g + 16, re1);
        _mm256_store_ps (acc + g + 24, im1);
    };
    // One group, for sizes that are an odd number of groups.
    const auto oneGroup = [&] (int g, auto withEnds) {
        constexpr bool ends = decltype (withEnds)::value;
        __m256 re = start (acc + g), im = start (acc + g + 8);
        __m256 dc = re, nyquist = im;
        for (int p = 0; p < count; ++p)
        {
            const float* xs = x[p] + g;
            const float* hs = h[p] + g;
            const __m256 xr = _mm256_load_ps (xs), xi = _mm256_load_ps (xs + 8);
            const __m256 hr = _mm256_load_ps (hs), hi = _mm256_load_ps (hs + 8);
            re = _mm256_fnmadd_ps (xi, hi, _mm256_fmadd_ps (xr, hr, re));
            im = _mm256_fmadd_ps (xi, hr, _mm256_fmadd_ps (xr, hi, im));
            if constexpr (ends)
            {
                dc = _mm256_fmadd_ps (xr, hr, dc);
                nyquist = _mm256_fmadd_ps (xi, hi, nyquist);
            }
        }
        if constexpr (ends)
        {
            re = _mm256_blend_ps (re, dc, 1);
            im = _mm256_blend_ps (im, nyquist, 1);
        }
        _mm256_store_ps (acc + g, re);
        _mm256_store_ps (acc + g + 8, im);
    };

    int g = 0;
    if (size >= 32)
    {
        twoGroups (0, std::true_type {});
        for (g = 32; g + 32 <= size; g += 32)
            twoGroups (g, std::false_type {});
    }
    if (g + 16 <= size)
    {
        if (g == 0)
            oneGroup (g, std::true_type {});
        else
            oneGroup (g, std::false_type {});
    }
}
#else
// Never selected: avx2Compiled() reports false.
void multiplyAccumulateAvx2 (float*, const float* const*, const float* const*, int, int, bool) noexcept {}
#endif
} // namespace detail
} // namespace binmath
