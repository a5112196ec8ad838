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

    // groups (one or two) groups of 16 floats from g: with two, four independent
    // accumulator chains hide the FMA latency. In group 0 (withEnds), DC (float 0) and
    // Nyquist (float 8) are real: their sums run in lane 0 of accumulators of their own
    // and take their place before the store.
    const auto run = [&] (int g, auto groups, auto withEnds) {
        constexpr int n = decltype (groups)::value;
        constexpr bool ends = decltype (withEnds)::value;
        __m256 re[n], im[n];
        for (int j = 0; j < n; ++j)
        {
            re[j] = start (acc + g + 16 * j);
            im[j] = start (acc + g + 16 * j + 8);
        }
        __m256 dc = re[0], nyquist = im[0];
        for (int p = 0; p < count; ++p)
        {
            const float* xs = x[p] + g;
            const float* hs = h[p] + g;
            for (int j = 0; j < n; ++j)
            {
                const __m256 xr = _mm256_load_ps (xs + 16 * j), xi = _mm256_load_ps (xs + 16 * j + 8);
                const __m256 hr = _mm256_load_ps (hs + 16 * j), hi = _mm256_load_ps (hs + 16 * j + 8);
                re[j] = _mm256_fnmadd_ps (xi, hi, _mm256_fmadd_ps (xr, hr, re[j]));
                im[j] = _mm256_fmadd_ps (xi, hr, _mm256_fmadd_ps (xr, hi, im[j]));
                if constexpr (ends)
                {
                    if (j == 0)
                    {
                        dc = _mm256_fmadd_ps (xr, hr, dc);
                        nyquist = _mm256_fmadd_ps (xi, hi, nyquist);
                    }
                }
            }
        }
        if constexpr (ends)
        {
            re[0] = _mm256_blend_ps (re[0], dc, 1);
            im[0] = _mm256_blend_ps (im[0], nyquist, 1);
        }
        for (int j = 0; j < n; ++j)
        {
            _mm256_store_ps (acc + g + 16 * j, re[j]);
            _mm256_store_ps (acc + g + 16 * j + 8, im[j]);
        }
    };
    using one = std::integral_constant<int, 1>;
    using two = std::integral_constant<int, 2>;

    int g = 0;
    if (size >= 32)
    {
        run (0, two {}, std::true_type {});
        for (g = 32; g + 32 <= size; g += 32)
            run (g, two {}, std::false_type {});
    }
    if (g + 16 <= size) // an odd number of groups
    {
        if (g == 0)
            run (g, one {}, std::true_type {});
        else
            run (g, one {}, std::false_type {});
    }
}
#else
// Never selected: avx2Compiled() reports false.
void multiplyAccumulateAvx2 (float*, const float* const*, const float* const*, int, int, bool) noexcept {}
#endif
} // namespace detail
} // namespace binmath
