// The merge (FFTMerge.h) built for AVX2 + FMA. A lane-spectrum value (real parts, then
// imaginary parts) and a native pair (four real parts, then their four imaginary parts)
// each fill one register (FFTPackedVector.h), so one 4 x 4 transpose in both halves at
// once turns the values of four bins into the values of the four sub-sequences.
#include "dsp/FFTMerge.h"
#include "dsp/FFTRadixPasses.h"

#if KORVANES_FFT_AVX2
#include "dsp/FFTPackedVector.h"
#include "dsp/FFTRadix2Merge.h"

namespace realfft
{
namespace detail
{
namespace avx2
{
namespace
{

// o: the group's four pairs (mergeGroupForwardValues).
inline void mergeGroupForward (v8sf x0, v8sf x1, v8sf x2, v8sf x3, const v4sf* tw, v4sf* o)
{
    const PackedButterfly4 f = mergeGroupForwardValues (x0, x1, x2, x3, tw);
    store (o, f.z0);
    store (o + 2, f.z1);
    store (o + 4, f.z2);
    store (o + 6, f.z3);
}

// in: the group's four native pairs (mergeGroupBackwardValues).
inline PackedButterfly4 mergeGroupBackward (const v4sf* in, const v4sf* tw)
{
    return mergeGroupBackwardValues (load (in), load (in + 2), load (in + 4), load (in + 6), tw);
}

} // namespace

void mergeForward (int n, const v4sf* __restrict v, v4sf* __restrict out, const v4sf* tw)
{
    // Group 0 starts with the real value 0 of every lane spectrum.
    mergeGroupForward (realValue (v[0]), load (v + 1), load (v + 3), load (v + 5), tw, out);

    for (int g = 1; g < n / 8; ++g)
    {
        const v4sf* s = v + 8 * g - 1;
        mergeGroupForward (load (s), load (s + 2), load (s + 4), load (s + 6), tw + 6 * g, out + 8 * g);
    }

    mergeForwardLaneZero (v[n - 1], out);
}

void mergeBackward (int n, const v4sf* __restrict in, v4sf* __restrict v, const v4sf* tw)
{
    {
        v4sf first[8];
        mergeBackwardFirstGroup (in, first);
        const PackedButterfly4 z = mergeGroupBackward (first, tw);
        v[0] = realPart (z.z0); // value 0 is real: its imaginary half has no place
        store (v + 1, z.z1);
        store (v + 3, z.z2);
        store (v + 5, z.z3);
    }

    for (int g = 1; g < n / 8; ++g)
    {
        const PackedButterfly4 z = mergeGroupBackward (in + 8 * g, tw + 6 * g);
        v4sf* o = v + 8 * g - 1;
        store (o, z.z0);
        store (o + 2, z.z1);
        store (o + 4, z.z2);
        store (o + 6, z.z3);
    }

    mergeBackwardLast (in, v[n - 1]);
}

// The fused large end of the odd powers of four (FFTRadix2Merge.h), on memory.
void radix2MergeForward (int n, const v4sf* __restrict cc, v4sf* __restrict out, const float* wa, const v4sf* tw)
{
    const v4sf last = radix2MergeForwardSteps (
        n, [cc] (int j) { return load (cc + j); }, [cc] (int j) { return cc[j]; }, wa, tw,
        [out] (int g, const PackedButterfly4& f) {
            store (out + 8 * g, f.z0);
            store (out + 8 * g + 2, f.z1);
            store (out + 8 * g + 4, f.z2);
            store (out + 8 * g + 6, f.z3);
        });
    mergeForwardLaneZero (last, out); // with bin n/2
}

void mergeRadix2Backward (int n, const v4sf* __restrict in, v4sf* __restrict ch, const float* wa, const v4sf* tw)
{
    const int half = n / 2; // the pass's ido, and the distance of its two output blocks
    v4sf last; // bin n/2
    mergeBackwardLast (in, last);
    auto group = [in, tw] (int g) {
        if (g != 0)
            return mergeGroupBackward (in + 8 * g, tw + 6 * g);
        v4sf first[8];
        mergeBackwardFirstGroup (in, first);
        return mergeGroupBackward (first, tw);
    };
    mergeRadix2BackwardSteps (
        n, group, last, wa,
        [ch, half] (int j, v8sf a, v8sf b) {
            store (ch + j, a);
            store (ch + j + half, b);
        },
        [ch, half, n] (const v4sf (&first)[2], const v4sf (&middle)[2]) {
            ch[0] = first[0];
            ch[half] = first[1];
            ch[half - 1] = middle[0];
            ch[n - 1] = middle[1];
        });
}

// The fused large end of the even powers of four: the radix-4 pass (l1 = 1, ido = n / 4)
// makes, from value m of its four input blocks (1 <= m < n/8), the bins m, n/4 + m,
// n/2 - m and n/4 - m of the lane spectra; bins 0, n/4 and n/2 come from its first values
// and n/8, 3n/8 from its middle ones. Step s takes m = 4s + 1 .. 4s + 4 and, with bins
// 4s and n/4 + 4s from the step before, completes four groups of the merge: s,
// n/16 + s, n/16 - 1 - s and n/8 - 1 - s.
void radix4MergeForward (int n, const v4sf* __restrict cc, v4sf* __restrict out, const float* wa, const v4sf* tw)
{
    const int quarter = n / 4; // the pass's ido, and the distance of its input blocks
    auto value = [=] (int m) {
        const v4sf* a = cc + 2 * m - 1;
        const float* w = wa + 2 * m - 2;
        return forwardPackedButterfly (load (a), timesConjTwiddle (load (a + quarter), twiddleOfPair (w)),
                                 timesConjTwiddle (load (a + 2 * quarter), twiddleOfPair (w + quarter)),
                                 timesConjTwiddle (load (a + 3 * quarter), twiddleOfPair (w + 2 * quarter)));
    };
    auto merge = [=] (const v8sf (&x)[4], int g) { mergeGroupForward (x[0], x[1], x[2], x[3], tw + 6 * g, out + 8 * g); };

    const Radix4FirstValue first = radix4FirstValueForward (cc[0], cc[quarter], cc[2 * quarter], cc[3 * quarter]);
    v8sf nextLow = realValue (first.first), nextHigh = complexValue (first.midRe, first.midIm);
    const int steps = n / 32;
    for (int s = 0; s < steps; ++s)
    {
        v8sf low[4], lowMirror[4], high[4], highMirror[4]; // bins 4s, n/4 - 4s - 4, n/4 + 4s, n/2 - 4s - 4, + t
        low[0] = nextLow;
        high[0] = nextHigh;
        for (int t = 1; t < 4; ++t)
        {
            const PackedButterfly4 f = value (4 * s + t);
            low[t] = f.z0;
            high[t] = f.z1;
            highMirror[4 - t] = f.z2;
            lowMirror[4 - t] = f.z3;
        }
        if (s + 1 < steps)
        {
            const PackedButterfly4 f = value (4 * s + 4);
            nextLow = f.z0;
            nextHigh = f.z1;
            highMirror[0] = f.z2;
            lowMirror[0] = f.z3;
        }
        else // m = n/8: the middle values, bins n/8 and 3n/8
        {
            const Radix4MiddleValue middle = radix4MiddleValueForward (cc[quarter - 1], cc[2 * quarter - 1],
                                                                       cc[3 * quarter - 1], cc[4 * quarter - 1]);
            lowMirror[0] = complexValue (middle.re1, middle.im1);
            highMirror[0] = complexValue (middle.re3, middle.im3);
        }
        merge (low, s);
        merge (lowMirror, n / 16 - 1 - s);
        merge (high, n / 16 + s);
        merge (highMirror, n / 8 - 1 - s);
    }

    mergeForwardLaneZero (first.last, out); // with bin n/2
}

// The inverse: step s merges back the same four groups and runs the radix-4 values
// m = 4s .. 4s + 3, whose bins n/2 - m and n/4 - m for m = 4s lie in groups of the step
// before.
void mergeRadix4Backward (int n, const v4sf* __restrict in, v4sf* __restrict ch, const float* wa, const v4sf* tw)
{
    const int quarter = n / 4; // the pass's ido, and the distance of its output blocks
    auto value = [=] (int m, v8sf s0, v8sf s1, v8sf c2, v8sf c3) { // bins m, n/4 + m, n/2 - m, n/4 - m
        const float* w = wa + 2 * m - 2;
        const PackedButterfly4 z = backwardPackedButterfly (s0, s1, c2, c3);
        v4sf* o = ch + 2 * m - 1;
        store (o, z.z0);
        store (o + quarter, timesTwiddle (z.z1, twiddleOfPair (w)));
        store (o + 2 * quarter, timesTwiddle (z.z2, twiddleOfPair (w + quarter)));
        store (o + 3 * quarter, timesTwiddle (z.z3, twiddleOfPair (w + 2 * quarter)));
    };
    auto putEnds = [=] (const v4sf (&z)[4], v4sf* o) {
        for (int j = 0; j < 4; ++j)
            o[j * quarter] = z[j];
    };

    v4sf last; // bin n/2
    mergeBackwardLast (in, last);
    v8sf previousHighMirror = realValue (last), previousLowMirror = _mm256_setzero_ps();
    const int steps = n / 32;
    for (int s = 0; s < steps; ++s)
    {
        const int lowMirrorGroup = n / 16 - 1 - s, highGroup = n / 16 + s, highMirrorGroup = n / 8 - 1 - s;
        const PackedButterfly4 high = mergeGroupBackward (in + 8 * highGroup, tw + 6 * highGroup);
        const PackedButterfly4 lowMirror = mergeGroupBackward (in + 8 * lowMirrorGroup, tw + 6 * lowMirrorGroup);
        const PackedButterfly4 highMirror = mergeGroupBackward (in + 8 * highMirrorGroup, tw + 6 * highMirrorGroup);
        PackedButterfly4 low;
        if (s == 0)
        {
            v4sf firstGroup[8];
            mergeBackwardFirstGroup (in, firstGroup);
            low = mergeGroupBackward (firstGroup, tw);
            v4sf z[4]; // the first values, from bins 0, n/4 and n/2
            radix4FirstValueBackward (realPart (low.z0), realPart (high.z0), imaginaryPart (high.z0), last, z);
            putEnds (z, ch);
        }
        else
        {
            low = mergeGroupBackward (in + 8 * s, tw + 6 * s);
            value (4 * s, low.z0, high.z0, previousHighMirror, previousLowMirror);
        }
        value (4 * s + 1, low.z1, high.z1, highMirror.z3, lowMirror.z3);
        value (4 * s + 2, low.z2, high.z2, highMirror.z2, lowMirror.z2);
        value (4 * s + 3, low.z3, high.z3, highMirror.z1, lowMirror.z1);
        previousHighMirror = highMirror.z0;
        previousLowMirror = lowMirror.z0;
    }

    // The middle values, from bins n/8 and 3n/8.
    v4sf z[4];
    radix4MiddleValueBackward (realPart (previousLowMirror), imaginaryPart (previousLowMirror),
                               realPart (previousHighMirror), imaginaryPart (previousHighMirror), z);
    putEnds (z, ch + quarter - 1);
}

} // namespace avx2
} // namespace detail
} // namespace realfft
#endif
