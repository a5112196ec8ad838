// The merge (FFTMerge.h) built for AVX2 + FMA. A lane-spectrum value (real parts, then
// imaginary parts) and a native pair (four real parts, then their four imaginary parts)
// each fill one register (FFTPackedVector.h), so one 4 x 4 transpose in both halves at
// once turns the values of four bins into the values of the four sub-sequences.
#include "dsp/FFTMerge.h"

#if defined(__AVX2__) && defined(__FMA__) && KORVANES_FFT_SSE
#include "dsp/FFTPackedVector.h"

namespace realfft
{
namespace detail
{
namespace avx2
{
namespace
{

// _MM_TRANSPOSE4_PS within each half: rows a .. d become columns.
inline void transposeHalves (v8sf& a, v8sf& b, v8sf& c, v8sf& d)
{
    const v8sf t0 = _mm256_unpacklo_ps (a, b), t1 = _mm256_unpackhi_ps (a, b);
    const v8sf t2 = _mm256_unpacklo_ps (c, d), t3 = _mm256_unpackhi_ps (c, d);
    a = _mm256_shuffle_ps (t0, t2, 0x44);
    b = _mm256_shuffle_ps (t0, t2, 0xee);
    c = _mm256_shuffle_ps (t1, t3, 0x44);
    d = _mm256_shuffle_ps (t1, t3, 0xee);
}

// The twiddle of sub-sequence j = m + 1 for one group of bins: tw holds, per group, the
// cosines and the sines of m = 0, 1, 2 as three pairs of vectors.
inline Twiddle groupTwiddle (const v4sf* tw, int m) { return twiddleOfVectors (tw + 2 * m, tw + 2 * m + 1); }

// x0 .. x3: the lane-spectrum values of the group's four bins; o: the group's four pairs.
inline void mergeGroupForward (v8sf x0, v8sf x1, v8sf x2, v8sf x3, const v4sf* tw, v4sf* o)
{
    transposeHalves (x0, x1, x2, x3);
    const Butterfly4 f = forwardButterfly (x0, mulTwiddle (x1, groupTwiddle (tw, 0)), mulTwiddle (x2, groupTwiddle (tw, 1)),
                                           mulTwiddle (x3, groupTwiddle (tw, 2)));
    store (o, f.z0);
    store (o + 2, f.z1);
    store (o + 4, f.z2);
    store (o + 6, f.z3);
}

// The inverse: the group's four native pairs (bins k, n + k, 2n - k, n - k) to the
// lane-spectrum values of its four bins.
inline Butterfly4 mergeGroupBackward (const v4sf* in, const v4sf* tw)
{
    Butterfly4 z = backwardButterfly (load (in), load (in + 2), load (in + 4), load (in + 6));
    z.z1 = mulConjTwiddle (z.z1, groupTwiddle (tw, 0));
    z.z2 = mulConjTwiddle (z.z2, groupTwiddle (tw, 1));
    z.z3 = mulConjTwiddle (z.z3, groupTwiddle (tw, 2));
    transposeHalves (z.z0, z.z1, z.z2, z.z3);
    return z;
}

} // namespace

void mergeForward (int n, const v4sf* __restrict v, v4sf* __restrict out, const v4sf* tw)
{
    // Group 0 starts with the real value 0 of every lane spectrum.
    mergeGroupForward (_mm256_insertf128_ps (_mm256_setzero_ps(), v[0], 0), load (v + 1), load (v + 3), load (v + 5), tw, out);

    for (int g = 1; g < n / 8; ++g)
    {
        const v4sf* s = v + 8 * g - 1;
        mergeGroupForward (load (s), load (s + 2), load (s + 4), load (s + 6), tw + 6 * g, out + 8 * g);
    }

    mergeForwardLaneZero (n, v, out);
}

void mergeBackward (int n, const v4sf* __restrict in, v4sf* __restrict v, const v4sf* tw)
{
    {
        v4sf first[8];
        mergeBackwardFirstGroup (in, first);
        const Butterfly4 z = mergeGroupBackward (first, tw);
        v[0] = _mm256_castps256_ps128 (z.z0); // value 0 is real: its imaginary half has no place
        store (v + 1, z.z1);
        store (v + 3, z.z2);
        store (v + 5, z.z3);
    }

    for (int g = 1; g < n / 8; ++g)
    {
        const Butterfly4 z = mergeGroupBackward (in + 8 * g, tw + 6 * g);
        v4sf* o = v + 8 * g - 1;
        store (o, z.z0);
        store (o + 2, z.z1);
        store (o + 4, z.z2);
        store (o + 6, z.z3);
    }

    mergeBackwardMiddle (n, in, v);
}

} // namespace avx2
} // namespace detail
} // namespace realfft
#endif
