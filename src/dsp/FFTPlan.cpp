/*
 * Owns one transform's setup and work area, and serves split-layout calls by a direct small-size
 * transform or, failing that, by the native-order transform and an in-place reordering.
 */
#include "dsp/FFTPlan.h"

#include "dsp/BinMath.h"

bool FFTPlan::prepare (int N) noexcept
{
    // An empty plan has size 0, so without the null test prepare (0) would report success.
    if (N == size && setup != nullptr)
        return true;

    release();
    setup.reset (realfft::fftNewSetup (N));
    if (setup == nullptr || ! work.resize ((size_t) N))
    {
        // The setup may exist while its work area does not; drop both so that size stays 0.
        release();
        return false;
    }
    size = N;
    return true;
}

void FFTPlan::release() noexcept
{
    setup.reset();
    work.release();
    size = 0;
}

void FFTPlan::forward (const float* input, float* output) noexcept
{
    realfft::fftTransform (setup.get(), input, output, work.data(), realfft::FFTDirection::forward);
}

void FFTPlan::backward (const float* input, float* output) noexcept
{
    realfft::fftTransform (setup.get(), input, output, work.data(), realfft::FFTDirection::backward);
}

void FFTPlan::forwardSplit (const float* input, float* output) noexcept
{
    // Size 256 skips this attempt; a false return at 128 or below also falls through.
    if (size <= 128 && realfft::fftTransformSplit (setup.get(), input, output, realfft::FFTDirection::forward))
        return;
    forward (input, output);
    binmath::toSplitLayout (output, size);
}

void FFTPlan::backwardSplit (float* input, float* output) noexcept
{
    if (size <= 128 && realfft::fftTransformSplit (setup.get(), input, output, realfft::FFTDirection::backward))
        return;
    // This reorders the caller's spectrum itself, so its old contents are lost.
    binmath::fromSplitLayout (input, size);
    backward (input, output);
}

void FFTPlan::convolveAccumulate (const float* a, const float* b, float* ab, float scale) const noexcept
{
    realfft::fftConvolveAccumulate (setup.get(), a, b, ab, scale);
}
