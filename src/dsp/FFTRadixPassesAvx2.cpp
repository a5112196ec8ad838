// The radix passes of the AVX2 + FMA transform, built for those instructions. The general
// values of every block run here with a whole complex value in one register
// (FFTPackedVector.h); the first and middle values, real ones, come from the base passes.
// The fused small-end pair runs two neighbouring blocks at once.
#include "dsp/FFTKernels.h"
#include "dsp/FFTMerge.h"
#include "dsp/FFTRadixPasses.h"

#if defined(__AVX2__) && defined(__FMA__) && KORVANES_FFT_SSE
#define KORVANES_FFT_AVX2 1
#include "dsp/FFTPackedVector.h"
#else
#define KORVANES_FFT_AVX2 0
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
        const Butterfly4 f = forwardButterfly (load (a), mulConjTwiddle (load (a + stride), t.t1),
                                               mulConjTwiddle (load (a + 2 * stride), t.t2),
                                               mulConjTwiddle (load (a + 3 * stride), t.t3));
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
        const Butterfly4 z = backwardButterfly (load (c + r), load (c + 2 * ido + r), load (c + 4 * ido - r - 2),
                                                load (c + 2 * ido - r - 2));
        store (o, z.z0);
        store (o + stride, mulTwiddle (z.z1, t.t1));
        store (o + 2 * stride, mulTwiddle (z.z2, t.t2));
        store (o + 3 * stride, mulTwiddle (z.z3, t.t3));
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
            const v8sf y1 = mulConjTwiddle (load (a + stride + r), twiddleOfPair (wa + r - 1));
            store (o + r, add (x0, y1));
            store (o + 2 * ido - r - 2, conj (sub (x0, y1)));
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
            store (o + stride + r, mulTwiddle (negMulAdd (c1, sign, s0), twiddleOfPair (wa + r - 1)));
        }
    }
}

// The small end: two blocks per register, block k in the low half and block k + 1 in the
// high half, real and imaginary parts in registers of their own as in the base code.
// Neighbouring blocks' samples lie next to each other on the input side of the forward
// transform and on the output side of the backward one; the other side is written (read)
// a half at a time.

inline void storeHalves (v4sf* low, v4sf* high, v8sf a)
{
    _mm_storeu_ps (reinterpret_cast<float*> (low), _mm256_castps256_ps128 (a));
    _mm_storeu_ps (reinterpret_cast<float*> (high), _mm256_extractf128_ps (a, 1));
}

inline v8sf loadHalves (const v4sf* low, const v4sf* high)
{
    return _mm256_insertf128_ps (_mm256_castps128_ps256 (_mm_loadu_ps (reinterpret_cast<const float*> (low))),
                                 _mm_loadu_ps (reinterpret_cast<const float*> (high)), 1);
}

// (re, im) *= (c - i s) and (re, im) *= (c + i s), for one twiddle in all lanes.
inline void mulConjTwiddleSplit (v8sf& re, v8sf& im, v8sf c, v8sf s)
{
    const v8sf r = mulAdd (im, s, mul (re, c));
    im = negMulAdd (re, s, mul (im, c));
    re = r;
}

inline void mulTwiddleSplit (v8sf& re, v8sf& im, v8sf c, v8sf s)
{
    const v8sf r = negMulAdd (im, s, mul (re, c));
    im = mulAdd (re, s, mul (im, c));
    re = r;
}

struct SmallEndTwiddles
{
    explicit SmallEndTwiddles (const float* wa)
        : c1 (set1 (wa[0])), s1 (set1 (wa[1])), c2 (set1 (wa[4])), s2 (set1 (wa[5])), c3 (set1 (wa[8])), s3 (set1 (wa[9]))
    {
    }
    v8sf c1, s1, c2, s2, c3, s3;
};

// One pair of blocks: x holds the pair's first input (the inputs of a block lie l1
// apart), low and high receive the two blocks' sixteen outputs.
void smallEndPairForward (const v4sf* x, int l1, v4sf* low, v4sf* high, const SmallEndTwiddles& t)
{
    v8sf out[16];
    auto put = [&out] (int i, v8sf value) { out[i] = value; };

    // ido = 1 pass: four 4-point spectra (value 0, Re 1, Im 1, value 2).
    v8sf s0[4], s1r[4], s1i[4], s2[4];
    for (int j = 0; j < 4; ++j)
    {
        const v8sf a0 = load (x + l1 * j), a1 = load (x + l1 * (j + 4));
        const v8sf a2 = load (x + l1 * (j + 8)), a3 = load (x + l1 * (j + 12));
        const v8sf p0 = add (a0, a2), p1 = add (a1, a3);
        s0[j] = add (p0, p1);
        s1r[j] = sub (a0, a2);
        s1i[j] = sub (a3, a1);
        s2[j] = sub (p0, p1);
    }

    // ido = 4 pass.
    {
        const v8sf p0 = add (s0[0], s0[2]), m0 = sub (s0[0], s0[2]);
        const v8sf p1 = add (s0[1], s0[3]), m1 = sub (s0[3], s0[1]);
        put (0, add (p0, p1));
        put (7, m0);
        put (8, m1);
        put (15, sub (p0, p1));
    }
    {
        mulConjTwiddleSplit (s1r[1], s1i[1], t.c1, t.s1);
        mulConjTwiddleSplit (s1r[2], s1i[2], t.c2, t.s2);
        mulConjTwiddleSplit (s1r[3], s1i[3], t.c3, t.s3);
        const v8sf p0r = add (s1r[0], s1r[2]), p0i = add (s1i[0], s1i[2]);
        const v8sf m0r = sub (s1r[0], s1r[2]), m0i = sub (s1i[0], s1i[2]);
        const v8sf p1r = add (s1r[1], s1r[3]), p1i = add (s1i[1], s1i[3]);
        const v8sf m1r = sub (s1r[1], s1r[3]), m1i = sub (s1i[1], s1i[3]);
        put (1, add (p0r, p1r));
        put (2, add (p0i, p1i));
        put (9, add (m0r, m1i));
        put (10, sub (m0i, m1r));
        put (13, sub (p0r, p1r));
        put (14, sub (p1i, p0i));
        put (5, sub (m0r, m1i));
        put (6, neg (add (m0i, m1r)));
    }
    {
        const v8sf h = set1 (halfSqrt2);
        const v8sf tt = mul (h, sub (s2[1], s2[3]));
        const v8sf u = mul (h, add (s2[1], s2[3]));
        put (3, add (s2[0], tt));
        put (4, neg (add (u, s2[2])));
        put (11, sub (s2[0], tt));
        put (12, sub (s2[2], u));
    }

    // Outputs i and i + 1 of each block into one register, so that whole registers go out.
    for (int i = 0; i < 16; i += 2)
    {
        store (low + i, _mm256_permute2f128_ps (out[i], out[i + 1], 0x20));
        store (high + i, _mm256_permute2f128_ps (out[i], out[i + 1], 0x31));
    }
}

// The inverse: low and high hold the two blocks' sixteen inputs, x receives the pair's
// first output.
void smallEndPairBackward (const v4sf* low, const v4sf* high, v4sf* x, int l1, const SmallEndTwiddles& t)
{
    auto get = [low, high] (int i) { return loadHalves (low + i, high + i); };

    // ido = 4 pass: four 4-point spectra (value 0, Re 1, Im 1, value 2).
    v8sf s0[4], s1r[4], s1i[4], s2[4];
    {
        const v8sf c7 = get (7), c8 = get (8);
        const v8sf re2 = add (c7, c7), im2 = add (c8, c8);
        const v8sf c0 = get (0), c15 = get (15);
        const v8sf p = add (c0, c15), m = sub (c0, c15);
        s0[0] = add (p, re2);
        s0[1] = sub (m, im2);
        s0[2] = sub (p, re2);
        s0[3] = add (m, im2);
    }
    {
        const v8sf s0r = get (1), s0i = get (2), s1r_ = get (9), s1i_ = get (10);
        const v8sf c2r = get (13), c2i = get (14), c3r = get (5), c3i = get (6);
        const v8sf pr = add (s0r, c2r), pi = sub (s0i, c2i);
        const v8sf mr = sub (s0r, c2r), mi = add (s0i, c2i);
        const v8sf qr = add (s1r_, c3r), qi = sub (s1i_, c3i);
        const v8sf rr = sub (s1r_, c3r), ri = add (s1i_, c3i);
        s1r[0] = add (pr, qr);
        s1i[0] = add (pi, qi);
        s1r[1] = sub (mr, ri);
        s1i[1] = add (mi, rr);
        s1r[2] = sub (pr, qr);
        s1i[2] = sub (pi, qi);
        s1r[3] = add (mr, ri);
        s1i[3] = sub (mi, rr);
        mulTwiddleSplit (s1r[1], s1i[1], t.c1, t.s1);
        mulTwiddleSplit (s1r[2], s1i[2], t.c2, t.s2);
        mulTwiddleSplit (s1r[3], s1i[3], t.c3, t.s3);
    }
    {
        const v8sf sq = set1 (sqrt2);
        const v8sf ur = get (3), ui = get (4), vr = get (11), vi = get (12);
        s2[0] = add (add (ur, vr), add (ur, vr));
        s2[1] = mul (sq, sub (sub (ur, ui), add (vr, vi)));
        s2[2] = add (sub (vi, ui), sub (vi, ui));
        s2[3] = mul (sq, sub (sub (vr, ur), add (ui, vi)));
    }

    // ido = 1 pass.
    for (int j = 0; j < 4; ++j)
    {
        const v8sf re2 = add (s1r[j], s1r[j]), im2 = add (s1i[j], s1i[j]);
        const v8sf p = add (s0[j], s2[j]), m = sub (s0[j], s2[j]);
        store (x + l1 * j, add (p, re2));
        store (x + l1 * (j + 4), sub (m, im2));
        store (x + l1 * (j + 8), sub (p, re2));
        store (x + l1 * (j + 12), add (m, im2));
    }
}

void radix4x4Forward (int l1, const v4sf* __restrict cc, v4sf* __restrict ch, const float* wa)
{
    if (l1 % 2 != 0)
    {
        detail::radix4x4Forward (l1, cc, ch, wa);
        return;
    }
    const SmallEndTwiddles t (wa);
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
    const SmallEndTwiddles t (wa);
    for (int k = 0; k < l1; k += 2)
        smallEndPairBackward (cc + 16 * k, cc + 16 * (k + 1), ch + k, l1, t);
}

// The three radix-4 passes at the small end (ido = 1, 4 and 16) in one sweep of 64-point
// transforms, two blocks at a time: the 16-point transforms of the four input blocks of
// each go to a small buffer that stays in the cache, and the ido = 16 pass runs from
// there. l1 is that of the ido = 16 pass, wa4 and wa16 the twiddles of the other two.
void radix4x4x4Forward (int l1, const v4sf* __restrict cc, v4sf* __restrict ch, const float* wa4, const float* wa16)
{
    const SmallEndTwiddles t (wa4);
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
    const SmallEndTwiddles t (wa4);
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
                                        avx2::mergeRadix4Backward };
    return &kernels;
}
#else
const FFTKernels* avx2Kernels() noexcept { return nullptr; }
#endif
} // namespace detail
} // namespace realfft
