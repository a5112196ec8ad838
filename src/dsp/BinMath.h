#pragma once

// Bin-by-bin products of the partitioned convolver, on spectra of the real transform kept in
// a split layout: the native order (RealFFT.h) regrouped so that every group of 16 floats
// holds the real parts of eight bins followed by their eight imaginary parts. That lets an
// 8-wide unit multiply whole vectors without shuffles. Group 0 carries DC in float 0 and
// Nyquist in float 8, both real.
//
// Sizes are counts of floats, a multiple of 16 (every transform size of at least 32 is).
// All spectra are 32-byte aligned (the convolver aligns them to 64).
//
// The vector path is picked once from the processor: AVX2 with FMA where the CPU has
// them, SSE2 otherwise, plain C++ where neither exists. Setting the environment variable
// KORVANES_SIMD to "sse2" or "scalar" before the first call holds it at that level (to
// test the baseline on a machine that has more); setSimdLevel does the same from code.
// The real transform (RealFFT.h) follows the same level, its SSE2 base standing for
// "scalar" too.
namespace binmath
{
enum class SimdLevel
{
    scalar,
    sse2,
    avx2
};

// The best level this processor and build can run.
SimdLevel supportedSimdLevel() noexcept;
// The level in use.
SimdLevel activeSimdLevel() noexcept;
// Uses level, or the best supported one below it. Not to be called while another thread
// runs the operations below.
void setSimdLevel (SimdLevel level) noexcept;
const char* nameOf (SimdLevel level) noexcept;

// Native order to split layout and back, in place; each is the other's inverse (the same
// exchange of floats 4..7 with 8..11 in every group of 16).
void toSplitLayout (float* spectrum, int size) noexcept;
void fromSplitLayout (float* spectrum, int size) noexcept;

// dest[i] += source[i] for i < count, in vectors (the two may not overlap unless they are
// the same). Neither needs any alignment.
void add (float* dest, const float* source, int count) noexcept;

// acc += sum over p < count of x[p] * h[p], bin by bin (complex products; DC and Nyquist
// as real products). The accumulator stays in registers across the count products of a
// group, so many partitions cost one pass over acc.
void multiplyAccumulate (float* acc, const float* const* x, const float* const* h, int count, int size) noexcept;
// acc = sum over p < count of x[p] * h[p]: the same without reading acc first (a sum that
// starts here needs no zeroing). With count 0 acc becomes zero.
void multiplyInto (float* acc, const float* const* x, const float* const* h, int count, int size) noexcept;
} // namespace binmath
