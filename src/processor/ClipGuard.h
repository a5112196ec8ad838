#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include "dsp/SampleScan.h"

// The clip guard: a block whose largest magnitude exceeds full scale (1.0) is silenced
// whole. A block holding NaN or infinity counts as clipped too, so it never reaches the
// speakers. Returns true when the block was silenced.
inline bool silenceIfClipped (juce::AudioBuffer<float>& block)
{
    const int numSamples = block.getNumSamples();
    for (int ch = 0; ch < block.getNumChannels(); ++ch)
    {
        if (anyMagnitudeAbove (block.getReadPointer (ch), numSamples, 1.0f))
        {
            block.clear();
            return true;
        }
    }
    return false;
}
