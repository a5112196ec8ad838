#pragma once

#include <juce_dsp/juce_dsp.h>

#include "Contender.h"

// juce::dsp::Convolution in its default form: zero latency, uniform partitions of the
// block length, the response given as it is (no trimming, no normalisation, mono response
// applied to both channels). JUCE installs a new response from a background thread and
// cross-fades to it; the constructor waits until it is in place and the fade is over,
// then clears the state.
class JucePeer : public Contender
{
public:
    JucePeer (const juce::AudioBuffer<float>& response, double sampleRate, int blockLength);

    void process (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output) override;
    std::string problem() const override { return failure; }

private:
    juce::dsp::Convolution convolution;
    std::string failure;
};
