#pragma once

#include <string>

#include <juce_audio_basics/juce_audio_basics.h>

// One convolver under test in bench/convolution_bench.cpp: stereo in, stereo out, one block
// of a fixed length at a time, every channel convolved with the same mono response.
class Contender
{
public:
    virtual ~Contender() = default;

    // Convolves the input's two channels into output, which the caller has sized to two
    // channels of the block length. The input stays as it is.
    virtual void process (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output) = 0;

    // Why the contender cannot run (a library or plug-in missing, a load that failed);
    // empty when it is ready.
    virtual std::string problem() const { return {}; }

    // The latency the contender itself reports, in samples (-1: it reports none).
    virtual int reportedLatency() const { return 0; }
};
