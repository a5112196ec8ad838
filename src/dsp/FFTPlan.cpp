#include "dsp/FFTPlan.h"

bool FFTPlan::prepare (int N) noexcept
{
    if (N == size && setup != nullptr)
        return true;

    release();
    setup.reset (fftNewSetup (N));
    if (setup == nullptr || ! work.resize ((size_t) N))
    {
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
    fftTransform (setup.get(), input, output, work.data(), FFTDirection::forward);
}

void FFTPlan::backward (const float* input, float* output) noexcept
{
    fftTransform (setup.get(), input, output, work.data(), FFTDirection::backward);
}
