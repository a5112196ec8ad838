#pragma once

#include <cstdint>

// Passes over whole responses that a rebuild makes: the mix of the two microphones and the
// sum of its magnitudes. In eco mode they run in every automated block, over the whole
// response, so they follow the vector level of binmath (BinMath.h); every level gives the
// very same samples and sums.
namespace responsemix
{
// h[i] = (0 + g0 a[i]) + g1 b[i] where both responses have sample i, 0 + g0 a[i] or
// 0 + g1 b[i] where one has, then 0 up to length; a NaN or infinite result becomes 0.
// Single-precision products and sums in that order, never fused. countA and countB are at
// most length; h may not overlap a or b.
void mix (float* h, int length, const float* a, int countA, float g0, const float* b, int countB, float g1) noexcept;

// The sum of |h[i]| over count samples in sixteen chains of single-precision additions
// (chain k takes the samples i = k mod 16, in order), the chains then added up in double
// in pairs: c[k] + c[k + 8], then those four apart, two apart, one apart.
double sumOfMagnitudes (const float* h, int64_t count) noexcept;

namespace detail
{
// ResponseMixAvx2.cpp, compiled for AVX2; false where it was built without.
bool avx2Compiled() noexcept;
void mixAvx2 (float* h, int length, const float* a, int countA, float g0, const float* b, int countB, float g1) noexcept;
// Adds |h| of groups whole groups of sixteen samples into chains[0..15].
void sumChainsAvx2 (const float* h, int64_t groups, float* chains) noexcept;
} // namespace detail
} // namespace responsemix
