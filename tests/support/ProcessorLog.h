#pragma once

#include <string>

#include <juce_audio_processors/juce_audio_processors.h>

#include "support/CaptureStdout.h"

// The processor reports its loads and rebuilds on std::cout: tests read that log to tell
// what a block did.
namespace processorlog
{
// Runs the block through the processor and returns what it logged meanwhile.
inline std::string ofBlock (juce::AudioProcessor& processor, juce::AudioBuffer<float>& block)
{
    CaptureStdout capture;
    juce::MidiBuffer midi;
    processor.processBlock (block, midi);
    return capture.text();
}

// How often what stands in log.
inline int count (const std::string& log, const std::string& what)
{
    int n = 0;
    for (size_t at = log.find (what); at != std::string::npos; at = log.find (what, at + 1))
        ++n;
    return n;
}
} // namespace processorlog
