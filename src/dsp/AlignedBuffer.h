#pragma once

#include <cstddef>
#include <memory>
#include <utility>

#include "dsp/RealFFT.h"

// An owned block of floats, 64-byte aligned so that every vector path of the transform and
// the bin-by-bin products applies. Growing it allocates; shrinking it or re-zeroing it
// never does, so the audio thread can call resize() with a size it has seen before.
class AlignedBuffer
{
public:
    AlignedBuffer() = default;

    // A moved-from buffer holds nothing, so a later resize allocates again.
    AlignedBuffer (AlignedBuffer&& other) noexcept
        : block (std::move (other.block)), capacity (other.capacity), length (other.length)
    {
        other.capacity = other.length = 0;
    }

    AlignedBuffer& operator= (AlignedBuffer&& other) noexcept
    {
        if (this != &other)
        {
            block = std::move (other.block);
            capacity = other.capacity;
            length = other.length;
            other.capacity = other.length = 0;
        }
        return *this;
    }

    // Makes room for count floats, all zero. Keeps the block when it is large enough.
    // Returns false (and holds nothing) when memory is exhausted.
    bool resize (size_t count) noexcept
    {
        if (count > capacity)
        {
            block.reset (static_cast<float*> (realfft::fftAlignedMalloc (count * sizeof (float))));
            capacity = block != nullptr ? count : 0;
            if (block == nullptr)
            {
                length = 0;
                return false;
            }
        }
        length = count;
        clear();
        return true;
    }

    void clear() noexcept
    {
        for (size_t i = 0; i < length; ++i)
            block.get()[i] = 0.0f;
    }

    void release() noexcept
    {
        block.reset();
        capacity = length = 0;
    }

    float* data() noexcept { return block.get(); }
    const float* data() const noexcept { return block.get(); }
    size_t size() const noexcept { return length; }

private:
    struct Free
    {
        void operator() (float* p) const noexcept { realfft::fftAlignedFree (p); }
    };

    std::unique_ptr<float, Free> block;
    size_t capacity = 0;
    size_t length = 0;
};
