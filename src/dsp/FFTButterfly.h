#pragma once

#include "dsp/FFTVector.h"

// The complex radix-4 butterfly of the radix-4 passes, their fused small-end pair and the
// merge (the backward passes' general values write it out, see there). The four complex
// values come and go as (real, imaginary) vector pairs, of either width (FFTVector.h).

namespace realfft
{
namespace detail
{
inline namespace KORVANES_ISA_NAMESPACE
{

template <typename V>
struct Butterfly4
{
    V r0, i0, r1, i1, r2, i2, r3, i3;
};

// F_q = sum of Y_j e^(-2 pi i j q / 4) for already twiddled Y_0 .. Y_3, returned as F_0,
// F_1, conj F_2, conj F_3: the order and signs in which half-complex storage takes them.
template <typename V>
inline Butterfly4<V> forwardButterfly (V y0r, V y0i, V y1r, V y1i, V y2r, V y2i, V y3r, V y3i)
{
    const V p0r = vAdd (y0r, y2r), p0i = vAdd (y0i, y2i);
    const V m0r = vSub (y0r, y2r), m0i = vSub (y0i, y2i);
    const V p1r = vAdd (y1r, y3r), p1i = vAdd (y1i, y3i);
    const V m1r = vSub (y1r, y3r), m1i = vSub (y1i, y3i);
    return { vAdd (p0r, p1r), vAdd (p0i, p1i), vAdd (m0r, m1i), vSub (m0i, m1r),
             vSub (p0r, p1r), vSub (p1i, p0i), vSub (m0r, m1i), vNeg (vAdd (m0i, m1r)) };
}

// Z_j = sum of S_q e^(+2 pi i j q / 4), not yet twiddled, from S_0, S_1 and the stored
// (conjugated) S_2 and S_3, as half-complex storage holds them: the inverse of the above.
template <typename V>
inline Butterfly4<V> backwardButterfly (V s0r, V s0i, V s1r, V s1i, V c2r, V c2i, V c3r, V c3i)
{
    const V pr = vAdd (s0r, c2r), pi = vSub (s0i, c2i);
    const V mr = vSub (s0r, c2r), mi = vAdd (s0i, c2i);
    const V qr = vAdd (s1r, c3r), qi = vSub (s1i, c3i);
    const V rr = vSub (s1r, c3r), ri = vAdd (s1i, c3i);
    return { vAdd (pr, qr), vAdd (pi, qi), vSub (mr, ri), vAdd (mi, rr),
             vSub (pr, qr), vSub (pi, qi), vAdd (mr, ri), vSub (mi, rr) };
}

} // namespace KORVANES_ISA_NAMESPACE
} // namespace detail
} // namespace realfft
