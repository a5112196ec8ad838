#include "OursContender.h"

#include "CabinetResponse.h"

OursContender::OursContender (const juce::AudioBuffer<float>& micResponse, int blockLength, bool eco)
{
    // Reserved as a host's preparation reserves it: for the longest response the library
    // holds, which the eco-shortened response then plays within.
    engine.reserveConvolution (blockLength, micResponse.getNumSamples());
    engine.mixMicIRs ({ micResponse, juce::AudioBuffer<float>() }, 1.0f, 0.0f, 0.0f, 0.0f, -1.0f);
    engine.fitIRsumLength (blockLength, eco ? 1.0f : 0.0f);
    engine.prepareConvolution (engine.getIRsum());
}

void OursContender::process (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output)
{
    engine.process (input, input.getNumChannels(), output);
}

juce::AudioBuffer<float> OursContender::trimmedResponse() const
{
    const auto& sum = engine.getIRsum();
    // An all-zero response still gives one zero sample, as the length is at least 1.
    juce::AudioBuffer<float> trimmed (1, juce::jmax (1, responseReach (sum)));
    trimmed.clear();
    trimmed.copyFrom (0, 0, sum, 0, 0, juce::jmin (trimmed.getNumSamples(), sum.getNumSamples()));
    return trimmed;
}
