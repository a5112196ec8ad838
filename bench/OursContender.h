#pragma once

#include "Contender.h"
#include "engine/IREngine.h"

// Our engine through IREngine's public interface, built the way a rebuild builds it
// without files: reserveConvolution for the microphone's response and the block length,
// mixMicIRs (microphone 1 alone, balance fully to it), fitIRsumLength for the block
// length (eco on or off), prepareConvolution of the combined response.
class OursContender : public Contender
{
public:
    OursContender (const juce::AudioBuffer<float>& micResponse, int blockLength, bool eco);

    void process (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output) override;

    // The combined response the engine convolves (IRsum, gain included), cut after its last
    // non-zero sample: what every peer is given.
    juce::AudioBuffer<float> trimmedResponse() const;
    // IRsum's length, zero tail included.
    int combinedLength() const { return engine.getIRsum().getNumSamples(); }

private:
    IREngine engine;
};
