#pragma once

#include "dsp/FFTVector.h"

// The radix-4 step that joins the four lane spectra X_0 .. X_3 left by the radix passes
// (FFTRadixPasses.h) into the native spectrum, and its inverse; n = N / 4. Bins are taken
// four at a time, k = 4g .. 4g + 3 (g = 0 .. n/8 - 1), and each such group fills four
// pairs of the native spectrum, pair 4g + c holding, lane by lane:
//   c = 0: bin k          c = 1: bin n + k
//   c = 2: bin 2n - k     c = 3: bin n - k
// Lane 0 of group 0 (k = 0) would repeat bins n and 2n; instead its four pairs hold
// (DC, Nyquist), bin n, bin n/2 and bin 3n/2.
//
// tw: the setup's merge table as vectors. Input and output are never the same memory.

namespace realfft
{
namespace detail
{

void mergeForward (int n, const v4sf* __restrict v, v4sf* __restrict out, const v4sf* tw);
void mergeBackward (int n, const v4sf* __restrict in, v4sf* __restrict v, const v4sf* tw);

// The pieces outside the general groups, which the AVX2 merge shares. Forward, after the
// groups: lane 0 of group 0 (Nyquist and the middle bins n/2 and 3n/2 of the native
// order, from the last value of the lane spectra). Backward: group 0 of the native
// spectrum as the k = 0 bins that the general step takes; and the last value of the lane
// spectra from the middle bins.
// last: the last value of the lane spectra (bin n/2, real).
void mergeForwardLaneZero (const v4sf& last, v4sf* out);
void mergeBackwardFirstGroup (const v4sf* in, v4sf (&group)[8]);
void mergeBackwardLast (const v4sf* in, v4sf& last);

// The same merge built for AVX2 + FMA (FFTMergeAvx2.cpp); only to be called where the
// processor has them (FFTKernels.h).
namespace avx2
{
void mergeForward (int n, const v4sf* __restrict v, v4sf* __restrict out, const v4sf* tw);
void mergeBackward (int n, const v4sf* __restrict in, v4sf* __restrict v, const v4sf* tw);

// The large-end radix-2 or radix-4 pass fused into the merge (FFTKernels.h).
void radix2MergeForward (int n, const v4sf* __restrict cc, v4sf* __restrict out, const float* wa, const v4sf* tw);
void mergeRadix2Backward (int n, const v4sf* __restrict in, v4sf* __restrict ch, const float* wa, const v4sf* tw);
void radix4MergeForward (int n, const v4sf* __restrict cc, v4sf* __restrict out, const float* wa, const v4sf* tw);
void mergeRadix4Backward (int n, const v4sf* __restrict in, v4sf* __restrict ch, const float* wa, const v4sf* tw);
} // namespace avx2

} // namespace detail
} // namespace realfft
