#pragma once

// The AVX2 transform's radix-2 large end fused with the merge (FFTMerge.h), written once
// for any place its values come from and go to: memory in the general transform
// (FFTMergeAvx2.cpp), registers in the transform of N = 128 (FFTSplitAvx2.cpp). Only the
// files built for AVX2 + FMA include this.
//
// Forward: the radix-2 pass (l1 = 1, ido = n / 2) makes, from value m of its two input
// blocks (1 <= m < n/4), the bins m and n/2 - m of the lane spectra; bins 0, n/4 and n/2
// are its end values. Step g takes m = 4g + 1 .. 4g + 4: with bin 4g from the step
// before, that completes group g of the merge and group n/8 - 1 - g, so every group is
// merged from registers and the pass never stores its result.

#include "dsp/FFTPackedVector.h"
#include "dsp/FFTRadixPasses.h"

namespace realfft
{
namespace detail
{
namespace avx2
{

// pair (j): the pass's input values j and j + 1 as one register; single (j): value j.
// emit (g, merged) takes group g's four native pairs. Returns the lane spectra's last
// value (bin n/2), which lane 0 of group 0 still needs (mergeForwardLaneZero).
template <typename Pair, typename Single, typename Emit>
inline v4sf radix2MergeForwardSteps (int n, Pair pair, Single single, const float* wa, const v4sf* tw, Emit emit)
{
    const int half = n / 2; // the pass's ido, and the distance of its two input blocks
    auto value = [&] (int m, v8sf& low, v8sf& high) {
        const v8sf x0 = pair (2 * m - 1), y1 = timesConjTwiddle (pair (2 * m - 1 + half), twiddleOfPair (wa + 2 * m - 2));
        low = vAdd (x0, y1);
        high = conj (vSub (x0, y1));
    };

    const auto first = radix2FirstValueForward (single (0), single (half));
    v8sf next = realValue (first.first); // bin 0
    for (int g = 0; g < n / 16; ++g)
    {
        v8sf low[4], high[4]; // bins 4g + t and n/2 - 4g - 4 + t
        low[0] = next;
        for (int t = 1; t < 4; ++t)
            value (4 * g + t, low[t], high[4 - t]);
        if (g + 1 < n / 16)
            value (4 * g + 4, next, high[0]);
        else // bin n/4, the pass's middle value
        {
            const auto middle = radix2MiddleValueForward (single (half - 1), single (n - 1));
            high[0] = complexValue (middle.re, middle.im);
        }

        const int mirror = n / 8 - 1 - g;
        emit (g, mergeGroupForwardValues (low[0], low[1], low[2], low[3], tw + 6 * g));
        emit (mirror, mergeGroupForwardValues (high[0], high[1], high[2], high[3], tw + 6 * mirror));
    }
    return first.last;
}

// The inverse: step g merges back group g and group n/8 - 1 - g, and runs the radix-2
// values m = 4g .. 4g + 3, whose partners n/2 - m lie in the second group and, for m = 4g,
// in the second group of the step before. group (g): group g merged back to the
// lane-spectrum values of its bins (group 0 as mergeBackwardFirstGroup makes it);
// last: bin n/2 (mergeBackwardLast). put (j, a, b): the pass's output values j and
// j + 1 (j odd, 1 <= j < n/2 - 2) of its first block (a) and of its second (b);
// ends (first, middle): its first values (from bins 0 and n/2) and its middle values
// (from bin n/4), one per block each.
template <typename Group, typename Put, typename Ends>
inline void mergeRadix2BackwardSteps (int n, Group group, v4sf last, const float* wa, Put put, Ends ends)
{
    const v8sf sign = conjugateSign();
    auto value = [&] (int m, v8sf s0, v8sf c1) { // c1: bin n/2 - m, conj S_1 of the pass
        put (2 * m - 1, mulAdd (c1, sign, s0), timesTwiddle (negMulAdd (c1, sign, s0), twiddleOfPair (wa + 2 * m - 2)));
    };

    v4sf first[2] = { vZero(), vZero() }; // from bins 0 and n/2 (step 0 sets them)
    v8sf previous = realValue (last); // the partner of the first value of a step
    for (int g = 0; g < n / 16; ++g)
    {
        const PackedButterfly4 low = group (g);
        if (g == 0)
            radix2FirstValueBackward (realPart (low.z0), last, first);
        else
            value (4 * g, low.z0, previous);

        const PackedButterfly4 high = group (n / 8 - 1 - g);
        value (4 * g + 1, low.z1, high.z3);
        value (4 * g + 2, low.z2, high.z2);
        value (4 * g + 3, low.z3, high.z1);
        previous = high.z0;
    }

    // Bin n/4, the pass's middle value.
    v4sf middle[2];
    radix2MiddleValueBackward (realPart (previous), imaginaryPart (previous), middle);
    ends (first, middle);
}

} // namespace avx2
} // namespace detail
} // namespace realfft
