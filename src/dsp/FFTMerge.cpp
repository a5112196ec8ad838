#include "dsp/FFTMerge.h"

#include "dsp/FFTButterfly.h"

namespace realfft
{
namespace detail
{
namespace
{

// A butterfly's four values as four consecutive (real, imaginary) pairs. Only ever a
// Butterfly4 of v4sf, but deduced: spelling out Butterfly4<__m128> makes GCC warn that it
// drops the vector type's attributes from the template argument (-Wignored-attributes).
template <typename Butterfly>
inline void storePairs (const Butterfly& f, v4sf* o)
{
    o[0] = f.r0;
    o[1] = f.i0;
    o[2] = f.r1;
    o[3] = f.i1;
    o[4] = f.r2;
    o[5] = f.i2;
    o[6] = f.r3;
    o[7] = f.i3;
}

// Joins the four lane spectra for one group of bins: r/i hold one bin per vector (lanes =
// sub-sequences) on entry.
inline void mergeGroupForward (v4sf r0, v4sf i0, v4sf r1, v4sf i1, v4sf r2, v4sf i2, v4sf r3, v4sf i3,
                               const v4sf* t, v4sf* o)
{
    // From one vector per bin to one vector per sub-sequence (lanes = the group's bins).
    transpose4 (r0, r1, r2, r3);
    transpose4 (i0, i1, i2, i3);
    mulTwiddle (r1, i1, t[0], t[1]);
    mulTwiddle (r2, i2, t[2], t[3]);
    mulTwiddle (r3, i3, t[4], t[5]);
    storePairs (forwardButterfly (r0, i0, r1, i1, r2, i2, r3, i3), o);
}

// Splits one group of native pairs (A, B, C, D = bins k, n + k, 2n - k, n - k) into the
// four lane spectra; d receives, per bin of the group, the real and imaginary vector.
inline void mergeGroupBackward (v4sf ar, v4sf ai, v4sf br, v4sf bi, v4sf cr, v4sf ci, v4sf dr, v4sf di,
                                const v4sf* t, v4sf (&d)[8])
{
    // S0 = A, S1 = B, S2 = conj C, S3 = conj D
    Butterfly4 z = backwardButterfly (ar, ai, br, bi, cr, ci, dr, di);
    mulConjTwiddle (z.r1, z.i1, t[0], t[1]);
    mulConjTwiddle (z.r2, z.i2, t[2], t[3]);
    mulConjTwiddle (z.r3, z.i3, t[4], t[5]);

    transpose4 (z.r0, z.r1, z.r2, z.r3);
    transpose4 (z.i0, z.i1, z.i2, z.i3);
    storePairs (z, d);
}

} // namespace

void mergeForward (int n, const v4sf* __restrict v, v4sf* __restrict out, const v4sf* tw)
{
    // Group 0 starts with the real value 0 of every lane spectrum.
    mergeGroupForward (v[0], vZero(), v[1], v[2], v[3], v[4], v[5], v[6], tw, out);

    for (int g = 1; g < n / 8; ++g)
    {
        const v4sf* s = v + 8 * g - 1;
        mergeGroupForward (s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7], tw + 6 * g, out + 8 * g);
    }

    mergeForwardLaneZero (v[n - 1], out);
}

void mergeForwardLaneZero (const v4sf& last, v4sf* out)
{
    // Lane 0 of group 0: k = 0 holds DC, Nyquist and bin n; the middle bins n/2 and 3n/2
    // of the lane spectra (last half-complex value, purely real) take the other two pairs.
    // Written in registers, like the backward first group, so later vector loads of these
    // pairs do not wait on scalar stores.
    const float* b = reinterpret_cast<const float*> (&last);
    const float t = halfSqrt2 * (b[1] - b[3]);
    const float u = halfSqrt2 * (b[1] + b[3]);
    out[1] = vLane0From (out[1], out[4]);
    out[4] = vLane0From (out[4], vSet1 (b[0] + t));
    out[5] = vLane0From (out[5], vSet1 (-u - b[2]));
    out[6] = vLane0From (out[6], vSet1 (b[0] - t));
    out[7] = vLane0From (out[7], vSet1 (b[2] - u));
}

void mergeBackwardFirstGroup (const v4sf* in, v4sf (&group)[8])
{
    // Bins 0, n, 2n (the Nyquist bin) and 3n = conj(bin n), all real but bin n. Lane 0 is
    // moved in registers: through memory, the scalar writes would stall the vector loads
    // that follow them.
    const v4sf zero = vZero();
    group[0] = in[0];
    group[1] = vLane0From (in[1], zero);
    group[2] = in[2];
    group[3] = in[3];
    group[4] = vLane0From (in[4], in[1]);
    group[5] = vLane0From (in[5], zero);
    group[6] = vLane0From (in[6], in[2]);
    group[7] = vLane0From (in[7], in[3]);
}

void mergeBackwardLast (const v4sf* in, v4sf& last)
{
    const float* f = reinterpret_cast<const float*> (in);
    const float ur = f[16], ui = f[20], vr = f[24], vi = f[28];
    last = vSetLanes (2.0f * (ur + vr), sqrt2 * (ur - ui - vr - vi), 2.0f * (vi - ui), sqrt2 * (vr - ur - ui - vi));
}

void mergeBackward (int n, const v4sf* __restrict in, v4sf* __restrict v, const v4sf* tw)
{
    {
        v4sf c[8];
        mergeBackwardFirstGroup (in, c);
        v4sf d[8];
        mergeGroupBackward (c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], tw, d);
        v[0] = d[0]; // the imaginary part of value 0, d[1], is zero and has no place
        for (int i = 2; i < 8; ++i)
            v[i - 1] = d[i];
    }

    for (int g = 1; g < n / 8; ++g)
    {
        const v4sf* c = in + 8 * g;
        v4sf d[8];
        mergeGroupBackward (c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], tw + 6 * g, d);
        v4sf* o = v + 8 * g - 1;
        for (int i = 0; i < 8; ++i)
            o[i] = d[i];
    }

    mergeBackwardLast (in, v[n - 1]);
}

} // namespace detail
} // namespace realfft
