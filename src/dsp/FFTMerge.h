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

} // namespace detail
} // namespace realfft
