/*
 * Computes single factor passes of the real transform on half-complex data, four lanes at once.
 * runPass looks up a pass's radix, ido, l1 and twiddles and picks the routine. A forward pass
 * combines ip input blocks lying ido * l1 apart into one output block of ip * ido values, where
 * bin b > 0 sits at places 2b - 1 and 2b; a backward pass goes the other way. The radix-4 and
 * radix-2 passes handle the values without a table twiddle in their Ends functions and the
 * remaining (real, imaginary) pairs in a general loop. Source and destination must not overlap, as
 * both are __restrict.
 */
#include "dsp/FFTRadixPasses.h"

#include "dsp/FFTButterfly.h"
#include "dsp/FFTSmallEnd.h"

namespace realfft
{
namespace detail
{
namespace
{

// Broadcasts a (cos, sin) pair of the pass table into two vectors: one 8-byte load and two
// shuffles, where two separate broadcasts would take two loads and two shuffles.
inline void broadcastPair (const float* pair, v4sf& c, v4sf& s)
{
#if KORVANES_FFT_SSE2
    // The integer load only moves bits, with no conversion. Shuffle 0x00 then repeats element 0,
    // the cosine, in all four lanes, and 0x55 repeats element 1, the sine.
    const __m128i both = _mm_loadl_epi64 (reinterpret_cast<const __m128i*> (pair));
    c = _mm_castsi128_ps (_mm_shuffle_epi32 (both, 0x00));
    s = _mm_castsi128_ps (_mm_shuffle_epi32 (both, 0x55));
#else
    c = vSet1 (pair[0]);
    s = vSet1 (pair[1]);
#endif
}

// The twiddles of inputs 1 to 3 for one value pair. The table has a row of ido floats per input,
// and r is odd, so the pair starts at r - 1: for ido = 8 and r = 3 the pairs start at wa + 2, wa +
// 10 and wa + 18.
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

    const Butterfly4 f = forwardButterfly (y0r, y0i, y1r, y1i, y2r, y2i, y3r, y3i);
    o[r] = f.r0;
    o[r + 1] = f.i0;
    o[2 * ido + r] = f.r1;
    o[2 * ido + r + 1] = f.i1;
    // Outputs 2 and 3 belong to bins above the half of the block, so they are stored as conjugates
    // at their mirrored places. With ido = 8 and r = 1 the four outputs land at 1, 17, 29 and 13,
    // which are bins 1, 9, 15 and 7.
    o[4 * ido - r - 2] = f.r2;
    o[4 * ido - r - 1] = f.i2;
    o[2 * ido - r - 2] = f.r3;
    o[2 * ido - r - 1] = f.i3;
}

// c points at the input block, o at sub-block 0's value. The butterfly is written out
// rather than taken from backwardButterfly: through it, GCC allocates the registers of
// this loop (the backward transform's busiest) worse and runs 6% more instructions in it.
inline void radix4BackwardValue (const v4sf* __restrict c, int ido, v4sf* __restrict o, int stride, int r, const Twiddles3& t)
{
    const v4sf s0r = c[r], s0i = c[r + 1];
    const v4sf s1r = c[2 * ido + r], s1i = c[2 * ido + r + 1];
    const v4sf s2r = c[4 * ido - r - 2], s2i = c[4 * ido - r - 1]; // conjugated below
    const v4sf s3r = c[2 * ido - r - 2], s3i = c[2 * ido - r - 1]; // conjugated below

    // p = S_0 + S_2, m = S_0 - S_2, q = S_1 + S_3 and r = S_1 - S_3. The conjugation of the stored
    // S_2 and S_3 is folded into the signs, so imaginary parts subtract where real parts add.
    const v4sf pr = vAdd (s0r, s2r), pi = vSub (s0i, s2i);
    const v4sf mr = vSub (s0r, s2r), mi = vAdd (s0i, s2i);
    const v4sf qr = vAdd (s1r, s3r), qi = vSub (s1i, s3i);
    const v4sf rr = vSub (s1r, s3r), ri = vAdd (s1i, s3i);

    o[0] = vAdd (pr, qr);
    o[1] = vAdd (pi, qi);

    // Z_1 = m + i r and Z_3 = m - i r; multiplying by i turns (rr, ri) into (-ri, rr).
    v4sf z1r = vSub (mr, ri), z1i = vAdd (mi, rr);
    v4sf z2r = vSub (pr, qr), z2i = vSub (pi, qi);
    v4sf z3r = vAdd (mr, ri), z3i = vSub (mi, rr);
    // The twiddles come after the butterfly and with the opposite sign to the forward pass, which
    // undoes its steps in reverse order. Nothing is scaled, so the pair of passes multiplies by 4.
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
    radix4ForwardEnds (ido, l1, cc, ch);
    const int stride = ido * l1;
    forEachGeneralValue<Twiddles3> (ido, l1, wa, [=] (int k, int r, const Twiddles3& t) {
        radix4ForwardValue (cc + ido * k + r, stride, ch + 4 * ido * k, ido, r, t);
    });
}

void radix4Backward (int ido, int l1, const v4sf* __restrict cc, v4sf* __restrict ch, const float* wa)
{
    radix4BackwardEnds (ido, l1, cc, ch);
    const int stride = ido * l1;
    // The layouts trade places here: each spectrum block is 4 * ido long and is indexed from both
    // ends, so c stays at its start, while o already includes r and only moves on by stride.
    forEachGeneralValue<Twiddles3> (ido, l1, wa, [=] (int k, int r, const Twiddles3& t) {
        radix4BackwardValue (cc + 4 * ido * k, ido, ch + ido * k + r, stride, r, t);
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
        // The bound leaves out the lone last value of an even ido, which radix2ForwardEnds has
        // written: ido = 8 runs r = 1, 3, 5 and skips 7. For ido of 1 or 2 the loop is empty.
        for (int r = 1; r + 1 < ido; r += 2)
        {
            const v4sf x0r = a[r], x0i = a[r + 1];
            v4sf y1r = a[stride + r], y1i = a[stride + r + 1];
            v4sf c, sn;
            broadcastPair (wa + r - 1, c, sn);
            mulConjTwiddle (y1r, y1i, c, sn);
            o[r] = vAdd (x0r, y1r);
            o[r + 1] = vAdd (x0i, y1i);
            // The difference x0 - y1 is stored conjugated, hence the swapped operands in the
            // imaginary part. With ido = 8 and r = 1 it goes to places 13 and 14, bin 7.
            o[2 * ido - r - 2] = vSub (x0r, y1r);
            o[2 * ido - r - 1] = vSub (y1i, x0i);
        }
    }
}

void radix2Backward (int ido, int l1, const v4sf* __restrict cc, v4sf* __restrict ch, const float* wa)
{
    radix2BackwardEnds (ido, l1, cc, ch);
    const int stride = ido * l1;
    for (int k = 0; k < l1; ++k)
    {
        const v4sf* c = cc + 2 * ido * k;
        v4sf* o = ch + ido * k;
        for (int r = 1; r + 1 < ido; r += 2)
        {
            const v4sf s0r = c[r], s0i = c[r + 1];
            const v4sf s1r = c[2 * ido - r - 2], s1i = c[2 * ido - r - 1]; // conjugated below
            o[r] = vAdd (s0r, s1r);
            o[r + 1] = vSub (s0i, s1i);
            v4sf zr = vSub (s0r, s1r), zi = vAdd (s0i, s1i);
            // This c hides the block pointer c for the rest of the loop body, so spectrum values
            // have to be read before it.
            v4sf c, sn;
            broadcastPair (wa + r - 1, c, sn);
            mulTwiddle (zr, zi, c, sn);
            o[stride + r] = zr;
            o[stride + r + 1] = zi;
        }
    }
}

// Odd radices (3 and 5) only occur for sizes that are not powers of two, which this system
// never uses; they are computed as a direct p-point DFT per bin. FFTPACK's factor order
// puts them last in the list, so their ido is always odd and there is no middle bin.

struct OddRadixConstants
{
    // Indexed by the exponent t modulo p; radix 3 uses the first three entries and the rest are
    // padding.
    float cosines[5];
    float sines[5]; // sin(2pi t / p), t = 0 .. p - 1
};

// Every ip other than 3 gets the radix-5 table, so callers may pass only 3 or 5.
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

// Output u of the direct p-point DFT of x: the sum over v of e^(-2 pi i u v / p) * x_v
// forward, of e^(+2 pi i u v / p) * x_v backward.
template <bool isForward>
inline void oddRadixDft (const OddRadixConstants& w, int ip, int u, const v4sf* xr, const v4sf* xi, v4sf& sumR, v4sf& sumI)
{
    v4sf fr = vZero(), fi = vZero();
    for (int v = 0; v < ip; ++v)
    {
        v4sf tr = xr[v], ti = xi[v];
        // The factors repeat with period p, so one turn of the table is enough: p = 5, v = 3, u =
        // 4 gives 12 % 5 = 2.
        const int t = (v * u) % ip;
        if (isForward)
            mulConjTwiddle (tr, ti, vSet1 (w.cosines[t]), vSet1 (w.sines[t]));
        else
            mulTwiddle (tr, ti, vSet1 (w.cosines[t]), vSet1 (w.sines[t]));
        fr = vAdd (fr, tr);
        fi = vAdd (fi, ti);
    }
    sumR = fr;
    sumI = fi;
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

        // For odd ido this covers the real value 0 and all the pairs: ido = 5 gives m = 0, 1, 2 at
        // places 0, 1-2 and 3-4.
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
                    // Input 0 has no twiddle and no table row, so the row of input j is j - 1.
                    if (j > 0)
                        mulConjTwiddle (yr[j], yi[j], vSet1 (wa[(j - 1) * ido + 2 * m - 2]), vSet1 (wa[(j - 1) * ido + 2 * m - 1]));
                }
            }

            for (int q = 0; q < ip; ++q)
            {
                // F(q) = sum over j of e^(-2 pi i j q / p) * Y_j
                v4sf fr, fi;
                oddRadixDft<true> (w, ip, q, yr, yi, fr, fi);

                int bin = q * ido + m;
                // Only bins up to half the length are stored; a higher one is replaced by the
                // conjugate of its mirror. With ip = 3, ido = 5 and m = 1, the outputs are bins 1,
                // 6 and 11, and 11 becomes 15 - 11 = 4.
                if (2 * bin > length)
                {
                    bin = length - bin;
                    fi = vNeg (fi);
                }
                // At m = 0 the inputs are real, so output p - q is the conjugate of output q. The
                // test uses q * ido because bin is already folded: with ip = 3 and ido = 5, q = 2
                // is bin 10, now 5, which q = 1 has written.
                if (m == 0 && 2 * q * ido > length)
                    continue; // the mirror of a bin already written
                // Bin 0 is real and has a single place; the general formula would index -1.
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
                // Rebuilds the bins above the half that the forward pass did not store. With ip =
                // 3, ido = 5, m = 1 and q = 2, bin 11 is read as the conjugate of bin 4, from
                // places 7 and 8.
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
                v4sf zr, zi;
                oddRadixDft<false> (w, ip, j, sr, si, zr, zi);

                // At m = 0 the bins come in conjugate pairs, so the imaginary parts of the sum
                // cancel and only the real part has a place.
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

} // namespace

void radix4ForwardEnds (int ido, int l1, const v4sf* __restrict cc, v4sf* __restrict ch)
{
    const int stride = ido * l1;

    for (int k = 0; k < l1; ++k)
    {
        const v4sf* a = cc + ido * k;
        v4sf* o = ch + 4 * ido * k;
        const auto f = radix4FirstValueForward (a[0], a[stride], a[2 * stride], a[3 * stride]);
        // Bins 0 and 2 * ido are real and take one place each, while bin ido is complex. With ido
        // = 4 these are places 0 and 15 for the real ones and 7, 8 for the complex one.
        o[0] = f.first;
        o[2 * ido - 1] = f.midRe;
        o[2 * ido] = f.midIm;
        o[4 * ido - 1] = f.last;
    }

    // An even ido leaves one unpaired value at the end of each input block. It yields bins ido / 2
    // and 3 * ido / 2: for ido = 4, bins 2 and 6 at places 3, 4 and 11, 12. An odd ido has no such
    // value.
    if ((ido & 1) == 0)
    {
        for (int k = 0; k < l1; ++k)
        {
            const v4sf* a = cc + ido * k + ido - 1;
            v4sf* o = ch + 4 * ido * k;
            const auto m = radix4MiddleValueForward (a[0], a[stride], a[2 * stride], a[3 * stride]);
            o[ido - 1] = m.re1;
            o[ido] = m.im1;
            o[3 * ido - 1] = m.re3;
            o[3 * ido] = m.im3;
        }
    }
}

void radix4BackwardEnds (int ido, int l1, const v4sf* __restrict cc, v4sf* __restrict ch)
{
    const int stride = ido * l1;

    for (int k = 0; k < l1; ++k)
    {
        const v4sf* c = cc + 4 * ido * k;
        v4sf* o = ch + ido * k;
        v4sf z[4];
        // Reads the same four places that radix4ForwardEnds fills from the first values; the
        // results go through z because their destinations lie stride apart.
        radix4FirstValueBackward (c[0], c[2 * ido - 1], c[2 * ido], c[4 * ido - 1], z);
        for (int j = 0; j < 4; ++j)
            o[j * stride] = z[j];
    }

    if ((ido & 1) == 0)
    {
        for (int k = 0; k < l1; ++k)
        {
            const v4sf* c = cc + 4 * ido * k;
            v4sf* o = ch + ido * k + ido - 1;
            v4sf z[4];
            radix4MiddleValueBackward (c[ido - 1], c[ido], c[3 * ido - 1], c[3 * ido], z);
            for (int j = 0; j < 4; ++j)
                o[j * stride] = z[j];
        }
    }
}

void radix2ForwardEnds (int ido, int l1, const v4sf* __restrict cc, v4sf* __restrict ch)
{
    const int stride = ido * l1;
    for (int k = 0; k < l1; ++k)
    {
        const v4sf* a = cc + ido * k;
        v4sf* o = ch + 2 * ido * k;
        const auto f = radix2FirstValueForward (a[0], a[stride]);
        o[0] = f.first;
        o[2 * ido - 1] = f.last;
        // With ido = 8 the first values give the real bins 0 and 8 at places 0 and 15, and this
        // middle value gives bin 4 at places 7 and 8.
        if ((ido & 1) == 0)
        {
            const auto m = radix2MiddleValueForward (a[ido - 1], a[stride + ido - 1]);
            o[ido - 1] = m.re;
            o[ido] = m.im;
        }
    }
}

void radix2BackwardEnds (int ido, int l1, const v4sf* __restrict cc, v4sf* __restrict ch)
{
    const int stride = ido * l1;
    for (int k = 0; k < l1; ++k)
    {
        const v4sf* c = cc + 2 * ido * k;
        v4sf* o = ch + ido * k;
        v4sf z[2];
        radix2FirstValueBackward (c[0], c[2 * ido - 1], z);
        o[0] = z[0];
        o[stride] = z[1];
        if ((ido & 1) == 0)
        {
            // z is used again here, so the first two results must already be stored.
            radix2MiddleValueBackward (c[ido - 1], c[ido], z);
            o[ido - 1] = z[0];
            o[stride + ido - 1] = z[1];
        }
    }
}

void radix4x4Forward (int l1, const v4sf* __restrict cc, v4sf* __restrict ch, const float* wa)
{
    // The twiddles do not depend on k, so one set serves all l1 blocks.
    const auto t = smallEndTwiddles (wa, vZero());
    for (int k = 0; k < l1; ++k)
    {
        const v4sf* x = cc + k;
        v4sf* o = ch + 16 * k;
        // The two lambdas carry the layout: input i is read l1 apart and output i is written
        // consecutively. With l1 = 64 and k = 2, input 3 comes from cc[194] and output 3 goes to
        // ch[35].
        smallEnd16Forward ([x, l1] (int i) { return x[l1 * i]; }, [o] (int i, v4sf value) { o[i] = value; }, t);
    }
}

void radix4x4Backward (int l1, const v4sf* __restrict cc, v4sf* __restrict ch, const float* wa)
{
    const auto t = smallEndTwiddles (wa, vZero());
    for (int k = 0; k < l1; ++k)
    {
        const v4sf* c = cc + 16 * k;
        v4sf* x = ch + k;
        // The mirror of the forward layout: sixteen consecutive values are read and the results
        // are spread l1 apart.
        smallEnd16Backward ([c] (int i) { return c[i]; }, [x, l1] (int i, v4sf value) { x[l1 * i] = value; }, t);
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
        (isForward ? oddRadixForward : oddRadixBackward) (p.ip, p.ido, p.l1, src, dst, p.wa);
}

} // namespace detail
} // namespace realfft
