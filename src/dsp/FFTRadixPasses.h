#pragma once

#include "dsp/FFTVector.h"
#include "dsp/RealFFT.h"

// The radix passes of the transform: FFTPACK's real passes, run on four lanes at once.
//
// Forward: the input is read as n = N / 4 vectors of four consecutive samples, so lane j
// carries the sub-sequence x[4t + j]. Radix passes turn each lane into the half-complex
// spectrum of its sub-sequence (value 0 real, then Re/Im of bins 1 .. n/2 - 1, then bin
// n/2 real). A pass of radix p joins p spectra of length ido into one of length p * ido;
// its input block j of sub-block k lies at (k + l1 * j) * ido, its output block k at
// p * ido * k. Backward, each pass undoes its forward pass (times p), in reverse order.
//
// cc: input, ch: output (never the same memory), wa: this pass's twiddles (cos, sin of
// j * m * 2pi / (p * ido) for m = 1 .. (ido - 1) / 2, one row of ido floats per j).

namespace realfft
{
namespace detail
{

// Pass index of a setup's factor list: its radix, sub-blocks, block length and twiddles.
struct PassParameters
{
    int ip, l1, ido;
    const float* wa;
};

inline namespace KORVANES_ISA_NAMESPACE
{

// Inline: it runs for every pass, and a call of its own cost 3% of a transform at N = 256.
inline PassParameters passParameters (const FFTSetup& setup, int index)
{
    const int n = setup.factors[0];
    const int* fac = setup.factors + 2;
    int l1 = 1;
    int offset = 0;
    for (int i = 0; i < index; ++i)
    {
        const int ido = n / (l1 * fac[i]);
        offset += (fac[i] - 1) * ido;
        l1 *= fac[i];
    }
    const int ip = fac[index];
    return { ip, l1, n / (l1 * ip), setup.passTable + offset };
}

// The passes run the first and the middle value (m = 0 and m = ido / 2) of every block in
// loops of their own. The general values either take the twiddles outside the block loop,
// broadcasting each once per pass, which pays while a pass's data stays in the cache, or
// walk the memory block by block, which keeps large transforms cache friendly.
inline bool twiddlesOutside (int ido, int l1)
{
    return l1 > 1 && (ido * l1 <= 256 || ido <= 4);
}

// Calls value (k, r, twiddles) for every general value pair r of every block k, in the
// loop order that twiddlesOutside picks; Twiddles (wa, ido, r) loads a value's twiddles.
template <typename Twiddles, typename Value>
inline void forEachGeneralValue (int ido, int l1, const float* wa, Value value)
{
    if (twiddlesOutside (ido, l1))
    {
        for (int r = 1; r + 1 < ido; r += 2)
        {
            const Twiddles t (wa, ido, r);
            for (int k = 0; k < l1; ++k)
                value (k, r, t);
        }
    }
    else
    {
        for (int k = 0; k < l1; ++k)
            for (int r = 1; r + 1 < ido; r += 2)
                value (k, r, Twiddles (wa, ido, r));
    }
}

// The real end values of a radix-4 pass's blocks, one block at a time and in vectors of
// either width, shared by the passes, the small end (FFTSmallEnd.h) and the AVX2 merge
// that runs the large-end pass. First value (m = 0): from the inputs' values 0 the
// output's value 0, bin ido (real and imaginary part) and its last value. Middle value
// (m = ido / 2, ido even): from the inputs' middle values, bins ido/2 and 3 ido/2.
// Backward, the inverse of each, the four outputs in order j = 0 .. 3.
template <typename V>
struct Radix4FirstValue
{
    V first, midRe, midIm, last;
};

template <typename V>
inline Radix4FirstValue<V> radix4FirstValueForward (V a0, V a1, V a2, V a3)
{
    const V p0 = vAdd (a0, a2), p1 = vAdd (a1, a3);
    return { vAdd (p0, p1), vSub (a0, a2), vSub (a3, a1), vSub (p0, p1) };
}

template <typename V>
struct Radix4MiddleValue
{
    V re1, im1, re3, im3;
};

template <typename V>
inline Radix4MiddleValue<V> radix4MiddleValueForward (V b0, V b1, V b2, V b3)
{
    const V h = vSplat (halfSqrt2, b0);
    const V t = vMul (h, vSub (b1, b3));
    const V u = vMul (h, vAdd (b1, b3));
    return { vAdd (b0, t), vNeg (vAdd (u, b2)), vSub (b0, t), vSub (b2, u) };
}

template <typename V>
inline void radix4FirstValueBackward (V first, V midRe, V midIm, V last, V (&o)[4])
{
    const V re2 = vAdd (midRe, midRe), im2 = vAdd (midIm, midIm);
    const V p = vAdd (first, last), m = vSub (first, last);
    o[0] = vAdd (p, re2);
    o[1] = vSub (m, im2);
    o[2] = vSub (p, re2);
    o[3] = vAdd (m, im2);
}

template <typename V>
inline void radix4MiddleValueBackward (V ur, V ui, V vr, V vi, V (&o)[4])
{
    const V s = vSplat (sqrt2, ur);
    o[0] = vAdd (vAdd (ur, vr), vAdd (ur, vr));
    o[1] = vMul (s, vSub (vSub (ur, ui), vAdd (vr, vi)));
    o[2] = vAdd (vSub (vi, ui), vSub (vi, ui));
    o[3] = vMul (s, vSub (vSub (vr, ur), vAdd (ui, vi)));
}

// The same for a radix-2 pass, shared by its passes and the AVX2 merge that runs the
// large-end one. First value: from the inputs' values 0 the output's value 0 and its last
// value. Middle value: from the inputs' middle values, bin ido/2 (real and imaginary
// part). Backward, the inverse of each, the two outputs in order j = 0, 1.
template <typename V>
struct Radix2FirstValue
{
    V first, last;
};

template <typename V>
inline Radix2FirstValue<V> radix2FirstValueForward (V a0, V a1)
{
    return { vAdd (a0, a1), vSub (a0, a1) };
}

template <typename V>
struct Radix2MiddleValue
{
    V re, im;
};

template <typename V>
inline Radix2MiddleValue<V> radix2MiddleValueForward (V b0, V b1)
{
    return { b0, vNeg (b1) };
}

template <typename V>
inline void radix2FirstValueBackward (V first, V last, V (&o)[2])
{
    o[0] = vAdd (first, last);
    o[1] = vSub (first, last);
}

template <typename V>
inline void radix2MiddleValueBackward (V re, V im, V (&o)[2])
{
    o[0] = vAdd (re, re);
    o[1] = vNeg (vAdd (im, im));
}

} // namespace KORVANES_ISA_NAMESPACE

// The radix-4 and radix-2 passes' first and middle values of every block, the real
// values at the ends of the half-complex blocks; the passes run them, and so do the
// AVX2 passes, which take only the general values to the wider vectors.
void radix4ForwardEnds (int ido, int l1, const v4sf* __restrict cc, v4sf* __restrict ch);
void radix4BackwardEnds (int ido, int l1, const v4sf* __restrict cc, v4sf* __restrict ch);
void radix2ForwardEnds (int ido, int l1, const v4sf* __restrict cc, v4sf* __restrict ch);
void radix2BackwardEnds (int ido, int l1, const v4sf* __restrict cc, v4sf* __restrict ch);

// Runs pass index of the setup from src into dst, forward or backward.
void runPass (const FFTSetup& setup, int index, bool isForward, const v4sf* src, v4sf* dst);

// The two radix-4 passes at the small end (ido = 1 and ido = 4) fused into one sweep of
// 16-point transforms: the same arithmetic as running them one after the other, without
// storing and reloading the intermediate blocks. l1 is that of the ido = 4 pass.
void radix4x4Forward (int l1, const v4sf* __restrict cc, v4sf* __restrict ch, const float* wa);
void radix4x4Backward (int l1, const v4sf* __restrict cc, v4sf* __restrict ch, const float* wa);

} // namespace detail
} // namespace realfft
