#pragma once

#include "dsp/AlignedBuffer.h"
#include "dsp/RealFFT.h"

// One real transform size with everything it needs: the setup (twiddles and factors) and a
// work area, both owned and freed here. Preparing allocates and computes the twiddles;
// transforming does neither, so an ordinary audio block may transform freely. One plan
// serves one thread at a time (the work area is shared by its calls).
class FFTPlan
{
public:
    FFTPlan() = default;

    // Makes the plan ready for size N (a power of two of at least 32). Keeps what it has
    // when N is the size it already holds. False when N is not a size the transform
    // takes or memory is exhausted; the plan is then empty.
    bool prepare (int N) noexcept;
    void release() noexcept;

    int getSize() const noexcept { return size; }

    // N floats in, N floats out, 16-byte aligned; input and output may be the same block.
    // The spectrum is in the transform's native order (see RealFFT.h). Unnormalised: a
    // backward transform of a forward transform gives N times the input.
    void forward (const float* input, float* output) noexcept;
    void backward (const float* input, float* output) noexcept;

    // The same transforms with the spectrum in the split layout of BinMath (eight real
    // parts, then their eight imaginary parts, in every group of 16 floats), the layout
    // the partitioned convolver multiplies in. backwardSplit may overwrite its input.
    void forwardSplit (const float* input, float* output) noexcept;
    void backwardSplit (float* input, float* output) noexcept;

    // ab += a * b * scale, bin by bin, on native-order spectra of this size.
    void convolveAccumulate (const float* a, const float* b, float* ab, float scale) const noexcept;

private:
    realfft::SetupPtr setup;
    AlignedBuffer work;
    int size = 0;
};
