#include "dsp/RealFFT.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>

#include "dsp/BinMath.h"
#include "dsp/FFTKernels.h"
#include "dsp/FFTMerge.h"
#include "dsp/FFTRadixPasses.h"
#include "dsp/FFTVector.h"

// The transform of size N, n = N / 4: forward, the radix passes (FFTRadixPasses.h) turn
// each of four interleaved sub-sequences into its own spectrum and the merge (FFTMerge.h)
// joins the four into the native order; backward runs the inverse steps in reverse. The
// steps come from the set of the process's SIMD level (FFTKernels.h).

namespace realfft
{
using namespace detail;

namespace
{

bool validSetup (const FFTSetup* setup)
{
    return setup != nullptr && setup->size >= 32 && setup->tables != nullptr && setup->schedules != nullptr;
}

// fftNewSetup's factors multiply to n = N / 4 and are only 2, 3, 4 and 5, so they are all
// 2s and 4s exactly when N is a power of two.
bool onlyRadices2And4 (const FFTSetup& setup)
{
    // A power of two has one bit set, so clearing its lowest leaves 0: 64 & 63 is 0, while 96 & 95
    // is 64.
    return (setup.size & (setup.size - 1)) == 0;
}

} // namespace

// The steps of a transform of one setup with one kernel set, worked out once when the
// setup is made so that a transform only follows them.
struct FFTSchedule
{
    const FFTKernels* kernels = nullptr;
    int smallEnd = 0;          // small-end radix-4 passes run fused: 0, 2 or 3
    PassParameters smallEndPass {}; // the first of them
    const float* smallEnd16Twiddles = nullptr; // with three: the twiddles of the ido = 16 one
    void (*largeEndForward) (int, const v4sf*, v4sf*, const float*, const v4sf*) = nullptr;
    void (*largeEndBackward) (int, const v4sf*, v4sf*, const float*, const v4sf*) = nullptr;
    int numSweeps = 0;
};

namespace
{
FFTSchedule makeSchedule (const FFTSetup& setup, const FFTKernels& kernels)
{
    FFTSchedule schedule;
    schedule.kernels = &kernels;
    const int n = setup.size / 4;
    const int numPasses = setup.factors[1];

    // The small-end radix-4 passes (the last two or three factors) run fused where there
    // are two, or three and the kernel set has that step; so does the large-end pass (the
    // first factor, radix 2 or 4) with the merge, where the kernel set has that.
    auto trailingFours = [&setup, numPasses] (int count) {
        for (int i = 1; i <= count; ++i)
            if (i > numPasses || setup.factors[2 + numPasses - i] != 4)
                return false;
        return true;
    };
    const int smallEnd = kernels.smallEnd64Forward != nullptr && n >= 128 && trailingFours (3) ? 3
                         : trailingFours (2)                                                   ? 2
                                                                                               : 0;
    schedule.smallEnd = smallEnd;
    if (smallEnd > 0)
        schedule.smallEndPass = passParameters (setup, numPasses - smallEnd);
    if (smallEnd == 3)
        schedule.smallEnd16Twiddles = passParameters (setup, numPasses - 2).wa;

    const int largeEndRadix = numPasses > smallEnd ? setup.factors[2] : 0; // 0: the small end has it
    if (largeEndRadix == 2 && n >= 32)
    {
        schedule.largeEndForward = kernels.radix2MergeForward;
        schedule.largeEndBackward = kernels.mergeRadix2Backward;
    }
    else if (largeEndRadix == 4 && n >= 64)
    {
        schedule.largeEndForward = kernels.radix4MergeForward;
        schedule.largeEndBackward = kernels.mergeRadix4Backward;
    }
    schedule.numSweeps = numPasses - (smallEnd > 0 ? smallEnd - 1 : 0) - (schedule.largeEndForward != nullptr ? 1 : 0);
    return schedule;
}

// The schedule of binmath's level: the AVX2 one where that level is active (it is the
// base one where the set does not take this size).
const FFTSchedule& scheduleFor (const FFTSetup& setup)
{
    return setup.schedules[binmath::activeSimdLevel() == binmath::SimdLevel::avx2 ? 1 : 0];
}

} // namespace

const FFTKernels& detail::baseKernels() noexcept
{
    static const FFTKernels kernels = { radix4x4Forward, radix4x4Backward, nullptr, nullptr, runPass, mergeForward,
                                        mergeBackward,   nullptr,          nullptr, nullptr, nullptr, nullptr,
                                        nullptr };
    return kernels;
}

// ---------------------------------------------------------------------------------------

FFTSetup* fftNewSetup (int N)
{
    if (N < 32 || N % 32 != 0)
        return nullptr;

    // Factors of n in FFTPACK order: 4s, then 2s (moved to the front), then 3s and 5s.
    // They are checked before anything is allocated, so that a size the factor list cannot
    // describe costs nothing.
    const int n = N / 4;
    constexpr int maxFactors = 13;
    int fac[maxFactors] = {};
    int count = 0;
    int rest = n;
    for (const int radix : { 4, 2, 3, 5 })
    {
        while (rest % radix == 0 && count < maxFactors)
        {
            rest /= radix;
            fac[count++] = radix;
            if (radix == 2 && count > 1)
            {
                for (int i = count - 1; i > 0; --i)
                    fac[i] = fac[i - 1];
                fac[0] = 2;
            }
        }
    }
    long long product = 1;
    for (int i = 0; i < count; ++i)
        product *= fac[i];
    if (product != n)
        return nullptr;

    auto* setup = new (std::nothrow) FFTSetup();
    if (setup == nullptr)
        return nullptr;

    setup->size = N;
    setup->numVectorPairs = N / 8;
    setup->factors[0] = n;
    setup->factors[1] = count;
    for (int i = 0; i < count; ++i)
        setup->factors[2 + i] = fac[i];

    setup->tables = static_cast<float*> (fftAlignedMalloc (static_cast<size_t> (N) * sizeof (float)));
    if (setup->tables == nullptr)
    {
        delete setup;
        return nullptr;
    }
    setup->mergeTable = setup->tables;
    setup->passTable = setup->tables + 3 * (N / 4);
    setup->schedules = new (std::nothrow) FFTSchedule[2];
    if (setup->schedules == nullptr)
    {
        fftDestroySetup (setup);
        return nullptr;
    }

    constexpr double twoPi = 6.283185307179586476925286766559;
    for (int k = 0; k < N / 8; ++k)
    {
        const int i = k / 4, j = k % 4;
        for (int m = 0; m < 3; ++m)
        {
            const float a = static_cast<float> (-twoPi * (m + 1) * k / N);
            setup->mergeTable[(2 * (3 * i + m)) * 4 + j] = std::cos (a);
            setup->mergeTable[(2 * (3 * i + m) + 1) * 4 + j] = std::sin (a);
        }
    }

    // Twiddles of the radix passes, FFTPACK's real-transform initialisation.
    const float argh = static_cast<float> (twoPi) / static_cast<float> (n);
    int is = 0, l1 = 1;
    for (int k1 = 0; k1 + 1 < count; ++k1)
    {
        const int ip = fac[k1];
        const int l2 = l1 * ip;
        const int ido = n / l2;
        for (int j = 1; j < ip; ++j)
        {
            const float argld = static_cast<float> (j * l1) * argh;
            for (int fi = 1; 2 * fi + 1 <= ido; ++fi)
            {
                const float arg = static_cast<float> (fi) * argld;
                setup->passTable[is + 2 * fi - 2] = static_cast<float> (std::cos (static_cast<double> (arg)));
                setup->passTable[is + 2 * fi - 1] = static_cast<float> (std::sin (static_cast<double> (arg)));
            }
            is += ido;
        }
        l1 = l2;
    }

    // The twiddles are in place: the steps can be worked out (passParameters reads them).
    const FFTKernels* wide = onlyRadices2And4 (*setup) ? avx2Kernels() : nullptr;
    setup->schedules[0] = makeSchedule (*setup, baseKernels());
    setup->schedules[1] = wide != nullptr ? makeSchedule (*setup, *wide) : setup->schedules[0];
    return setup;
}

void fftDestroySetup (FFTSetup* setup)
{
    if (setup == nullptr)
        return;
    fftAlignedFree (setup->tables);
    delete[] setup->schedules;
    delete setup;
}

void fftTransform (const FFTSetup* setup, const float* input, float* output, float* work, FFTDirection direction)
{
    if (! validSetup (setup) || input == nullptr || output == nullptr)
        return;
    if (work == nullptr)
    {
        fftTransform (setup, input, output, direction);
        return;
    }

    const int N = setup->size;
    const int n = N / 4;
    const int numPasses = setup->factors[1];
    const bool isForward = direction != FFTDirection::backward;
    const auto* tw = reinterpret_cast<const v4sf*> (setup->mergeTable);
    const FFTSchedule& schedule = scheduleFor (*setup);
    const FFTKernels& kernels = *schedule.kernels;
    const int smallEnd = schedule.smallEnd;
    const auto largeEndForward = schedule.largeEndForward, largeEndBackward = schedule.largeEndBackward;
    const bool fuseLargeEnd = largeEndForward != nullptr;
    const float* largeEndTwiddles = setup->passTable; // pass 0's twiddles start the table
    const int numSweeps = schedule.numSweeps;
    const PassParameters& p = schedule.smallEndPass;

    // Writes alternate between the output and the work area so that the last one lands in
    // the output, unless the first write would overwrite an input that is the output.
    const int numWrites = numSweeps + 1;
    const bool lastIntoOutput = ! ((numWrites - 1) % 2 == 0 && input == output);
    int write = 0;
    auto nextTarget = [&]() -> v4sf* {
        const bool toOutput = ((numWrites - 1 - write) % 2 == 0) == lastIntoOutput;
        ++write;
        return reinterpret_cast<v4sf*> (toOutput ? output : work);
    };

    const v4sf* src = reinterpret_cast<const v4sf*> (input);
    v4sf* dst = nullptr;

    if (isForward)
    {
        int index = numPasses - 1;
        if (smallEnd > 0)
        {
            dst = nextTarget();
            if (smallEnd == 3)
                kernels.smallEnd64Forward (p.l1, src, dst, schedule.smallEnd16Twiddles, p.wa);
            else
                kernels.smallEndForward (p.l1, src, dst, p.wa);
            src = dst;
            index -= smallEnd;
        }
        for (const int stop = fuseLargeEnd ? 1 : 0; index >= stop; --index)
        {
            dst = nextTarget();
            kernels.pass (*setup, index, true, src, dst);
            src = dst;
        }
        dst = nextTarget();
        if (fuseLargeEnd)
            largeEndForward (n, src, dst, largeEndTwiddles, tw);
        else
            kernels.mergeForward (n, src, dst, tw);
    }
    else
    {
        dst = nextTarget();
        if (fuseLargeEnd)
            largeEndBackward (n, src, dst, largeEndTwiddles, tw);
        else
            kernels.mergeBackward (n, src, dst, tw);
        src = dst;
        const int last = numPasses - smallEnd;
        for (int index = fuseLargeEnd ? 1 : 0; index < last; ++index)
        {
            dst = nextTarget();
            kernels.pass (*setup, index, false, src, dst);
            src = dst;
        }
        if (smallEnd > 0)
        {
            dst = nextTarget();
            if (smallEnd == 3)
                kernels.smallEnd64Backward (p.l1, src, dst, schedule.smallEnd16Twiddles, p.wa);
            else
                kernels.smallEndBackward (p.l1, src, dst, p.wa);
        }
    }

    if (reinterpret_cast<float*> (dst) != output)
        std::memcpy (output, dst, static_cast<size_t> (N) * sizeof (float));
}

void fftTransform (const FFTSetup* setup, const float* input, float* output, FFTDirection direction)
{
    if (output == nullptr)
        return;
    // Without a valid setup the length of the output is unknown, so it is left as it is rather
    // than zeroed.
    if (! validSetup (setup) || input == nullptr)
        return;

    const int N = setup->size;
    constexpr int maxStackFloats = 4096;
    if (N <= maxStackFloats)
    {
        alignas (64) float work[maxStackFloats];
        fftTransform (setup, input, output, work, direction);
        return;
    }

    auto* work = static_cast<float*> (fftAlignedMalloc (static_cast<size_t> (N) * sizeof (float)));
    if (work == nullptr)
    {
        std::memset (output, 0, static_cast<size_t> (N) * sizeof (float));
        return;
    }
    fftTransform (setup, input, output, work, direction);
    fftAlignedFree (work);
}

bool fftTransformSplit (const FFTSetup* setup, const float* input, float* output, FFTDirection direction)
{
    if (! validSetup (setup) || input == nullptr || output == nullptr || (setup->size != 64 && setup->size != 128))
        return false;
    const FFTKernels& kernels = *scheduleFor (*setup).kernels;
    if (kernels.smallSplitForward == nullptr)
        return false;
    (direction == FFTDirection::backward ? kernels.smallSplitBackward : kernels.smallSplitForward) (*setup, input, output);
    return true;
}

void fftConvolveAccumulate (const FFTSetup* setup, const float* a, const float* b, float* ab, float scale)
{
    if (! validSetup (setup) || a == nullptr || b == nullptr || ab == nullptr)
        return;

    // DC and Nyquist are two real values sharing lane 0 of the first pair, which the loop
    // multiplies as one complex number: 2 and 5 times 3 and 7 would give 6 - 35 in the real slot.
    // The old sums are saved here, and after the loop both bins are redone with the products 6 and
    // 35.
    const float dc = ab[0], nyquist = ab[4];
    const float aDc = a[0], aNyquist = a[4], bDc = b[0], bNyquist = b[4];

    const auto* va = reinterpret_cast<const v4sf*> (a);
    const auto* vb = reinterpret_cast<const v4sf*> (b);
    auto* vab = reinterpret_cast<v4sf*> (ab);
    const v4sf s = vSet1 (scale);
    const int pairs = setup->numVectorPairs;

    for (int p = 0; p + 1 < pairs; p += 2)
    {
        const v4sf ar0 = va[2 * p], ai0 = va[2 * p + 1], ar1 = va[2 * p + 2], ai1 = va[2 * p + 3];
        const v4sf br0 = vb[2 * p], bi0 = vb[2 * p + 1], br1 = vb[2 * p + 2], bi1 = vb[2 * p + 3];
        const v4sf pr0 = vSub (vMul (ar0, br0), vMul (ai0, bi0));
        const v4sf pi0 = vAdd (vMul (ar0, bi0), vMul (ai0, br0));
        const v4sf pr1 = vSub (vMul (ar1, br1), vMul (ai1, bi1));
        const v4sf pi1 = vAdd (vMul (ar1, bi1), vMul (ai1, br1));
        vab[2 * p] = vAdd (vab[2 * p], vMul (pr0, s));
        vab[2 * p + 1] = vAdd (vab[2 * p + 1], vMul (pi0, s));
        vab[2 * p + 2] = vAdd (vab[2 * p + 2], vMul (pr1, s));
        vab[2 * p + 3] = vAdd (vab[2 * p + 3], vMul (pi1, s));
    }

    ab[0] = dc + aDc * bDc * scale;
    ab[4] = nyquist + aNyquist * bNyquist * scale;
}

void* fftAlignedMalloc (size_t bytes)
{
    constexpr size_t alignment = 64;
    if (bytes > SIZE_MAX - alignment)
        return nullptr;
    void* raw = std::malloc (bytes + alignment);
    if (raw == nullptr)
        return nullptr;
    const auto address = reinterpret_cast<uintptr_t> (raw);
    // Adding 64 before rounding down always moves forward, which leaves room below the block for
    // the raw pointer, and by at most the 64 extra bytes: 1008 becomes 1024, and 1024 becomes
    // 1088.
    const uintptr_t aligned = (address + alignment) & ~static_cast<uintptr_t> (alignment - 1);
    std::memcpy (reinterpret_cast<void*> (aligned - sizeof (void*)), &raw, sizeof (void*));
    return reinterpret_cast<void*> (aligned);
}

void fftAlignedFree (void* block)
{
    if (block == nullptr)
        return;
    // Only blocks from fftAlignedMalloc may come here: the pointer that free needs is read from
    // just below the block.
    void* raw = nullptr;
    std::memcpy (&raw, static_cast<char*> (block) - sizeof (void*), sizeof (void*));
    std::free (raw);
}

} // namespace realfft
