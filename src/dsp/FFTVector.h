#pragma once

#include "dsp/IsaNamespace.h"

// The 4-wide vector the transform computes in and the operations on it that the radix
// passes, the merge and the driver share, and in the AVX2 files the 8-wide vector with
// the same operations. Internal to the transform: only its own source files include this.

// SSE on x86; KORVANES_FFT_SCALAR forces the portable four-lane code (to test it on x86).
#if ! defined(KORVANES_FFT_SCALAR) && (defined(__SSE__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 1))
#define KORVANES_FFT_SSE 1
#include <xmmintrin.h>
#if defined(__SSE2__) || defined(_M_X64)
#define KORVANES_FFT_SSE2 1
#include <emmintrin.h>
#endif
#else
#define KORVANES_FFT_SSE 0
#endif

// The 8-wide AVX2 + FMA vector, in the files built for those instructions (*Avx2.cpp).
#if KORVANES_FFT_SSE && defined(__AVX2__) && defined(__FMA__)
#define KORVANES_FFT_AVX2 1
#include <immintrin.h>
#else
#define KORVANES_FFT_AVX2 0
#endif


namespace realfft
{
namespace detail
{
inline namespace KORVANES_ISA_NAMESPACE
{

#if KORVANES_FFT_SSE

using v4sf = __m128;

inline v4sf vAdd (v4sf a, v4sf b) { return _mm_add_ps (a, b); }
inline v4sf vSub (v4sf a, v4sf b) { return _mm_sub_ps (a, b); }
inline v4sf vMul (v4sf a, v4sf b) { return _mm_mul_ps (a, b); }
inline v4sf vNeg (v4sf a) { return _mm_xor_ps (a, _mm_set1_ps (-0.0f)); }
inline v4sf vZero() { return _mm_setzero_ps(); }
inline v4sf vSet1 (float x) { return _mm_set1_ps (x); }

inline void transpose4 (v4sf& a, v4sf& b, v4sf& c, v4sf& d)
{
    _MM_TRANSPOSE4_PS (a, b, c, d);
}

// a with its lane 0 taken from b.
inline v4sf vLane0From (v4sf a, v4sf b) { return _mm_move_ss (a, b); }
inline v4sf vSetLanes (float a, float b, float c, float d) { return _mm_setr_ps (a, b, c, d); }

#else

// Portable four-lane stand-in for targets without SSE; the compiler vectorises what it can.
struct v4sf
{
    float f[4];
};

inline v4sf vAdd (v4sf a, v4sf b) { return { { a.f[0] + b.f[0], a.f[1] + b.f[1], a.f[2] + b.f[2], a.f[3] + b.f[3] } }; }
inline v4sf vSub (v4sf a, v4sf b) { return { { a.f[0] - b.f[0], a.f[1] - b.f[1], a.f[2] - b.f[2], a.f[3] - b.f[3] } }; }
inline v4sf vMul (v4sf a, v4sf b) { return { { a.f[0] * b.f[0], a.f[1] * b.f[1], a.f[2] * b.f[2], a.f[3] * b.f[3] } }; }
inline v4sf vNeg (v4sf a) { return { { -a.f[0], -a.f[1], -a.f[2], -a.f[3] } }; }
inline v4sf vZero() { return { { 0.0f, 0.0f, 0.0f, 0.0f } }; }
inline v4sf vSet1 (float x) { return { { x, x, x, x } }; }

inline v4sf vLane0From (v4sf a, v4sf b) { return { { b.f[0], a.f[1], a.f[2], a.f[3] } }; }
inline v4sf vSetLanes (float a, float b, float c, float d) { return { { a, b, c, d } }; }

inline void transpose4 (v4sf& a, v4sf& b, v4sf& c, v4sf& d)
{
    const v4sf r0 = { { a.f[0], b.f[0], c.f[0], d.f[0] } };
    const v4sf r1 = { { a.f[1], b.f[1], c.f[1], d.f[1] } };
    const v4sf r2 = { { a.f[2], b.f[2], c.f[2], d.f[2] } };
    const v4sf r3 = { { a.f[3], b.f[3], c.f[3], d.f[3] } };
    a = r0;
    b = r1;
    c = r2;
    d = r3;
}
#endif

// The 8-wide vector of the AVX2 path, with the same operations, so that code written for
// either width (templates on the vector type) serves both. Multiplications by twiddles
// fuse their additions.
#if KORVANES_FFT_AVX2

using v8sf = __m256;

inline v8sf vAdd (v8sf a, v8sf b) { return _mm256_add_ps (a, b); }
inline v8sf vSub (v8sf a, v8sf b) { return _mm256_sub_ps (a, b); }
inline v8sf vMul (v8sf a, v8sf b) { return _mm256_mul_ps (a, b); }
inline v8sf vNeg (v8sf a) { return _mm256_xor_ps (a, _mm256_set1_ps (-0.0f)); }

inline void mulConjTwiddle (v8sf& re, v8sf& im, v8sf c, v8sf s)
{
    const v8sf r = _mm256_fmadd_ps (im, s, _mm256_mul_ps (re, c));
    im = _mm256_fnmadd_ps (re, s, _mm256_mul_ps (im, c));
    re = r;
}

inline void mulTwiddle (v8sf& re, v8sf& im, v8sf c, v8sf s)
{
    const v8sf r = _mm256_fnmadd_ps (im, s, _mm256_mul_ps (re, c));
    im = _mm256_fmadd_ps (re, s, _mm256_mul_ps (im, c));
    re = r;
}
#endif

// x in every lane of a vector like like.
inline v4sf vSplat (float x, v4sf /* like */) { return vSet1 (x); }
#if KORVANES_FFT_AVX2
inline v8sf vSplat (float x, v8sf /* like */) { return _mm256_set1_ps (x); }
#endif

constexpr float halfSqrt2 = 0.70710678118654752440f;
constexpr float sqrt2 = 1.41421356237309504880f;

// (re, im) *= (c - i s): the forward twiddle, stored as cos and sin of a positive angle.
inline void mulConjTwiddle (v4sf& re, v4sf& im, v4sf c, v4sf s)
{
    const v4sf r = vAdd (vMul (re, c), vMul (im, s));
    im = vSub (vMul (im, c), vMul (re, s));
    re = r;
}

// (re, im) *= (c + i s).
inline void mulTwiddle (v4sf& re, v4sf& im, v4sf c, v4sf s)
{
    const v4sf r = vSub (vMul (re, c), vMul (im, s));
    im = vAdd (vMul (im, c), vMul (re, s));
    re = r;
}

} // namespace KORVANES_ISA_NAMESPACE
} // namespace detail
} // namespace realfft
