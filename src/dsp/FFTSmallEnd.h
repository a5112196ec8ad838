#pragma once

#include "dsp/FFTButterfly.h"
#include "dsp/FFTRadixPasses.h"
#include "dsp/FFTVector.h"

// The two radix-4 passes at the small end (ido = 1 and ido = 4) as one 16-point transform
// of a block, in vectors of either width: the base code runs one block per 4-wide vector,
// the AVX2 code two blocks per 8-wide one. The same arithmetic as the two passes one after
// the other, without storing the values between them.
//
// Forward, in (i) gives the block's input i (i = 0 .. 15, l1 apart in memory; block j of
// the ido = 1 pass takes inputs j, j + 4, j + 8 and j + 12) and out (i, value) takes its
// output i; backward the other way round.

namespace realfft
{
namespace detail
{
inline namespace KORVANES_ISA_NAMESPACE
{

// The ido = 4 pass's twiddles (its only general value, m = 1) in every lane.
template <typename V>
struct SmallEndTwiddles
{
    V c1, s1, c2, s2, c3, s3;
};

// For vectors like like.
template <typename V>
inline SmallEndTwiddles<V> smallEndTwiddles (const float* wa, V like)
{
    return { vSplat (wa[0], like), vSplat (wa[1], like), vSplat (wa[4], like),
             vSplat (wa[5], like), vSplat (wa[8], like), vSplat (wa[9], like) };
}

template <typename In, typename Out, typename V>
inline void smallEnd16Forward (In in, Out out, const SmallEndTwiddles<V>& t)
{
    // ido = 1 pass: four 4-point spectra, each the first value of its block.
    Radix4FirstValue<V> s[4];
    for (int j = 0; j < 4; ++j)
        s[j] = radix4FirstValueForward (in (j), in (j + 4), in (j + 8), in (j + 12));

    // ido = 4 pass: its first, general and middle values.
    const auto f = radix4FirstValueForward (s[0].first, s[1].first, s[2].first, s[3].first);
    out (0, f.first);
    out (7, f.midRe);
    out (8, f.midIm);
    out (15, f.last);

    V y1r = s[1].midRe, y1i = s[1].midIm, y2r = s[2].midRe, y2i = s[2].midIm, y3r = s[3].midRe, y3i = s[3].midIm;
    mulConjTwiddle (y1r, y1i, t.c1, t.s1);
    mulConjTwiddle (y2r, y2i, t.c2, t.s2);
    mulConjTwiddle (y3r, y3i, t.c3, t.s3);
    const auto g = forwardButterfly (s[0].midRe, s[0].midIm, y1r, y1i, y2r, y2i, y3r, y3i);
    out (1, g.r0);
    out (2, g.i0);
    out (9, g.r1);
    out (10, g.i1);
    out (13, g.r2);
    out (14, g.i2);
    out (5, g.r3);
    out (6, g.i3);

    const auto m = radix4MiddleValueForward (s[0].last, s[1].last, s[2].last, s[3].last);
    out (3, m.re1);
    out (4, m.im1);
    out (11, m.re3);
    out (12, m.im3);
}

template <typename In, typename Out, typename V>
inline void smallEnd16Backward (In in, Out out, const SmallEndTwiddles<V>& t)
{
    // ido = 4 pass: four 4-point spectra (value 0, Re 1, Im 1, value 2).
    V s0[4], s2[4];
    radix4FirstValueBackward (in (0), in (7), in (8), in (15), s0);
    auto z = backwardButterfly (in (1), in (2), in (9), in (10), in (13), in (14), in (5), in (6));
    mulTwiddle (z.r1, z.i1, t.c1, t.s1);
    mulTwiddle (z.r2, z.i2, t.c2, t.s2);
    mulTwiddle (z.r3, z.i3, t.c3, t.s3);
    radix4MiddleValueBackward (in (3), in (4), in (11), in (12), s2);
    const V s1r[4] = { z.r0, z.r1, z.r2, z.r3 }, s1i[4] = { z.i0, z.i1, z.i2, z.i3 };

    // ido = 1 pass.
    for (int j = 0; j < 4; ++j)
    {
        V o[4];
        radix4FirstValueBackward (s0[j], s1r[j], s1i[j], s2[j], o);
        out (j, o[0]);
        out (j + 4, o[1]);
        out (j + 8, o[2]);
        out (j + 12, o[3]);
    }
}

} // namespace KORVANES_ISA_NAMESPACE
} // namespace detail
} // namespace realfft
