// The transforms of N = 64 and 128, the head partitions of 32- and 64-sample blocks, in
// one piece each for AVX2 + FMA: the 16-point small end of the four lanes, the merge (at
// 128 with the radix-2 large end, FFTRadix2Merge.h) and the regrouping into BinMath's
// split layout, with the values kept in registers between them. The general path runs
// these as separate sweeps through memory behind a driver, which at these sizes costs as
// much as the arithmetic. The steps and their order are the general path's, so the
// spectrum is the same within float rounding.
#include "dsp/FFTKernels.h"

#if KORVANES_FFT_AVX2
#include "dsp/FFTPackedVector.h"
#include "dsp/FFTRadix2Merge.h"
#include "dsp/FFTSmallEnd.h"

namespace realfft
{
namespace detail
{
namespace avx2
{
namespace
{
constexpr int lanePoints = 16; // N = 64: each lane is a 16-point sequence

// Native pairs a and b (real parts, then imaginary parts, each in one register) and the
// split layout's group of 16 floats holding both: their real parts, then their imaginary
// parts.
inline void storeSplit (float* group, v8sf a, v8sf b)
{
    _mm256_storeu_ps (group, _mm256_permute2f128_ps (a, b, 0x20));
    _mm256_storeu_ps (group + 8, _mm256_permute2f128_ps (a, b, 0x31));
}

inline void loadSplit (const float* group, v8sf& a, v8sf& b)
{
    const v8sf re = _mm256_loadu_ps (group), im = _mm256_loadu_ps (group + 8);
    a = _mm256_permute2f128_ps (re, im, 0x20);
    b = _mm256_permute2f128_ps (re, im, 0x31);
}

inline float lane (v4sf v, int i)
{
    alignas (16) float f[4];
    _mm_store_ps (f, v);
    return f[i];
}

// Element 0 (in the low half) and element 4 (in the high half) of a packed pair.
inline float lowLane0 (v8sf v) { return _mm256_cvtss_f32 (v); }
inline float highLane0 (v8sf v) { return _mm_cvtss_f32 (_mm256_extractf128_ps (v, 1)); }
// re in element 0 and im in element 4, for blends with mask 0x11.
inline v8sf lanes0 (float re, float im) { return _mm256_setr_ps (re, 0.0f, 0.0f, 0.0f, im, 0.0f, 0.0f, 0.0f); }
// Lane 0 of group 0 (mergeForwardLaneZero): the Nyquist bin beside DC, and the middle
// bins n/2 and 3n/2 from the lane spectra's last (real) value.
inline void setLaneZero (PackedButterfly4& g0, v4sf last)
{
    const float b0 = lane (last, 0), b1 = lane (last, 1), b2 = lane (last, 2), b3 = lane (last, 3);
    const float t = halfSqrt2 * (b1 - b3);
    const float u = halfSqrt2 * (b1 + b3);
    g0.z0 = _mm256_blend_ps (g0.z0, _mm256_permute2f128_ps (g0.z2, g0.z2, 0x00), 0x10);
    g0.z2 = _mm256_blend_ps (g0.z2, lanes0 (b0 + t, -u - b2), 0x11);
    g0.z3 = _mm256_blend_ps (g0.z3, lanes0 (b0 - t, b2 - u), 0x11);
}

// The halves of the four values (real, then imaginary part of each).
inline void halvesOf (const PackedButterfly4& z, v4sf* o)
{
    const v8sf values[4] = { z.z0, z.z1, z.z2, z.z3 };
    for (int i = 0; i < 4; ++i)
    {
        o[2 * i] = realPart (values[i]);
        o[2 * i + 1] = imaginaryPart (values[i]);
    }
}

// Group g's four native pairs into the split layout.
inline void storeGroup (float* output, int g, const PackedButterfly4& f)
{
    storeSplit (output + 32 * g, f.z0, f.z1);
    storeSplit (output + 32 * g + 16, f.z2, f.z3);
}

// The native pairs of group 0 as the general step takes them (mergeBackwardFirstGroup),
// and the lane spectra's last value from its middle bins (mergeBackwardLast).
inline v4sf firstGroupBackward (v8sf (&p)[4])
{
    const float ur = lowLane0 (p[2]), ui = highLane0 (p[2]), vr = lowLane0 (p[3]), vi = highLane0 (p[3]);
    const v8sf zero = _mm256_setzero_ps();
    const v8sf p0 = _mm256_blend_ps (p[0], zero, 0x10);
    p[2] = _mm256_blend_ps (_mm256_blend_ps (p[2], _mm256_permute2f128_ps (p[0], p[0], 0x11), 0x01), zero, 0x10);
    p[3] = _mm256_blend_ps (p[3], p[1], 0x11);
    p[0] = p0;
    return _mm_setr_ps (2.0f * (ur + vr), sqrt2 * (ur - ui - vr - vi), 2.0f * (vi - ui), sqrt2 * (vr - ur - ui - vi));
}

void forward64 (const FFTSetup& setup, const float* input, float* output)
{
    const auto* x = reinterpret_cast<const v4sf*> (input);
    const auto* tw = reinterpret_cast<const v4sf*> (setup.mergeTable);

    // The lane spectra (half-complex, FFTPACK order), as the small end leaves them.
    v4sf s[lanePoints];
    smallEnd16Forward ([x] (int i) { return x[i]; }, [&s] (int i, v4sf value) { s[i] = value; },
                       smallEndTwiddles (setup.passTable, vZero()));

    PackedButterfly4 g0 = mergeGroupForwardValues (realValue (s[0]), complexValue (s[1], s[2]), complexValue (s[3], s[4]),
                                                   complexValue (s[5], s[6]), tw);
    const PackedButterfly4 g1 = mergeGroupForwardValues (complexValue (s[7], s[8]), complexValue (s[9], s[10]),
                                                         complexValue (s[11], s[12]), complexValue (s[13], s[14]), tw + 6);

    setLaneZero (g0, s[lanePoints - 1]);
    storeGroup (output, 0, g0);
    storeGroup (output, 1, g1);
}

void backward64 (const FFTSetup& setup, const float* input, float* output)
{
    const auto* tw = reinterpret_cast<const v4sf*> (setup.mergeTable);
    v8sf p[8]; // the native pairs
    for (int g = 0; g < 4; ++g)
        loadSplit (input + 16 * g, p[2 * g], p[2 * g + 1]);

    v4sf s[lanePoints];
    v8sf first[4] = { p[0], p[1], p[2], p[3] };
    s[lanePoints - 1] = firstGroupBackward (first);
    // The lane-spectrum values in half-complex order: value 0 (real, its imaginary half
    // has no place), then the general values of both groups.
    v4sf values[16];
    halvesOf (mergeGroupBackwardValues (first[0], first[1], first[2], first[3], tw), values);
    halvesOf (mergeGroupBackwardValues (p[4], p[5], p[6], p[7], tw + 6), values + 8);
    s[0] = values[0];
    for (int i = 1; i < lanePoints - 1; ++i)
        s[i] = values[i + 1];

    auto* x = reinterpret_cast<v4sf*> (output);
    smallEnd16Backward ([&s] (int i) { return s[i]; }, [x] (int i, v4sf value) { x[i] = value; },
                        smallEndTwiddles (setup.passTable, vZero()));
}

// N = 128 (n = 32, factors 2, 4, 4): the small end runs the two blocks of its pass (l1 = 2)
// in the two halves of each register, as the general path's pair step does; value j of
// block 0 of the radix-2 pass's input is the low half of s[j], value j of block 1 its
// high half.
void forward128 (const FFTSetup& setup, const float* input, float* output)
{
    constexpr int n = 32;
    const auto* x = reinterpret_cast<const v4sf*> (input);
    const auto* tw = reinterpret_cast<const v4sf*> (setup.mergeTable);

    v8sf s[16];
    smallEnd16Forward ([x] (int i) { return load (x + 2 * i); }, [&s] (int i, v8sf value) { s[i] = value; },
                       smallEndTwiddles (passParameters (setup, 1).wa, _mm256_setzero_ps()));

    // The pass's values j, j + 1 never straddle its two blocks (j is odd and below 15, or
    // above 16).
    auto pair = [&s] (int j) {
        return j < 16 ? _mm256_permute2f128_ps (s[j], s[j + 1], 0x20) : _mm256_permute2f128_ps (s[j - 16], s[j - 15], 0x31);
    };
    auto single = [&s] (int j) { return j < 16 ? realPart (s[j]) : imaginaryPart (s[j - 16]); };
    PackedButterfly4 groups[4];
    const v4sf last = radix2MergeForwardSteps (n, pair, single, setup.passTable, tw,
                                               [&groups] (int g, const PackedButterfly4& f) { groups[g] = f; });

    setLaneZero (groups[0], last);
    for (int g = 0; g < 4; ++g)
        storeGroup (output, g, groups[g]);
}

void backward128 (const FFTSetup& setup, const float* input, float* output)
{
    constexpr int n = 32;
    const auto* tw = reinterpret_cast<const v4sf*> (setup.mergeTable);
    v8sf p[16]; // the native pairs
    for (int g = 0; g < 8; ++g)
        loadSplit (input + 16 * g, p[2 * g], p[2 * g + 1]);

    v8sf first[4] = { p[0], p[1], p[2], p[3] };
    const v4sf last = firstGroupBackward (first);
    auto group = [&p, &first, tw] (int g) {
        const v8sf* q = g == 0 ? first : p + 4 * g;
        return mergeGroupBackwardValues (q[0], q[1], q[2], q[3], tw + 6 * g);
    };

    // The small end's input: block 0's value j in the low half, block 1's in the high.
    v8sf s[16];
    mergeRadix2BackwardSteps (
        n, group, last, setup.passTable,
        [&s] (int j, v8sf a, v8sf b) {
            s[j] = _mm256_permute2f128_ps (a, b, 0x20);
            s[j + 1] = _mm256_permute2f128_ps (a, b, 0x31);
        },
        [&s] (const v4sf (&firstValues)[2], const v4sf (&middle)[2]) {
            s[0] = complexValue (firstValues[0], firstValues[1]);
            s[15] = complexValue (middle[0], middle[1]);
        });

    auto* x = reinterpret_cast<v4sf*> (output);
    smallEnd16Backward ([&s] (int i) { return s[i]; }, [x] (int i, v8sf value) { store (x + 2 * i, value); },
                        smallEndTwiddles (passParameters (setup, 1).wa, _mm256_setzero_ps()));
}
} // namespace

void smallSplitForward (const FFTSetup& setup, const float* input, float* output)
{
    (setup.size == 64 ? forward64 : forward128) (setup, input, output);
}

void smallSplitBackward (const FFTSetup& setup, const float* input, float* output)
{
    (setup.size == 64 ? backward64 : backward128) (setup, input, output);
}

} // namespace avx2
} // namespace detail
} // namespace realfft

#else
namespace realfft
{
namespace detail
{
namespace avx2
{
// Never selected: this build has no AVX2 set (avx2Kernels() is null).
void smallSplitForward (const FFTSetup&, const float*, float*) {}
void smallSplitBackward (const FFTSetup&, const float*, float*) {}
} // namespace avx2
} // namespace detail
} // namespace realfft
#endif
