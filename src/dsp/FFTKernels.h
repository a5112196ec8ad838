#pragma once

#include "dsp/FFTVector.h"
#include "dsp/RealFFT.h"

// The steps of a transform, which RealFFT.cpp drives, as one set per instruction set: the
// base set (FFTRadixPasses.h, FFTMerge.h) runs on any x86-64; the AVX2 + FMA set only
// where the processor has both. The two read and write exactly the same layouts in every
// buffer, so a transform may take either and its spectrum is the same (within float
// rounding) and interchangeable. Which one runs follows binmath's SIMD level
// (BinMath.h), one level for the whole process.

namespace realfft
{
namespace detail
{

struct FFTKernels
{
    // The fused radix-4 pair at the small end (radix4x4Forward in FFTRadixPasses.h).
    void (*smallEndForward) (int l1, const v4sf* cc, v4sf* ch, const float* wa);
    void (*smallEndBackward) (int l1, const v4sf* cc, v4sf* ch, const float* wa);
    // The three radix-4 passes at the small end fused (l1 of the ido = 16 pass, the
    // twiddles of the ido = 4 and ido = 16 passes), for n >= 128; null in a set without.
    void (*smallEnd64Forward) (int l1, const v4sf* cc, v4sf* ch, const float* wa4, const float* wa16);
    void (*smallEnd64Backward) (int l1, const v4sf* cc, v4sf* ch, const float* wa4, const float* wa16);
    // One radix pass of the setup (runPass in FFTRadixPasses.h).
    void (*pass) (const FFTSetup& setup, int index, bool isForward, const v4sf* src, v4sf* dst);
    // The merge (FFTMerge.h).
    void (*mergeForward) (int n, const v4sf* v, v4sf* out, const v4sf* tw);
    void (*mergeBackward) (int n, const v4sf* in, v4sf* v, const v4sf* tw);
    // The large-end pass (l1 = 1; wa: its twiddles) and the merge in one sweep: radix 2
    // (ido = n / 2) for n >= 32, radix 4 (ido = n / 4) for n >= 64; null in a set without.
    void (*radix2MergeForward) (int n, const v4sf* cc, v4sf* out, const float* wa, const v4sf* tw);
    void (*mergeRadix2Backward) (int n, const v4sf* in, v4sf* ch, const float* wa, const v4sf* tw);
    void (*radix4MergeForward) (int n, const v4sf* cc, v4sf* out, const float* wa, const v4sf* tw);
    void (*mergeRadix4Backward) (int n, const v4sf* in, v4sf* ch, const float* wa, const v4sf* tw);
    // The whole transform of N = 64 or 128 (the small end and the merge without a store
    // between them), its spectrum in BinMath's split layout; null in a set without. Input
    // and output may be the same buffer; backward leaves its input as it was.
    void (*smallSplitForward) (const FFTSetup& setup, const float* input, float* output);
    void (*smallSplitBackward) (const FFTSetup& setup, const float* input, float* output);
};

const FFTKernels& baseKernels() noexcept;

namespace avx2
{
void smallSplitForward (const FFTSetup& setup, const float* input, float* output);
void smallSplitBackward (const FFTSetup& setup, const float* input, float* output);
} // namespace avx2

// The AVX2 + FMA set; null when this build has none (not x86-64, or another compiler).
// It takes the powers of two only: a setup with the radices 3 or 5 runs the base set.
const FFTKernels* avx2Kernels() noexcept;

} // namespace detail
} // namespace realfft
