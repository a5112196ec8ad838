#include "RealFFT.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>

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

// Layout of a transform of size N, n = N / 4:
//
// Forward: the input is read as n vectors of four consecutive samples, so lane j carries
// the sub-sequence x[4t + j]. Radix passes turn each lane into the half-complex spectrum
// of its sub-sequence (value 0 real, then Re/Im of bins 1 .. n/2 - 1, then bin n/2 real).
// A pass of radix p joins p spectra of length ido into one of length p * ido; its input
// block j of sub-block k lies at (k + l1 * j) * ido, its output block k at p * ido * k.
//
// The merge joins the four lane spectra X_0 .. X_3 with one radix-4 step. Bins are taken
// four at a time, k = 4g .. 4g + 3 (g = 0 .. n/8 - 1), and each such group fills four
// pairs of the native spectrum, pair 4g + c holding, lane by lane:
//   c = 0: bin k          c = 1: bin n + k
//   c = 2: bin 2n - k     c = 3: bin n - k
// Lane 0 of group 0 (k = 0) would repeat bins n and 2n; instead its four pairs hold
// (DC, Nyquist), bin n, bin n/2 and bin 3n/2.

namespace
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

// ---------------------------------------------------------------------------------------
// Radix passes on four lanes. cc: input, ch: output, wa: this pass's twiddles (cos, sin of
// j * m * 2pi / (p * ido) for m = 1 .. (ido - 1) / 2, one row of ido floats per j).

// The passes run the first and the middle value (m = 0 and m = ido / 2) of every block in
// loops of their own. The general values either take the twiddles outside the block loop,
// broadcasting each once per pass, which pays while a pass's data stays in the cache, or
// walk the memory block by block, which keeps large transforms cache friendly.

inline bool twiddlesOutside (int ido, int l1)
{
    return l1 > 1 && (ido * l1 <= 256 || ido <= 4);
}

// Broadcasts a (cos, sin) pair of the pass table into two vectors: one 8-byte load and two
// shuffles, where two separate broadcasts would take two loads and two shuffles.
inline void broadcastPair (const float* pair, v4sf& c, v4sf& s)
{
#if KORVANES_FFT_SSE2
    const __m128i both = _mm_loadl_epi64 (reinterpret_cast<const __m128i*> (pair));
    c = _mm_castsi128_ps (_mm_shuffle_epi32 (both, 0x00));
    s = _mm_castsi128_ps (_mm_shuffle_epi32 (both, 0x55));
#else
    c = vSet1 (pair[0]);
    s = vSet1 (pair[1]);
#endif
}

struct Twiddles3
{
    Twiddles3 (const float* wa, int ido, int r)
    {
        broadcastPair (wa + r - 1, c1, s1);
        broadcastPair (wa + ido + r - 1, c2, s2);
        broadcastPair (wa + 2 * ido + r - 1, c3, s3);
    }
    v4sf c1, s1, c2, s2, c3, s3;
};

// One general value pair (r, r + 1) of one block: a points at block 0's value, o at the
// output block.
inline void radix4ForwardValue (const v4sf* __restrict a, int stride, v4sf* __restrict o, int ido, int r, const Twiddles3& t)
{
    v4sf y0r = a[0], y0i = a[1];
    v4sf y1r = a[stride], y1i = a[stride + 1];
    v4sf y2r = a[2 * stride], y2i = a[2 * stride + 1];
    v4sf y3r = a[3 * stride], y3i = a[3 * stride + 1];
    mulConjTwiddle (y1r, y1i, t.c1, t.s1);
    mulConjTwiddle (y2r, y2i, t.c2, t.s2);
    mulConjTwiddle (y3r, y3i, t.c3, t.s3);

    const v4sf p0r = vAdd (y0r, y2r), p0i = vAdd (y0i, y2i);
    const v4sf m0r = vSub (y0r, y2r), m0i = vSub (y0i, y2i);
    const v4sf p1r = vAdd (y1r, y3r), p1i = vAdd (y1i, y3i);
    const v4sf m1r = vSub (y1r, y3r), m1i = vSub (y1i, y3i);

    o[r] = vAdd (p0r, p1r);
    o[r + 1] = vAdd (p0i, p1i);
    o[2 * ido + r] = vAdd (m0r, m1i);
    o[2 * ido + r + 1] = vSub (m0i, m1r);
    o[4 * ido - r - 2] = vSub (p0r, p1r);
    o[4 * ido - r - 1] = vSub (p1i, p0i);
    o[2 * ido - r - 2] = vSub (m0r, m1i);
    o[2 * ido - r - 1] = vNeg (vAdd (m0i, m1r));
}

// c points at the input block, o at sub-block 0's value.
inline void radix4BackwardValue (const v4sf* __restrict c, int ido, v4sf* __restrict o, int stride, int r, const Twiddles3& t)
{
    const v4sf s0r = c[r], s0i = c[r + 1];
    const v4sf s1r = c[2 * ido + r], s1i = c[2 * ido + r + 1];
    const v4sf s2r = c[4 * ido - r - 2], s2i = c[4 * ido - r - 1]; // conjugated below
    const v4sf s3r = c[2 * ido - r - 2], s3i = c[2 * ido - r - 1]; // conjugated below

    const v4sf pr = vAdd (s0r, s2r), pi = vSub (s0i, s2i);
    const v4sf mr = vSub (s0r, s2r), mi = vAdd (s0i, s2i);
    const v4sf qr = vAdd (s1r, s3r), qi = vSub (s1i, s3i);
    const v4sf rr = vSub (s1r, s3r), ri = vAdd (s1i, s3i);

    o[0] = vAdd (pr, qr);
    o[1] = vAdd (pi, qi);

    v4sf z1r = vSub (mr, ri), z1i = vAdd (mi, rr);
    v4sf z2r = vSub (pr, qr), z2i = vSub (pi, qi);
    v4sf z3r = vAdd (mr, ri), z3i = vSub (mi, rr);
    mulTwiddle (z1r, z1i, t.c1, t.s1);
    mulTwiddle (z2r, z2i, t.c2, t.s2);
    mulTwiddle (z3r, z3i, t.c3, t.s3);
    o[stride] = z1r;
    o[stride + 1] = z1i;
    o[2 * stride] = z2r;
    o[2 * stride + 1] = z2i;
    o[3 * stride] = z3r;
    o[3 * stride + 1] = z3i;
}

void radix4Forward (int ido, int l1, const v4sf* __restrict cc, v4sf* __restrict ch, const float* wa)
{
    const int stride = ido * l1;

    for (int k = 0; k < l1; ++k)
    {
        const v4sf* a = cc + ido * k;
        v4sf* o = ch + 4 * ido * k;
        const v4sf a0 = a[0], a1 = a[stride], a2 = a[2 * stride], a3 = a[3 * stride];
        const v4sf p0 = vAdd (a0, a2), m0 = vSub (a0, a2);
        const v4sf p1 = vAdd (a1, a3), m1 = vSub (a3, a1);
        o[0] = vAdd (p0, p1);
        o[2 * ido - 1] = m0;
        o[2 * ido] = m1;
        o[4 * ido - 1] = vSub (p0, p1);
    }

    if (ido == 1)
        return;

    if (twiddlesOutside (ido, l1))
    {
        for (int r = 1; r + 1 < ido; r += 2)
        {
            const Twiddles3 t (wa, ido, r);
            for (int k = 0; k < l1; ++k)
                radix4ForwardValue (cc + ido * k + r, stride, ch + 4 * ido * k, ido, r, t);
        }
    }
    else
    {
        for (int k = 0; k < l1; ++k)
            for (int r = 1; r + 1 < ido; r += 2)
                radix4ForwardValue (cc + ido * k + r, stride, ch + 4 * ido * k, ido, r, Twiddles3 (wa, ido, r));
    }

    if ((ido & 1) == 0)
    {
        const v4sf h = vSet1 (halfSqrt2);
        for (int k = 0; k < l1; ++k)
        {
            const v4sf* a = cc + ido * k + ido - 1;
            v4sf* o = ch + 4 * ido * k;
            const v4sf b0 = a[0], b1 = a[stride], b2 = a[2 * stride], b3 = a[3 * stride];
            const v4sf t = vMul (h, vSub (b1, b3));
            const v4sf u = vMul (h, vAdd (b1, b3));
            o[ido - 1] = vAdd (b0, t);
            o[ido] = vNeg (vAdd (u, b2));
            o[3 * ido - 1] = vSub (b0, t);
            o[3 * ido] = vSub (b2, u);
        }
    }
}

void radix4Backward (int ido, int l1, const v4sf* __restrict cc, v4sf* __restrict ch, const float* wa)
{
    const int stride = ido * l1;

    for (int k = 0; k < l1; ++k)
    {
        const v4sf* c = cc + 4 * ido * k;
        v4sf* o = ch + ido * k;
        const v4sf r0 = c[0], nyq = c[4 * ido - 1];
        const v4sf re2 = vAdd (c[2 * ido - 1], c[2 * ido - 1]);
        const v4sf im2 = vAdd (c[2 * ido], c[2 * ido]);
        const v4sf p = vAdd (r0, nyq), m = vSub (r0, nyq);
        o[0] = vAdd (p, re2);
        o[stride] = vSub (m, im2);
        o[2 * stride] = vSub (p, re2);
        o[3 * stride] = vAdd (m, im2);
    }

    if (ido == 1)
        return;

    if (twiddlesOutside (ido, l1))
    {
        for (int r = 1; r + 1 < ido; r += 2)
        {
            const Twiddles3 t (wa, ido, r);
            for (int k = 0; k < l1; ++k)
                radix4BackwardValue (cc + 4 * ido * k, ido, ch + ido * k + r, stride, r, t);
        }
    }
    else
    {
        for (int k = 0; k < l1; ++k)
            for (int r = 1; r + 1 < ido; r += 2)
                radix4BackwardValue (cc + 4 * ido * k, ido, ch + ido * k + r, stride, r, Twiddles3 (wa, ido, r));
    }

    if ((ido & 1) == 0)
    {
        const v4sf s = vSet1 (sqrt2);
        for (int k = 0; k < l1; ++k)
        {
            const v4sf* c = cc + 4 * ido * k;
            v4sf* o = ch + ido * k + ido - 1;
            const v4sf ur = c[ido - 1], ui = c[ido];
            const v4sf vr = c[3 * ido - 1], vi = c[3 * ido];
            o[0] = vAdd (vAdd (ur, vr), vAdd (ur, vr));
            o[stride] = vMul (s, vSub (vSub (ur, ui), vAdd (vr, vi)));
            o[2 * stride] = vAdd (vSub (vi, ui), vSub (vi, ui));
            o[3 * stride] = vMul (s, vSub (vSub (vr, ur), vAdd (ui, vi)));
        }
    }
}

void radix2Forward (int ido, int l1, const v4sf* __restrict cc, v4sf* __restrict ch, const float* wa)
{
    const int stride = ido * l1;

    for (int k = 0; k < l1; ++k)
    {
        const v4sf* a = cc + ido * k;
        v4sf* o = ch + 2 * ido * k;

        o[0] = vAdd (a[0], a[stride]);
        o[2 * ido - 1] = vSub (a[0], a[stride]);

        for (int r = 1; r + 1 < ido; r += 2)
        {
            const v4sf x0r = a[r], x0i = a[r + 1];
            v4sf y1r = a[stride + r], y1i = a[stride + r + 1];
            v4sf c, sn;
            broadcastPair (wa + r - 1, c, sn);
            mulConjTwiddle (y1r, y1i, c, sn);
            o[r] = vAdd (x0r, y1r);
            o[r + 1] = vAdd (x0i, y1i);
            o[2 * ido - r - 2] = vSub (x0r, y1r);
            o[2 * ido - r - 1] = vSub (y1i, x0i);
        }

        if ((ido & 1) == 0)
        {
            o[ido - 1] = a[ido - 1];
            o[ido] = vNeg (a[stride + ido - 1]);
        }
    }
}

void radix2Backward (int ido, int l1, const v4sf* __restrict cc, v4sf* __restrict ch, const float* wa)
{
    const int stride = ido * l1;

    for (int k = 0; k < l1; ++k)
    {
        const v4sf* c = cc + 2 * ido * k;
        v4sf* o = ch + ido * k;

        o[0] = vAdd (c[0], c[2 * ido - 1]);
        o[stride] = vSub (c[0], c[2 * ido - 1]);

        for (int r = 1; r + 1 < ido; r += 2)
        {
            const v4sf s0r = c[r], s0i = c[r + 1];
            const v4sf s1r = c[2 * ido - r - 2], s1i = c[2 * ido - r - 1]; // conjugated below
            o[r] = vAdd (s0r, s1r);
            o[r + 1] = vSub (s0i, s1i);
            v4sf zr = vSub (s0r, s1r), zi = vAdd (s0i, s1i);
            v4sf c, sn;
            broadcastPair (wa + r - 1, c, sn);
            mulTwiddle (zr, zi, c, sn);
            o[stride + r] = zr;
            o[stride + r + 1] = zi;
        }

        if ((ido & 1) == 0)
        {
            o[ido - 1] = vAdd (c[ido - 1], c[ido - 1]);
            o[stride + ido - 1] = vNeg (vAdd (c[ido], c[ido]));
        }
    }
}

// The two radix-4 passes at the small end (ido = 1 and ido = 4) fused into one sweep of
// 16-point transforms: the same arithmetic as running them one after the other, without
// storing and reloading the intermediate blocks. l1 is that of the ido = 4 pass.

void radix4x4Forward (int l1, const v4sf* __restrict cc, v4sf* __restrict ch, const float* wa)
{
    const Twiddles3 t (wa, 4, 1);
    const v4sf h = vSet1 (halfSqrt2);

    for (int k = 0; k < l1; ++k)
    {
        const v4sf* x = cc + k;
        v4sf* o = ch + 16 * k;

        // ido = 1 pass: four 4-point spectra (value 0, Re 1, Im 1, value 2).
        v4sf s0[4], s1r[4], s1i[4], s2[4];
        for (int j = 0; j < 4; ++j)
        {
            const v4sf a0 = x[l1 * j], a1 = x[l1 * (j + 4)], a2 = x[l1 * (j + 8)], a3 = x[l1 * (j + 12)];
            const v4sf p0 = vAdd (a0, a2), p1 = vAdd (a1, a3);
            s0[j] = vAdd (p0, p1);
            s1r[j] = vSub (a0, a2);
            s1i[j] = vSub (a3, a1);
            s2[j] = vSub (p0, p1);
        }

        // ido = 4 pass.
        {
            const v4sf p0 = vAdd (s0[0], s0[2]), m0 = vSub (s0[0], s0[2]);
            const v4sf p1 = vAdd (s0[1], s0[3]), m1 = vSub (s0[3], s0[1]);
            o[0] = vAdd (p0, p1);
            o[7] = m0;
            o[8] = m1;
            o[15] = vSub (p0, p1);
        }
        {
            v4sf y0r = s1r[0], y0i = s1i[0], y1r = s1r[1], y1i = s1i[1];
            v4sf y2r = s1r[2], y2i = s1i[2], y3r = s1r[3], y3i = s1i[3];
            mulConjTwiddle (y1r, y1i, t.c1, t.s1);
            mulConjTwiddle (y2r, y2i, t.c2, t.s2);
            mulConjTwiddle (y3r, y3i, t.c3, t.s3);
            const v4sf p0r = vAdd (y0r, y2r), p0i = vAdd (y0i, y2i);
            const v4sf m0r = vSub (y0r, y2r), m0i = vSub (y0i, y2i);
            const v4sf p1r = vAdd (y1r, y3r), p1i = vAdd (y1i, y3i);
            const v4sf m1r = vSub (y1r, y3r), m1i = vSub (y1i, y3i);
            o[1] = vAdd (p0r, p1r);
            o[2] = vAdd (p0i, p1i);
            o[9] = vAdd (m0r, m1i);
            o[10] = vSub (m0i, m1r);
            o[13] = vSub (p0r, p1r);
            o[14] = vSub (p1i, p0i);
            o[5] = vSub (m0r, m1i);
            o[6] = vNeg (vAdd (m0i, m1r));
        }
        {
            const v4sf tt = vMul (h, vSub (s2[1], s2[3]));
            const v4sf u = vMul (h, vAdd (s2[1], s2[3]));
            o[3] = vAdd (s2[0], tt);
            o[4] = vNeg (vAdd (u, s2[2]));
            o[11] = vSub (s2[0], tt);
            o[12] = vSub (s2[2], u);
        }
    }
}

void radix4x4Backward (int l1, const v4sf* __restrict cc, v4sf* __restrict ch, const float* wa)
{
    const Twiddles3 t (wa, 4, 1);
    const v4sf sq = vSet1 (sqrt2);

    for (int k = 0; k < l1; ++k)
    {
        const v4sf* c = cc + 16 * k;
        v4sf* x = ch + k;

        // ido = 4 pass: four 4-point spectra (value 0, Re 1, Im 1, value 2).
        v4sf s0[4], s1r[4], s1i[4], s2[4];
        {
            const v4sf re2 = vAdd (c[7], c[7]), im2 = vAdd (c[8], c[8]);
            const v4sf p = vAdd (c[0], c[15]), m = vSub (c[0], c[15]);
            s0[0] = vAdd (p, re2);
            s0[1] = vSub (m, im2);
            s0[2] = vSub (p, re2);
            s0[3] = vAdd (m, im2);
        }
        {
            const v4sf s0r = c[1], s0i = c[2], s1r_ = c[9], s1i_ = c[10];
            const v4sf s2r = c[13], s2i = c[14], s3r = c[5], s3i = c[6];
            const v4sf pr = vAdd (s0r, s2r), pi = vSub (s0i, s2i);
            const v4sf mr = vSub (s0r, s2r), mi = vAdd (s0i, s2i);
            const v4sf qr = vAdd (s1r_, s3r), qi = vSub (s1i_, s3i);
            const v4sf rr = vSub (s1r_, s3r), ri = vAdd (s1i_, s3i);
            s1r[0] = vAdd (pr, qr);
            s1i[0] = vAdd (pi, qi);
            v4sf z1r = vSub (mr, ri), z1i = vAdd (mi, rr);
            v4sf z2r = vSub (pr, qr), z2i = vSub (pi, qi);
            v4sf z3r = vAdd (mr, ri), z3i = vSub (mi, rr);
            mulTwiddle (z1r, z1i, t.c1, t.s1);
            mulTwiddle (z2r, z2i, t.c2, t.s2);
            mulTwiddle (z3r, z3i, t.c3, t.s3);
            s1r[1] = z1r;
            s1i[1] = z1i;
            s1r[2] = z2r;
            s1i[2] = z2i;
            s1r[3] = z3r;
            s1i[3] = z3i;
        }
        {
            const v4sf ur = c[3], ui = c[4], vr = c[11], vi = c[12];
            s2[0] = vAdd (vAdd (ur, vr), vAdd (ur, vr));
            s2[1] = vMul (sq, vSub (vSub (ur, ui), vAdd (vr, vi)));
            s2[2] = vAdd (vSub (vi, ui), vSub (vi, ui));
            s2[3] = vMul (sq, vSub (vSub (vr, ur), vAdd (ui, vi)));
        }

        // ido = 1 pass.
        for (int j = 0; j < 4; ++j)
        {
            const v4sf re2 = vAdd (s1r[j], s1r[j]), im2 = vAdd (s1i[j], s1i[j]);
            const v4sf p = vAdd (s0[j], s2[j]), m = vSub (s0[j], s2[j]);
            x[l1 * j] = vAdd (p, re2);
            x[l1 * (j + 4)] = vSub (m, im2);
            x[l1 * (j + 8)] = vSub (p, re2);
            x[l1 * (j + 12)] = vAdd (m, im2);
        }
    }
}

// Odd radices (3 and 5) only occur for sizes that are not powers of two, which this system
// never uses; they are computed as a direct p-point DFT per bin. FFTPACK's factor order
// puts them last in the list, so their ido is always odd and there is no middle bin.

struct OddRadixConstants
{
    float cosines[5];
    float sines[5]; // sin(2pi t / p), t = 0 .. p - 1
};

const OddRadixConstants& oddRadixConstants (int ip)
{
    static const OddRadixConstants radix3 = {
        { 1.0f, -0.5f, -0.5f, 0.0f, 0.0f },
        { 0.0f, 0.86602540378443864676f, -0.86602540378443864676f, 0.0f, 0.0f }
    };
    static const OddRadixConstants radix5 = {
        { 1.0f, 0.30901699437494742410f, -0.80901699437494742410f, -0.80901699437494742410f, 0.30901699437494742410f },
        { 0.0f, 0.95105651629515357212f, 0.58778525229247312917f, -0.58778525229247312917f, -0.95105651629515357212f }
    };
    return ip == 3 ? radix3 : radix5;
}

void oddRadixForward (int ip, int ido, int l1, const v4sf* __restrict cc, v4sf* __restrict ch, const float* wa)
{
    const OddRadixConstants& w = oddRadixConstants (ip);
    const int stride = ido * l1;
    const int length = ip * ido;

    for (int k = 0; k < l1; ++k)
    {
        const v4sf* a = cc + ido * k;
        v4sf* o = ch + length * k;

        for (int m = 0; 2 * m < ido; ++m)
        {
            v4sf yr[5], yi[5];
            for (int j = 0; j < ip; ++j)
            {
                if (m == 0)
                {
                    yr[j] = a[j * stride];
                    yi[j] = vZero();
                }
                else
                {
                    yr[j] = a[j * stride + 2 * m - 1];
                    yi[j] = a[j * stride + 2 * m];
                    if (j > 0)
                        mulConjTwiddle (yr[j], yi[j], vSet1 (wa[(j - 1) * ido + 2 * m - 2]), vSet1 (wa[(j - 1) * ido + 2 * m - 1]));
                }
            }

            for (int q = 0; q < ip; ++q)
            {
                // F(q) = sum over j of e^(-2 pi i j q / p) * Y_j
                v4sf fr = vZero(), fi = vZero();
                for (int j = 0; j < ip; ++j)
                {
                    v4sf tr = yr[j], ti = yi[j];
                    const int t = (j * q) % ip;
                    mulConjTwiddle (tr, ti, vSet1 (w.cosines[t]), vSet1 (w.sines[t]));
                    fr = vAdd (fr, tr);
                    fi = vAdd (fi, ti);
                }

                int bin = q * ido + m;
                if (2 * bin > length)
                {
                    bin = length - bin;
                    fi = vNeg (fi);
                }
                if (m == 0 && 2 * q * ido > length)
                    continue; // the mirror of a bin already written
                if (bin == 0)
                    o[0] = fr;
                else
                {
                    o[2 * bin - 1] = fr;
                    o[2 * bin] = fi;
                }
            }
        }
    }
}

void oddRadixBackward (int ip, int ido, int l1, const v4sf* __restrict cc, v4sf* __restrict ch, const float* wa)
{
    const OddRadixConstants& w = oddRadixConstants (ip);
    const int stride = ido * l1;
    const int length = ip * ido;

    for (int k = 0; k < l1; ++k)
    {
        const v4sf* c = cc + length * k;
        v4sf* o = ch + ido * k;

        for (int m = 0; 2 * m < ido; ++m)
        {
            v4sf sr[5], si[5];
            for (int q = 0; q < ip; ++q)
            {
                const int bin = q * ido + m;
                const bool mirrored = 2 * bin > length;
                const int stored = mirrored ? length - bin : bin;
                if (stored == 0)
                {
                    sr[q] = c[0];
                    si[q] = vZero();
                }
                else
                {
                    sr[q] = c[2 * stored - 1];
                    si[q] = mirrored ? vNeg (c[2 * stored]) : c[2 * stored];
                }
            }

            for (int j = 0; j < ip; ++j)
            {
                // Z_j = sum over q of e^(+2 pi i j q / p) * S_q
                v4sf zr = vZero(), zi = vZero();
                for (int q = 0; q < ip; ++q)
                {
                    v4sf tr = sr[q], ti = si[q];
                    const int t = (j * q) % ip;
                    mulTwiddle (tr, ti, vSet1 (w.cosines[t]), vSet1 (w.sines[t]));
                    zr = vAdd (zr, tr);
                    zi = vAdd (zi, ti);
                }

                if (m == 0)
                    o[j * stride] = zr;
                else
                {
                    if (j > 0)
                        mulTwiddle (zr, zi, vSet1 (wa[(j - 1) * ido + 2 * m - 2]), vSet1 (wa[(j - 1) * ido + 2 * m - 1]));
                    o[j * stride + 2 * m - 1] = zr;
                    o[j * stride + 2 * m] = zi;
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------------------
// The radix-4 step that joins the four lane spectra, and its inverse.

// Radix-4 butterfly of one group, Y_0 .. Y_3 already twiddled, written as four pairs.
inline void mergeButterfly (v4sf y0r, v4sf y0i, v4sf y1r, v4sf y1i, v4sf y2r, v4sf y2i, v4sf y3r, v4sf y3i, v4sf* o)
{
    const v4sf p0r = vAdd (y0r, y2r), p0i = vAdd (y0i, y2i);
    const v4sf m0r = vSub (y0r, y2r), m0i = vSub (y0i, y2i);
    const v4sf p1r = vAdd (y1r, y3r), p1i = vAdd (y1i, y3i);
    const v4sf m1r = vSub (y1r, y3r), m1i = vSub (y1i, y3i);
    o[0] = vAdd (p0r, p1r);
    o[1] = vAdd (p0i, p1i);
    o[2] = vAdd (m0r, m1i);
    o[3] = vSub (m0i, m1r);
    o[4] = vSub (p0r, p1r);
    o[5] = vSub (p1i, p0i);
    o[6] = vSub (m0r, m1i);
    o[7] = vNeg (vAdd (m0i, m1r));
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
    mergeButterfly (r0, i0, r1, i1, r2, i2, r3, i3, o);
}

void mergeForward (int n, const v4sf* __restrict v, v4sf* __restrict out, const v4sf* tw)
{
    // Group 0 starts with the real value 0 of every lane spectrum.
    mergeGroupForward (v[0], vZero(), v[1], v[2], v[3], v[4], v[5], v[6], tw, out);

    for (int g = 1; g < n / 8; ++g)
    {
        const v4sf* s = v + 8 * g - 1;
        mergeGroupForward (s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7], tw + 6 * g, out + 8 * g);
    }

    // Lane 0 of group 0: k = 0 holds DC, Nyquist and bin n; the middle bins n/2 and 3n/2
    // of the lane spectra (last half-complex value, purely real) take the other two pairs.
    float* f = reinterpret_cast<float*> (out);
    const float* b = reinterpret_cast<const float*> (v + n - 1);
    f[4] = f[16];
    const float t = halfSqrt2 * (b[1] - b[3]);
    const float u = halfSqrt2 * (b[1] + b[3]);
    f[16] = b[0] + t;
    f[20] = -u - b[2];
    f[24] = b[0] - t;
    f[28] = b[2] - u;
}

// Splits one group of native pairs (A, B, C, D = bins k, n + k, 2n - k, n - k) into the
// four lane spectra; d receives, per bin of the group, the real and imaginary vector.
inline void mergeGroupBackward (v4sf ar, v4sf ai, v4sf br, v4sf bi, v4sf cr, v4sf ci, v4sf dr, v4sf di,
                                const v4sf* t, v4sf (&d)[8])
{
    // S0 = A, S1 = B, S2 = conj C, S3 = conj D
    const v4sf pr = vAdd (ar, cr), pi = vSub (ai, ci);
    const v4sf mr = vSub (ar, cr), mi = vAdd (ai, ci);
    const v4sf qr = vAdd (br, dr), qi = vSub (bi, di);
    const v4sf rr = vSub (br, dr), ri = vAdd (bi, di);

    v4sf z0r = vAdd (pr, qr), z0i = vAdd (pi, qi);
    v4sf z1r = vSub (mr, ri), z1i = vAdd (mi, rr);
    v4sf z2r = vSub (pr, qr), z2i = vSub (pi, qi);
    v4sf z3r = vAdd (mr, ri), z3i = vSub (mi, rr);
    mulConjTwiddle (z1r, z1i, t[0], t[1]);
    mulConjTwiddle (z2r, z2i, t[2], t[3]);
    mulConjTwiddle (z3r, z3i, t[4], t[5]);

    transpose4 (z0r, z1r, z2r, z3r);
    transpose4 (z0i, z1i, z2i, z3i);
    d[0] = z0r;
    d[1] = z0i;
    d[2] = z1r;
    d[3] = z1i;
    d[4] = z2r;
    d[5] = z2i;
    d[6] = z3r;
    d[7] = z3i;
}

void mergeBackward (int n, const v4sf* __restrict in, v4sf* __restrict v, const v4sf* tw)
{
    {
        // Present lane 0 of group 0 as the k = 0 bins that the general step expects:
        // bins 0, n, 2n (the Nyquist bin) and 3n = conj(bin n), all real but bin n.
        alignas (16) float lane[8][4];
        std::memcpy (lane, in, sizeof (lane));
        lane[4][0] = lane[1][0];
        lane[1][0] = 0.0f;
        lane[5][0] = 0.0f;
        lane[6][0] = lane[2][0];
        lane[7][0] = lane[3][0];
        v4sf c[8];
        std::memcpy (c, lane, sizeof (lane));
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

    const float* f = reinterpret_cast<const float*> (in);
    float* b = reinterpret_cast<float*> (v + n - 1);
    const float ur = f[16], ui = f[20], vr = f[24], vi = f[28];
    b[0] = 2.0f * (ur + vr);
    b[1] = sqrt2 * (ur - ui - vr - vi);
    b[2] = 2.0f * (vi - ui);
    b[3] = sqrt2 * (vr - ur - ui - vi);
}

// ---------------------------------------------------------------------------------------

struct PassParameters
{
    int ip, l1, ido;
    const float* wa;
};

PassParameters passParameters (const FFTSetup& setup, int index)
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

void runPass (const FFTSetup& setup, int index, bool isForward, const v4sf* src, v4sf* dst)
{
    const PassParameters p = passParameters (setup, index);
    if (p.ip == 4)
        (isForward ? radix4Forward : radix4Backward) (p.ido, p.l1, src, dst, p.wa);
    else if (p.ip == 2)
        (isForward ? radix2Forward : radix2Backward) (p.ido, p.l1, src, dst, p.wa);
    else
        (isForward ? oddRadixForward : oddRadixBackward) (p.ip, p.ido, p.l1, src, dst, p.wa);
}

bool validSetup (const FFTSetup* setup)
{
    return setup != nullptr && setup->size >= 32 && setup->tables != nullptr;
}

} // namespace

// ---------------------------------------------------------------------------------------

FFTSetup* fftNewSetup (int N)
{
    if (N < 32 || N % 32 != 0)
        return nullptr;

    // Factors of n in FFTPACK order: 4s, then 2s (moved to the front), then 3s and 5s.
    // They are checked before anything is allocated, so that a size the factor list cannot
    // describe costs nothing.
    const int n = N / 4;
    constexpr int maxFactors = 13;
    int fac[maxFactors] = {};
    int count = 0;
    int rest = n;
    for (const int radix : { 4, 2, 3, 5 })
    {
        while (rest % radix == 0 && count < maxFactors)
        {
            rest /= radix;
            fac[count++] = radix;
            if (radix == 2 && count > 1)
            {
                for (int i = count - 1; i > 0; --i)
                    fac[i] = fac[i - 1];
                fac[0] = 2;
            }
        }
    }
    long long product = 1;
    for (int i = 0; i < count; ++i)
        product *= fac[i];
    if (product != n)
        return nullptr;

    auto* setup = new (std::nothrow) FFTSetup();
    if (setup == nullptr)
        return nullptr;

    setup->size = N;
    setup->numVectorPairs = N / 8;
    setup->factors[0] = n;
    setup->factors[1] = count;
    for (int i = 0; i < count; ++i)
        setup->factors[2 + i] = fac[i];

    setup->tables = static_cast<float*> (fftAlignedMalloc (static_cast<size_t> (N) * sizeof (float)));
    if (setup->tables == nullptr)
    {
        delete setup;
        return nullptr;
    }
    setup->mergeTable = setup->tables;
    setup->passTable = setup->tables + 3 * (N / 4);

    constexpr double twoPi = 6.283185307179586476925286766559;
    for (int k = 0; k < N / 8; ++k)
    {
        const int i = k / 4, j = k % 4;
        for (int m = 0; m < 3; ++m)
        {
            const float a = static_cast<float> (-twoPi * (m + 1) * k / N);
            setup->mergeTable[(2 * (3 * i + m)) * 4 + j] = std::cos (a);
            setup->mergeTable[(2 * (3 * i + m) + 1) * 4 + j] = std::sin (a);
        }
    }

    // Twiddles of the radix passes, FFTPACK's real-transform initialisation.
    const float argh = static_cast<float> (twoPi) / static_cast<float> (n);
    int is = 0, l1 = 1;
    for (int k1 = 0; k1 + 1 < count; ++k1)
    {
        const int ip = fac[k1];
        const int l2 = l1 * ip;
        const int ido = n / l2;
        for (int j = 1; j < ip; ++j)
        {
            const float argld = static_cast<float> (j * l1) * argh;
            for (int fi = 1; 2 * fi + 1 <= ido; ++fi)
            {
                const float arg = static_cast<float> (fi) * argld;
                setup->passTable[is + 2 * fi - 2] = static_cast<float> (std::cos (static_cast<double> (arg)));
                setup->passTable[is + 2 * fi - 1] = static_cast<float> (std::sin (static_cast<double> (arg)));
            }
            is += ido;
        }
        l1 = l2;
    }
    return setup;
}

void fftDestroySetup (FFTSetup* setup)
{
    if (setup == nullptr)
        return;
    fftAlignedFree (setup->tables);
    delete setup;
}

void fftTransform (const FFTSetup* setup, const float* input, float* output, float* work, FFTDirection direction)
{
    if (! validSetup (setup) || input == nullptr || output == nullptr)
        return;
    if (work == nullptr)
    {
        fftTransform (setup, input, output, direction);
        return;
    }

    const int N = setup->size;
    const int n = N / 4;
    const int numPasses = setup->factors[1];
    const bool isForward = direction != backward;
    const auto* tw = reinterpret_cast<const v4sf*> (setup->mergeTable);

    // The small-end radix-4 pair (the last two factors) runs fused when there is one.
    const bool fuseSmallEnd = numPasses >= 2 && setup->factors[2 + numPasses - 1] == 4
                              && setup->factors[2 + numPasses - 2] == 4;
    const int numSweeps = numPasses - (fuseSmallEnd ? 1 : 0);

    // Writes alternate between the output and the work area so that the last one lands in
    // the output, unless the first write would overwrite an input that is the output.
    const int numWrites = numSweeps + 1;
    const bool lastIntoOutput = ! ((numWrites - 1) % 2 == 0 && input == output);
    int write = 0;
    auto nextTarget = [&]() -> v4sf* {
        const bool toOutput = ((numWrites - 1 - write) % 2 == 0) == lastIntoOutput;
        ++write;
        return reinterpret_cast<v4sf*> (toOutput ? output : work);
    };

    const v4sf* src = reinterpret_cast<const v4sf*> (input);
    v4sf* dst = nullptr;

    if (isForward)
    {
        int index = numPasses - 1;
        if (fuseSmallEnd)
        {
            const PassParameters p = passParameters (*setup, numPasses - 2);
            dst = nextTarget();
            radix4x4Forward (p.l1, src, dst, p.wa);
            src = dst;
            index -= 2;
        }
        for (; index >= 0; --index)
        {
            dst = nextTarget();
            runPass (*setup, index, true, src, dst);
            src = dst;
        }
        dst = nextTarget();
        mergeForward (n, src, dst, tw);
    }
    else
    {
        dst = nextTarget();
        mergeBackward (n, src, dst, tw);
        src = dst;
        const int last = fuseSmallEnd ? numPasses - 2 : numPasses;
        for (int index = 0; index < last; ++index)
        {
            dst = nextTarget();
            runPass (*setup, index, false, src, dst);
            src = dst;
        }
        if (fuseSmallEnd)
        {
            const PassParameters p = passParameters (*setup, numPasses - 2);
            dst = nextTarget();
            radix4x4Backward (p.l1, src, dst, p.wa);
        }
    }

    if (reinterpret_cast<float*> (dst) != output)
        std::memcpy (output, dst, static_cast<size_t> (N) * sizeof (float));
}

void fftTransform (const FFTSetup* setup, const float* input, float* output, FFTDirection direction)
{
    if (output == nullptr)
        return;
    if (! validSetup (setup) || input == nullptr)
        return;

    const int N = setup->size;
    constexpr int maxStackFloats = 4096;
    if (N <= maxStackFloats)
    {
        alignas (64) float work[maxStackFloats];
        fftTransform (setup, input, output, work, direction);
        return;
    }

    auto* work = static_cast<float*> (fftAlignedMalloc (static_cast<size_t> (N) * sizeof (float)));
    if (work == nullptr)
    {
        std::memset (output, 0, static_cast<size_t> (N) * sizeof (float));
        return;
    }
    fftTransform (setup, input, output, work, direction);
    fftAlignedFree (work);
}

void fftConvolveAccumulate (const FFTSetup* setup, const float* a, const float* b, float* ab, float scale)
{
    if (! validSetup (setup) || a == nullptr || b == nullptr || ab == nullptr)
        return;

    const float dc = ab[0], nyquist = ab[4];
    const float aDc = a[0], aNyquist = a[4], bDc = b[0], bNyquist = b[4];

    const auto* va = reinterpret_cast<const v4sf*> (a);
    const auto* vb = reinterpret_cast<const v4sf*> (b);
    auto* vab = reinterpret_cast<v4sf*> (ab);
    const v4sf s = vSet1 (scale);
    const int pairs = setup->numVectorPairs;

    for (int p = 0; p + 1 < pairs; p += 2)
    {
        const v4sf ar0 = va[2 * p], ai0 = va[2 * p + 1], ar1 = va[2 * p + 2], ai1 = va[2 * p + 3];
        const v4sf br0 = vb[2 * p], bi0 = vb[2 * p + 1], br1 = vb[2 * p + 2], bi1 = vb[2 * p + 3];
        const v4sf pr0 = vSub (vMul (ar0, br0), vMul (ai0, bi0));
        const v4sf pi0 = vAdd (vMul (ar0, bi0), vMul (ai0, br0));
        const v4sf pr1 = vSub (vMul (ar1, br1), vMul (ai1, bi1));
        const v4sf pi1 = vAdd (vMul (ar1, bi1), vMul (ai1, br1));
        vab[2 * p] = vAdd (vab[2 * p], vMul (pr0, s));
        vab[2 * p + 1] = vAdd (vab[2 * p + 1], vMul (pi0, s));
        vab[2 * p + 2] = vAdd (vab[2 * p + 2], vMul (pr1, s));
        vab[2 * p + 3] = vAdd (vab[2 * p + 3], vMul (pi1, s));
    }

    ab[0] = dc + aDc * bDc * scale;
    ab[4] = nyquist + aNyquist * bNyquist * scale;
}

void* fftAlignedMalloc (size_t bytes)
{
    constexpr size_t alignment = 64;
    if (bytes > SIZE_MAX - alignment)
        return nullptr;
    void* raw = std::malloc (bytes + alignment);
    if (raw == nullptr)
        return nullptr;
    const auto address = reinterpret_cast<uintptr_t> (raw);
    const uintptr_t aligned = (address + alignment) & ~static_cast<uintptr_t> (alignment - 1);
    std::memcpy (reinterpret_cast<void*> (aligned - sizeof (void*)), &raw, sizeof (void*));
    return reinterpret_cast<void*> (aligned);
}

void fftAlignedFree (void* block)
{
    if (block == nullptr)
        return;
    void* raw = nullptr;
    std::memcpy (&raw, static_cast<char*> (block) - sizeof (void*), sizeof (void*));
    std::free (raw);
}
