#pragma once

#include <cstdint>

// Passes over whole responses that a rebuild makes: the mix of the two microphones and the
// sum of its magnitudes. In eco mode they run in every automated block, over the whole
// response, so they follow the vector level of binmath (BinMath.h); every level gives the
// very same samples and sums (of finite samples, as a mix holds: which NaN a sum that meets
// two of them carries is left to the level).
namespace responsemix
{
// h[i] = (0 + g0 a[i]) + g1 b[i] where both responses have sample i, 0 + g0 a[i] or
// 0 + g1 b[i] where one has, then 0 up to length; a NaN or infinite result becomes 0.
// Single-precision products and sums in that order, never fused. countA and countB are at
// most length; h may not overlap a or b.
void mix (float* h, int length, const float* a, int countA, float g0, const float* b, int countB, float g1) noexcept;

constexpr int chainsOfSums = 32;
static_assert (chainsOfSums >= 16 && (chainsOfSums & (chainsOfSums - 1)) == 0, "whole vectors, halved down to one");

// Sums of |h[i]| over the count samples in chainsOfSums chains of single-precision
// additions (chain k takes the samples i = k mod chainsOfSums, in order), read off where the
// samples before ends[j] have been added into prefix[j], and at the end (returned). An end
// below an earlier one (or below 0) reads where that one did; one beyond count reads the
// whole sum. A reading adds the chains up in double in pairs: c[k] + c[k + chainsOfSums / 2],
// then those a quarter apart, and so on down to one apart. One pass, however many readings.
double sumsOfMagnitudes (const float* h, int64_t count, const int64_t* ends, int numEnds, double* prefix) noexcept;

namespace detail
{
// ResponseMixAvx2.cpp, compiled for AVX2; false where it was built without.
bool avx2Compiled() noexcept;
void mixAvx2 (float* h, int length, const float* a, int countA, float g0, const float* b, int countB, float g1) noexcept;
double sumsOfMagnitudesAvx2 (const float* h, int64_t count, const int64_t* ends, int numEnds, double* prefix) noexcept;
} // namespace detail
} // namespace responsemix
