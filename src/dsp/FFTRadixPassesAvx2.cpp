// The radix passes of the AVX2 + FMA transform, built for those instructions. The general
// values of every block run here with a whole complex value in one register
// (FFTPackedVector.h); the first and middle values, real ones, come from the base passes.
// The fused small end (two or three radix-4 passes in one sweep) runs two neighbouring
// blocks at once. The set of steps (FFTKernels.h) is listed at the end.
#include "dsp/FFTKernels.h"
#include "dsp/FFTMerge.h"
#include "dsp/FFTRadixPasses.h"

#if KORVANES_FFT_AVX2
#include "dsp/FFTPackedVector.h"
#include "dsp/FFTSmallEnd.h"
#endif

namespace realfft
{
namespace detail
{
#if KORVANES_FFT_AVX2
namespace avx2
{
namespace
{

struct Twiddles3
{
    Twiddles3 (const float* wa, int ido, int r)
        : t1 (twiddleOfPair (wa + r - 1)), t2 (twiddleOfPair (wa + ido + r - 1)), t3 (twiddleOfPair (wa + 2 * ido + r - 1))
    {
    }
    Twiddle t1, t2, t3;
};

void radix4Forward (int ido, int l1, const v4sf* __restrict cc, v4sf* __restrict ch, const float* wa)
{
    radix4ForwardEnds (ido, l1, cc, ch);
    const int stride = ido * l1;
    forEachGeneralValue<Twiddles3> (ido, l1, wa, [=] (int k, int r, const Twiddles3& t) {
        const v4sf* a = cc + ido * k + r;
        v4sf* o = ch + 4 * ido * k;
        const PackedButterfly4 f = forwardPackedButterfly (load (a), timesConjTwiddle (load (a + stride), t.t1),
                                               timesConjTwiddle (load (a + 2 * stride), t.t2),
                                               timesConjTwiddle (load (a + 3 * stride), t.t3));
        store (o + r, f.z0);
        store (o + 2 * ido + r, f.z1);
        store (o + 4 * ido - r - 2, f.z2);
        store (o + 2 * ido - r - 2, f.z3);
    });
}

void radix4Backward (int ido, int l1, const v4sf* __restrict cc, v4sf* __restrict ch, const float* wa)
{
    radix4BackwardEnds (ido, l1, cc, ch);
    const int stride = ido * l1;
    forEachGeneralValue<Twiddles3> (ido, l1, wa, [=] (int k, int r, const Twiddles3& t) {
        const v4sf* c = cc + 4 * ido * k;
        v4sf* o = ch + ido * k + r;
        const PackedButterfly4 z = backwardPackedButterfly (load (c + r), load (c + 2 * ido + r), load (c + 4 * ido - r - 2),
                                                load (c + 2 * ido - r - 2));
        store (o, z.z0);
        store (o + stride, timesTwiddle (z.z1, t.t1));
        store (o + 2 * stride, timesTwiddle (z.z2, t.t2));
        store (o + 3 * stride, timesTwiddle (z.z3, t.t3));
    });
}

void radix2Forward (int ido, int l1, const v4sf* __restrict cc, v4sf* __restrict ch, const float* wa)
{
    radix2ForwardEnds (ido, l1, cc, ch);
    const int stride = ido * l1;
    for (int k = 0; k < l1; ++k)
    {
        const v4sf* a = cc + ido * k;
        v4sf* o = ch + 2 * ido * k;
        for (int r = 1; r + 1 < ido; r += 2)
        {
            const v8sf x0 = load (a + r);
            const v8sf y1 = timesConjTwiddle (load (a + stride + r), twiddleOfPair (wa + r - 1));
            store (o + r, vAdd (x0, y1));
            store (o + 2 * ido - r - 2, conj (vSub (x0, y1)));
        }
    }
}

void radix2Backward (int ido, int l1, const v4sf* __restrict cc, v4sf* __restrict ch, const float* wa)
{
    radix2BackwardEnds (ido, l1, cc, ch);
    const int stride = ido * l1;
    const v8sf sign = conjugateSign();
    for (int k = 0; k < l1; ++k)
    {
        const v4sf* c = cc + 2 * ido * k;
        v4sf* o = ch + ido * k;
        for (int r = 1; r + 1 < ido; r += 2)
        {
            const v8sf s0 = load (c + r), c1 = load (c + 2 * ido - r - 2); // c1: conj S_1
            store (o + r, mulAdd (c1, sign, s0));
            store (o + stride + r, timesTwiddle (negMulAdd (c1, sign, s0), twiddleOfPair (wa + r - 1)));
        }
    }
}

// The small end (FFTSmallEnd.h): two blocks per register, block k in the low half and
// block k + 1 in the high half. The inputs of neighbouring blocks lie next to each other
// on the input side of the forward transform and on the output side of the backward one;
// on the other side, values i and i + 1 of the two blocks are exchanged between two
// registers so that whole registers move.

// One pair of blocks: x holds the pair's first input (the inputs of a block lie l1
// apart), low and high receive the two blocks' sixteen outputs.
template <typename Twiddles> // SmallEndTwiddles of v8sf
void smallEndPairForward (const v4sf* x, int l1, v4sf* low, v4sf* high, const Twiddles& t)
{
    v8sf out[16];
    smallEnd16Forward ([x, l1] (int i) { return load (x + l1 * i); }, [&out] (int i, v8sf value) { out[i] = value; }, t);
    for (int i = 0; i < 16; i += 2)
    {
        store (low + i, _mm256_permute2f128_ps (out[i], out[i + 1], 0x20));
        store (high + i, _mm256_permute2f128_ps (out[i], out[i + 1], 0x31));
    }
}

// The inverse: low and high hold the two blocks' sixteen inputs, x receives the pair's
// first output.
template <typename Twiddles>
void smallEndPairBackward (const v4sf* low, const v4sf* high, v4sf* x, int l1, const Twiddles& t)
{
    v8sf in[16];
    for (int i = 0; i < 16; i += 2)
    {
        const v8sf a = load (low + i), b = load (high + i);
        in[i] = _mm256_permute2f128_ps (a, b, 0x20);
        in[i + 1] = _mm256_permute2f128_ps (a, b, 0x31);
    }
    smallEnd16Backward ([&in] (int i) { return in[i]; }, [x, l1] (int i, v8sf value) { store (x + l1 * i, value); }, t);
}

void radix4x4Forward (int l1, const v4sf* __restrict cc, v4sf* __restrict ch, const float* wa)
{
    if (l1 % 2 != 0)
    {
        detail::radix4x4Forward (l1, cc, ch, wa);
        return;
    }
    const auto t = smallEndTwiddles (wa, _mm256_setzero_ps());
    for (int k = 0; k < l1; k += 2)
        smallEndPairForward (cc + k, l1, ch + 16 * k, ch + 16 * (k + 1), t);
}

void radix4x4Backward (int l1, const v4sf* __restrict cc, v4sf* __restrict ch, const float* wa)
{
    if (l1 % 2 != 0)
    {
        detail::radix4x4Backward (l1, cc, ch, wa);
        return;
    }
    const auto t = smallEndTwiddles (wa, _mm256_setzero_ps());
    for (int k = 0; k < l1; k += 2)
        smallEndPairBackward (cc + 16 * k, cc + 16 * (k + 1), ch + k, l1, t);
}

// The three radix-4 passes at the small end (ido = 1, 4 and 16) in one sweep of 64-point
// transforms: the 16-point transforms of a block's four input blocks go to a small buffer
// that stays in the cache, and the ido = 16 pass runs from there. Four blocks at a time
// where l1 allows, so that each input line is read whole while it is in the cache (the
// inputs of a block lie l1 apart, in few cache sets at large sizes). l1 is that of the
// ido = 16 pass (even: n >= 128), wa4 and wa16 the twiddles of the other two.
void radix4x4x4Forward (int l1, const v4sf* __restrict cc, v4sf* __restrict ch, const float* wa4, const float* wa16)
{
    const auto t = smallEndTwiddles (wa4, _mm256_setzero_ps());
    alignas (32) v4sf blocks[4][64];
    const int step = l1 % 4 == 0 ? 4 : 2;
    for (int k = 0; k < l1; k += step)
    {
        for (int j = 0; j < 4; ++j)
            for (int b = 0; b < step; b += 2)
                smallEndPairForward (cc + k + b + l1 * j, 4 * l1, blocks[b] + 16 * j, blocks[b + 1] + 16 * j, t);
        for (int b = 0; b < step; ++b)
            radix4Forward (16, 1, blocks[b], ch + 64 * (k + b), wa16);
    }
}

void radix4x4x4Backward (int l1, const v4sf* __restrict cc, v4sf* __restrict ch, const float* wa4, const float* wa16)
{
    const auto t = smallEndTwiddles (wa4, _mm256_setzero_ps());
    alignas (32) v4sf blocks[4][64];
    const int step = l1 % 4 == 0 ? 4 : 2;
    for (int k = 0; k < l1; k += step)
    {
        for (int b = 0; b < step; ++b)
            radix4Backward (16, 1, cc + 64 * (k + b), blocks[b], wa16);
        for (int j = 0; j < 4; ++j)
            for (int b = 0; b < step; b += 2)
                smallEndPairBackward (blocks[b] + 16 * j, blocks[b + 1] + 16 * j, ch + k + b + l1 * j, 4 * l1, t);
    }
}

void runPass (const FFTSetup& setup, int index, bool isForward, const v4sf* src, v4sf* dst)
{
    const PassParameters p = passParameters (setup, index);
    if (p.ip == 4)
        (isForward ? radix4Forward : radix4Backward) (p.ido, p.l1, src, dst, p.wa);
    else if (p.ip == 2)
        (isForward ? radix2Forward : radix2Backward) (p.ido, p.l1, src, dst, p.wa);
    else
        detail::runPass (setup, index, isForward, src, dst); // not reached: see FFTKernels.h
}

} // namespace
} // namespace avx2

const FFTKernels* avx2Kernels() noexcept
{
    static const FFTKernels kernels = { avx2::radix4x4Forward, avx2::radix4x4Backward, avx2::radix4x4x4Forward,
                                        avx2::radix4x4x4Backward, avx2::runPass,
                                        avx2::mergeForward,    avx2::mergeBackward,    avx2::radix2MergeForward,
                                        avx2::mergeRadix2Backward, avx2::radix4MergeForward,
                                        avx2::mergeRadix4Backward, avx2::smallSplitForward,
                                        avx2::smallSplitBackward };
    return &kernels;
}
#else
const FFTKernels* avx2Kernels() noexcept { return nullptr; }
#endif
} // namespace detail
} // namespace realfft
