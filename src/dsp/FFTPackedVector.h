#pragma once

// The AVX2 + FMA transform's operations on complex values packed into one 8-wide register;
// v8sf and its plain arithmetic (vAdd, vSub, vMul, vNeg) are in FFTVector.h. Only the
// files built for those instructions (named *Avx2.cpp) include this.
//
// The AVX2 path keeps the base transform's four lanes (four interleaved sub-sequences) and
// all of its layouts; an 8-wide register holds two of its 4-wide vectors. Where the base
// code keeps a complex value in two vectors, real parts and imaginary parts, that pair
// sits in one register here: real parts in the low half, imaginary parts in the high half.
// The radix passes' half-complex values and the native spectrum's pairs lie in memory in
// exactly that order, so one load or store moves a whole complex value. Swapping the
// halves (one lane-crossing shuffle) lines the real parts up with the imaginary ones.

#include <immintrin.h>

#include "dsp/FFTVector.h"

namespace realfft
{
namespace detail
{
namespace avx2
{

// a * b + c and c - a * b
inline v8sf mulAdd (v8sf a, v8sf b, v8sf c) { return _mm256_fmadd_ps (a, b, c); }
inline v8sf negMulAdd (v8sf a, v8sf b, v8sf c) { return _mm256_fnmadd_ps (a, b, c); }
// a * b - c
inline v8sf mulSub (v8sf a, v8sf b, v8sf c) { return _mm256_fmsub_ps (a, b, c); }

// Loads and stores at 16-byte alignment, the transform's contract.
inline v8sf load (const v4sf* p) { return _mm256_loadu_ps (reinterpret_cast<const float*> (p)); }
inline void store (v4sf* p, v8sf a) { _mm256_storeu_ps (reinterpret_cast<float*> (p), a); }

// Two 4-wide vectors of one complex value: (real, imaginary) as they lie in memory.
inline v8sf swapHalves (v8sf a) { return _mm256_permute2f128_ps (a, a, 0x01); }

// +1 in the real half, -1 in the imaginary half: x * conjugateSign() is conj x, and
// y + swapHalves (x) * conjugateSign() is y - i x.
inline v8sf conjugateSign() { return _mm256_setr_ps (1.0f, 1.0f, 1.0f, 1.0f, -1.0f, -1.0f, -1.0f, -1.0f); }
inline v8sf conj (v8sf a) { return _mm256_xor_ps (a, _mm256_setr_ps (0.0f, 0.0f, 0.0f, 0.0f, -0.0f, -0.0f, -0.0f, -0.0f)); }

// A twiddle c + i s: c in both halves, s in the real half and -s in the imaginary half.
struct Twiddle
{
    v8sf c, s;
};

// From a (cos, sin) pair of floats, the same for all four lanes (the pass table).
inline Twiddle twiddleOfPair (const float* pair)
{
    return { _mm256_broadcast_ss (pair), conj (_mm256_broadcast_ss (pair + 1)) };
}

// From a vector of four cosines and one of four sines, lane by lane (the merge table).
inline Twiddle twiddleOfVectors (const v4sf* cosines, const v4sf* sines)
{
    return { _mm256_broadcast_ps (cosines), conj (_mm256_broadcast_ps (sines)) };
}

// x * (c - i s): the forward twiddle of the base code's mulConjTwiddle.
inline v8sf timesConjTwiddle (v8sf x, const Twiddle& t) { return mulAdd (swapHalves (x), t.s, vMul (x, t.c)); }
// x * (c + i s).
inline v8sf timesTwiddle (v8sf x, const Twiddle& t) { return negMulAdd (swapHalves (x), t.s, vMul (x, t.c)); }

// The radix-4 butterflies of FFTButterfly.h on complex values in one register each.
struct PackedButterfly4
{
    v8sf z0, z1, z2, z3;
};

// F_0, F_1, conj F_2, conj F_3 of already twiddled Y_0 .. Y_3.
inline PackedButterfly4 forwardPackedButterfly (v8sf y0, v8sf y1, v8sf y2, v8sf y3)
{
    const v8sf p0 = vAdd (y0, y2), m0 = vSub (y0, y2);
    const v8sf p1 = vAdd (y1, y3), m1 = swapHalves (vSub (y1, y3));
    const v8sf sign = conjugateSign();
    return { vAdd (p0, p1), mulAdd (m1, sign, m0), conj (vSub (p0, p1)), mulSub (m0, sign, m1) };
}

// Z_0 .. Z_3 (not yet twiddled) from S_0, S_1 and the stored conj S_2, conj S_3.
inline PackedButterfly4 backwardPackedButterfly (v8sf s0, v8sf s1, v8sf c2, v8sf c3)
{
    const v8sf sign = conjugateSign();
    const v8sf p = mulAdd (c2, sign, s0), m = negMulAdd (c2, sign, s0);
    const v8sf q = mulAdd (c3, sign, s1), r = swapHalves (negMulAdd (c3, sign, s1));
    return { vAdd (p, q), negMulAdd (r, sign, m), vSub (p, q), mulAdd (r, sign, m) };
}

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

// The lane spectra's real value 0 in the place of a complex value.
inline v8sf realValue (v4sf x) { return _mm256_insertf128_ps (_mm256_setzero_ps(), x, 0); }

inline v8sf complexValue (v4sf re, v4sf im) { return _mm256_insertf128_ps (_mm256_castps128_ps256 (re), im, 1); }
inline v4sf realPart (v8sf x) { return _mm256_castps256_ps128 (x); }
inline v4sf imaginaryPart (v8sf x) { return _mm256_extractf128_ps (x, 1); }

// The merge's (FFTMerge.h) twiddle of sub-sequence j = m + 1 for one group of bins: tw
// holds, per group, the cosines and the sines of m = 0, 1, 2 as three pairs of vectors.
inline Twiddle groupTwiddle (const v4sf* tw, int m) { return twiddleOfVectors (tw + 2 * m, tw + 2 * m + 1); }

// One group of the merge: x0 .. x3, the lane-spectrum values of the group's four bins, to
// the group's four native pairs.
inline PackedButterfly4 mergeGroupForwardValues (v8sf x0, v8sf x1, v8sf x2, v8sf x3, const v4sf* tw)
{
    transposeHalves (x0, x1, x2, x3);
    return forwardPackedButterfly (x0, timesTwiddle (x1, groupTwiddle (tw, 0)), timesTwiddle (x2, groupTwiddle (tw, 1)),
                                   timesTwiddle (x3, groupTwiddle (tw, 2)));
}

// The inverse: the group's four native pairs (bins k, n + k, 2n - k, n - k) to the
// lane-spectrum values of its four bins.
inline PackedButterfly4 mergeGroupBackwardValues (v8sf p0, v8sf p1, v8sf p2, v8sf p3, const v4sf* tw)
{
    PackedButterfly4 z = backwardPackedButterfly (p0, p1, p2, p3);
    z.z1 = timesConjTwiddle (z.z1, groupTwiddle (tw, 0));
    z.z2 = timesConjTwiddle (z.z2, groupTwiddle (tw, 1));
    z.z3 = timesConjTwiddle (z.z3, groupTwiddle (tw, 2));
    transposeHalves (z.z0, z.z1, z.z2, z.z3);
    return z;
}

} // namespace avx2
} // namespace detail
} // namespace realfft
