#pragma once

#include <cmath>

#include <juce_audio_basics/juce_audio_basics.h>

// The clip guard: a block whose largest magnitude exceeds full scale (1.0) is silenced
// whole. A block holding NaN or infinity counts as clipped too, so it never reaches the
// speakers. Returns true when the block was silenced.
inline bool silenceIfClipped (juce::AudioBuffer<float>& block)
{
    const int numSamples = block.getNumSamples();
    for (int ch = 0; ch < block.getNumChannels(); ++ch)
    {
        const float* samples = block.getReadPointer (ch);
        for (int i = 0; i < numSamples; ++i)
        {
            if (! (std::abs (samples[i]) <= 1.0f))
            {
                block.clear();
                return true;
            }
        }
    }
    return false;
}
