#pragma once

#include "dsp/FFTVector.h"

// The complex radix-4 butterfly of the radix-4 passes, their fused small-end pair and the
// merge (the backward passes' general values write it out, see there). The four complex
// values come and go as (real, imaginary) vector pairs.

namespace realfft
{
namespace detail
{
inline namespace KORVANES_FFT_ISA
{

struct Butterfly4
{
    v4sf r0, i0, r1, i1, r2, i2, r3, i3;
};

// F_q = sum of Y_j e^(-2 pi i j q / 4) for already twiddled Y_0 .. Y_3, returned as F_0,
// F_1, conj F_2, conj F_3: the order and signs in which half-complex storage takes them.
inline Butterfly4 forwardButterfly (v4sf y0r, v4sf y0i, v4sf y1r, v4sf y1i, v4sf y2r, v4sf y2i, v4sf y3r, v4sf y3i)
{
    const v4sf p0r = vAdd (y0r, y2r), p0i = vAdd (y0i, y2i);
    const v4sf m0r = vSub (y0r, y2r), m0i = vSub (y0i, y2i);
    const v4sf p1r = vAdd (y1r, y3r), p1i = vAdd (y1i, y3i);
    const v4sf m1r = vSub (y1r, y3r), m1i = vSub (y1i, y3i);
    return { vAdd (p0r, p1r), vAdd (p0i, p1i), vAdd (m0r, m1i), vSub (m0i, m1r),
             vSub (p0r, p1r), vSub (p1i, p0i), vSub (m0r, m1i), vNeg (vAdd (m0i, m1r)) };
}

// Z_j = sum of S_q e^(+2 pi i j q / 4), not yet twiddled, from S_0, S_1 and the stored
// (conjugated) S_2 and S_3, as half-complex storage holds them: the inverse of the above.
inline Butterfly4 backwardButterfly (v4sf s0r, v4sf s0i, v4sf s1r, v4sf s1i, v4sf c2r, v4sf c2i, v4sf c3r, v4sf c3i)
{
    const v4sf pr = vAdd (s0r, c2r), pi = vSub (s0i, c2i);
    const v4sf mr = vSub (s0r, c2r), mi = vAdd (s0i, c2i);
    const v4sf qr = vAdd (s1r, c3r), qi = vSub (s1i, c3i);
    const v4sf rr = vSub (s1r, c3r), ri = vAdd (s1i, c3i);
    return { vAdd (pr, qr), vAdd (pi, qi), vSub (mr, ri), vAdd (mi, rr),
             vSub (pr, qr), vSub (pi, qi), vAdd (mr, ri), vSub (mi, rr) };
}

} // namespace KORVANES_FFT_ISA
} // namespace detail
} // namespace realfft
