/*
 * Multiplies spectra bin by bin with a scalar, SSE2 or AVX2 kernel chosen at run time. The best
 * supported level is detected once, KORVANES_SIMD may lower it, and the level and its kernel's
 * pointer sit together in one shared Dispatch, which setSimdLevel rewrites. The two public
 * multiply functions pass through products(), which checks the arguments and calls that pointer.
 * Spectra must be in split layout by then, so toSplitLayout comes before any product and
 * fromSplitLayout after the last one. add() stays outside the dispatch and uses SSE2 wherever the
 * build has it.
 */
#include "dsp/BinMath.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#define KORVANES_BINMATH_SSE2 1
#include <emmintrin.h>
#else
#define KORVANES_BINMATH_SSE2 0
#endif

namespace binmath
{
namespace detail
{
// Defined in BinMathAvx2.cpp, which alone is compiled for AVX2 and FMA.
bool avx2Compiled() noexcept;
// No header shares this declaration with its definition, so a parameter changed on one side only
// shows up at link time.
void multiplyAccumulateAvx2 (float* acc, const float* const* x, const float* const* h, int count, int size,
                             bool accumulate) noexcept;
} // namespace detail

namespace
{
// Each kernel puts the real DC and Nyquist sums into group 0 itself: the complex product
// would mix them.
using MultiplyAccumulate = void (*) (float*, const float* const*, const float* const*, int, int, bool) noexcept;

// The real DC (float 0) and Nyquist (float 8) sums of the plain kernels, before they store
// group 0 (a scalar store after it would stall the next vector load of acc).
inline void realEnds (const float* acc, const float* const* x, const float* const* h, int count, bool accumulate,
                      float& dc, float& nyquist) noexcept
{
    // Without accumulate, acc is never read, so it may hold anything, even uninitialised floats.
    dc = accumulate ? acc[0] : 0.0f;
    nyquist = accumulate ? acc[8] : 0.0f;
    for (int p = 0; p < count; ++p)
    {
        // With x = 2 and h = 5 in float 0, and x = 3 and h = 7 in float 8, DC gains 10 and Nyquist
        // 21; the complex product would give 10 - 21 = -11 and 14 + 15 = 29.
        dc += x[p][0] * h[p][0];
        nyquist += x[p][8] * h[p][8];
    }
}

void multiplyAccumulateScalar (float* acc, const float* const* x, const float* const* h, int count, int size,
                               bool accumulate) noexcept
{
    float dc = 0.0f, nyquist = 0.0f;
    realEnds (acc, x, h, count, accumulate, dc, nyquist);
    for (int g = 0; g < size; g += 16)
    {
        float re[8] = {}, im[8] = {};
        if (accumulate)
        {
            std::memcpy (re, acc + g, sizeof re);
            std::memcpy (im, acc + g + 8, sizeof im);
        }
        for (int p = 0; p < count; ++p)
        {
            const float* xs = x[p] + g;
            const float* hs = h[p] + g;
            for (int l = 0; l < 8; ++l)
            {
                // In group 0, lane 0 comes out mixed here and is replaced after the loop.
                re[l] += xs[l] * hs[l] - xs[8 + l] * hs[8 + l];
                im[l] += xs[l] * hs[8 + l] + xs[8 + l] * hs[l];
            }
        }
        if (g == 0)
        {
            re[0] = dc;
            im[0] = nyquist;
        }
        std::memcpy (acc + g, re, sizeof re);
        std::memcpy (acc + g + 8, im, sizeof im);
    }
}

#if KORVANES_BINMATH_SSE2
void multiplyAccumulateSse2 (float* acc, const float* const* x, const float* const* h, int count, int size,
                             bool accumulate) noexcept
{
    float dc = 0.0f, nyquist = 0.0f;
    realEnds (acc, x, h, count, accumulate, dc, nyquist);
    // Aligned loads: acc, x and h must sit on 16-byte boundaries at least, or these instructions
    // fault.
    const auto start = [accumulate] (const float* at) { return accumulate ? _mm_load_ps (at) : _mm_setzero_ps(); };
    for (int g = 0; g < size; g += 16)
    {
        __m128 re0 = start (acc + g), re1 = start (acc + g + 4);
        __m128 im0 = start (acc + g + 8), im1 = start (acc + g + 12);
        for (int p = 0; p < count; ++p)
        {
            const float* xs = x[p] + g;
            const float* hs = h[p] + g;
            const __m128 xr0 = _mm_load_ps (xs), xr1 = _mm_load_ps (xs + 4);
            const __m128 xi0 = _mm_load_ps (xs + 8), xi1 = _mm_load_ps (xs + 12);
            const __m128 hr0 = _mm_load_ps (hs), hr1 = _mm_load_ps (hs + 4);
            const __m128 hi0 = _mm_load_ps (hs + 8), hi1 = _mm_load_ps (hs + 12);
            re0 = _mm_add_ps (re0, _mm_sub_ps (_mm_mul_ps (xr0, hr0), _mm_mul_ps (xi0, hi0)));
            re1 = _mm_add_ps (re1, _mm_sub_ps (_mm_mul_ps (xr1, hr1), _mm_mul_ps (xi1, hi1)));
            im0 = _mm_add_ps (im0, _mm_add_ps (_mm_mul_ps (xr0, hi0), _mm_mul_ps (xi0, hr0)));
            im1 = _mm_add_ps (im1, _mm_add_ps (_mm_mul_ps (xr1, hi1), _mm_mul_ps (xi1, hr1)));
        }
        if (g == 0)
        {
            // Replaces lane 0 alone; bins 1 to 3 keep their complex sums.
            re0 = _mm_move_ss (re0, _mm_set_ss (dc));
            im0 = _mm_move_ss (im0, _mm_set_ss (nyquist));
        }
        _mm_store_ps (acc + g, re0);
        _mm_store_ps (acc + g + 4, re1);
        _mm_store_ps (acc + g + 8, im0);
        _mm_store_ps (acc + g + 12, im1);
    }
}
#endif

SimdLevel detect() noexcept
{
    SimdLevel level = KORVANES_BINMATH_SSE2 ? SimdLevel::sse2 : SimdLevel::scalar;
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    __builtin_cpu_init(); // this may run before the runtime's own initialisers
    // The build has to be asked as well as the processor: without AVX2 compiled in, the kernel is
    // an empty stub that would leave acc unwritten. FMA is a processor feature of its own, hence
    // the separate test.
    if (detail::avx2Compiled() && __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma"))
        level = SimdLevel::avx2;
#endif
    return level;
}

SimdLevel clampToSupported (SimdLevel wanted) noexcept
{
    const SimdLevel best = supportedSimdLevel();
    // Relies on SimdLevel being declared from weakest to strongest: avx2 (2) wanted where sse2 (1)
    // is best gives sse2.
    return (int) wanted < (int) best ? wanted : best;
}

// Expects a level already clamped to what the processor supports; nothing is checked here.
MultiplyAccumulate kernelFor (SimdLevel level) noexcept
{
    switch (level)
    {
        case SimdLevel::avx2: return detail::multiplyAccumulateAvx2;
#if KORVANES_BINMATH_SSE2
        case SimdLevel::sse2: return multiplyAccumulateSse2;
#endif
        default: return multiplyAccumulateScalar;
    }
}

SimdLevel levelFromEnvironment() noexcept
{
    // An unset variable or any other text, "avx2" included, keeps the best supported level.
    SimdLevel level = supportedSimdLevel();
    if (const char* wanted = std::getenv ("KORVANES_SIMD"))
    {
        if (std::strcmp (wanted, "scalar") == 0)
            level = SimdLevel::scalar;
        else if (std::strcmp (wanted, "sse2") == 0)
            level = clampToSupported (SimdLevel::sse2);
    }
    return level;
}

struct Dispatch
{
    // Must stay declared before kernel, whose initialiser reads it.
    std::atomic<SimdLevel> level { levelFromEnvironment() };
    std::atomic<MultiplyAccumulate> kernel { kernelFor (level.load()) };
};

Dispatch& dispatch() noexcept
{
    // Built on the first call, so the environment is read once and later changes to it have no
    // effect.
    static Dispatch d;
    return d;
}

inline void swapMiddle (float* spectrum, int size) noexcept
{
    // Four real, four imaginary, four real, four imaginary become eight real, eight imaginary.
    // size must be a multiple of 16, as a partial last group would be swapped past its end.
    for (int g = 0; g < size; g += 16)
    {
        float t[4];
        std::memcpy (t, spectrum + g + 4, sizeof t);
        std::memcpy (spectrum + g + 4, spectrum + g + 8, sizeof t);
        std::memcpy (spectrum + g + 8, t, sizeof t);
    }
}
} // namespace

SimdLevel supportedSimdLevel() noexcept
{
    static const SimdLevel level = detect();
    return level;
}

SimdLevel activeSimdLevel() noexcept
{
    return dispatch().level.load (std::memory_order_relaxed);
}

void setSimdLevel (SimdLevel level) noexcept
{
    level = clampToSupported (level);
    // These are two separate stores, so a thread running between them could pair the new level
    // with the old kernel.
    dispatch().level.store (level, std::memory_order_relaxed);
    dispatch().kernel.store (kernelFor (level), std::memory_order_relaxed);
}

const char* nameOf (SimdLevel level) noexcept
{
    switch (level)
    {
        case SimdLevel::avx2: return "avx2";
        case SimdLevel::sse2: return "sse2";
        default: return "scalar";
    }
}

void add (float* dest, const float* source, int count) noexcept
{
    int i = 0;
#if KORVANES_BINMATH_SSE2
    // The compiler leaves this loop scalar where it cannot rule out overlap cheaply.
    for (; i + 8 <= count; i += 8)
    {
        // With count 13, this loop does floats 0 to 7 and the scalar loop below does 8 to 12.
        _mm_storeu_ps (dest + i, _mm_add_ps (_mm_loadu_ps (dest + i), _mm_loadu_ps (source + i)));
        _mm_storeu_ps (dest + i + 4, _mm_add_ps (_mm_loadu_ps (dest + i + 4), _mm_loadu_ps (source + i + 4)));
    }
#endif
    for (; i < count; ++i)
        dest[i] += source[i];
}

void toSplitLayout (float* spectrum, int size) noexcept { swapMiddle (spectrum, size); }
void fromSplitLayout (float* spectrum, int size) noexcept { swapMiddle (spectrum, size); }

namespace
{
void products (float* acc, const float* const* x, const float* const* h, int count, int size, bool accumulate) noexcept
{
    // A rejected call leaves acc as it was. Null x and h are accepted when count is 0, since no
    // kernel then reads them.
    if (acc == nullptr || size < 16 || count < 0 || (count > 0 && (x == nullptr || h == nullptr)))
        return;
    // Drops a partial last group: size 40 becomes 32, and floats 32 to 39 of acc stay untouched.
    size &= ~15;

    dispatch().kernel.load (std::memory_order_relaxed) (acc, x, h, count, size, accumulate);
}
} // namespace

void multiplyAccumulate (float* acc, const float* const* x, const float* const* h, int count, int size) noexcept
{
    // An empty sum adds nothing, so the pass over acc is skipped; multiplyInto has no such test
    // because it must still write zeros.
    if (count > 0)
        products (acc, x, h, count, size, true);
}

void multiplyInto (float* acc, const float* const* x, const float* const* h, int count, int size) noexcept
{
    products (acc, x, h, count, size, false);
}
} // namespace binmath
