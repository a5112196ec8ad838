#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// Single-precision real FFT of size N (a multiple of 32; this system uses powers of two
// from 32 upward). Four interleaved sub-sequences are transformed at once in 4-wide
// vectors by FFTPACK-style radix passes and joined by one radix-4 step. Spectra stay in
// the transform's own (native) order; only fftConvolveAccumulate reads them.
//
// Where the processor has AVX2 and FMA, powers of two run the same transform with two
// 4-wide vectors per 8-wide register and some passes fused (FFTKernels.h); the level
// follows binmath's (BinMath.h: KORVANES_SIMD, setSimdLevel). Every layout is the same at
// every level, so a spectrum made at one can be read at another.
//
// Native spectrum layout: N/8 pairs of 4-float vectors, the first of each pair holding
// four real parts, the second the four matching imaginary parts. Lane 0 of the first
// pair holds DC (real slot) and Nyquist (imaginary slot).
//
// Transforms are unnormalised: backward of forward gives N times the input.
//
// Alignment: every buffer handed to a transform (input, output, work area, spectra) must
// be 16-byte aligned; the system allocates them 64-byte aligned with fftAlignedMalloc.
//
// Aliasing: input and output are either the same buffer (in place) or do not overlap at
// all; a work area overlaps neither.
//
// Threads: a setup is only read once made, so one setup may serve any number of threads
// at once, as long as each brings its own work area (or uses the overload without one).
// Making a setup allocates and destroying it frees; the transform with a work area and
// fftConvolveAccumulate never allocate, lock or call the system.

namespace realfft
{

enum class FFTDirection
{
    forward,
    backward
};

struct FFTSchedule; // the steps of a transform at one SIMD level (RealFFT.cpp)

struct FFTSetup
{
    int32_t size = 0;            // N
    int32_t numVectorPairs = 0;  // N / 8
    int32_t factors[15] = {};    // n = N/4, factor count, factors in pass order
    float* tables = nullptr;     // owned, aligned, N floats
    float* mergeTable = nullptr; // tables[0 .. 3N/4)
    float* passTable = nullptr;  // tables[3N/4 .. N)
    FFTSchedule* schedules = nullptr; // owned: the base level's, then the AVX2 level's
};

// A setup for size N, or nullptr when N is not a supported size (not a positive multiple
// of 32, or N/4 not a product of the radices 2, 3, 4 and 5 in at most 13 factors, which
// caps powers of two at 2^28) or memory is exhausted.
FFTSetup* fftNewSetup (int N);
void fftDestroySetup (FFTSetup* setup);

// Owns a setup from fftNewSetup (FFTPlan holds one together with its work area).
struct SetupDeleter
{
    void operator() (FFTSetup* setup) const noexcept { fftDestroySetup (setup); }
};
using SetupPtr = std::unique_ptr<FFTSetup, SetupDeleter>;

// Transforms N floats from input to output. The input is never written unless it is the
// output. A null setup or buffer makes the call do nothing. The work area of N floats is
// taken from the stack for N up to 4096 and from the heap above that (so not for the audio
// thread); if the heap is exhausted the output is zero-filled.
void fftTransform (const FFTSetup* setup, const float* input, float* output, FFTDirection direction);

// The same with a caller-provided work area of N aligned floats, for callers that keep
// one between calls (the audio thread). A null work area falls back to the call above.
void fftTransform (const FFTSetup* setup, const float* input, float* output, float* work, FFTDirection direction);

// Where this setup and SIMD level have a transform that reads or writes BinMath's split
// layout itself (N = 64 and 128 with AVX2), transforms input to output with the spectrum in that
// layout and returns true; otherwise does nothing and returns false, and the caller
// transforms and regroups. Input and output may be the same buffer. Never allocates.
bool fftTransformSplit (const FFTSetup* setup, const float* input, float* output, FFTDirection direction);

// ab += a * b * scale, bin by bin, all three spectra in native order.
void fftConvolveAccumulate (const FFTSetup* setup, const float* a, const float* b, float* ab, float scale);

// 64-byte aligned allocation; nullptr when memory is exhausted. fftAlignedFree ignores
// nullptr.
void* fftAlignedMalloc (size_t bytes);
void fftAlignedFree (void* block);

} // namespace realfft
