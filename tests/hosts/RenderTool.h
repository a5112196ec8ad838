#pragma once

#include <utility>
#include <vector>

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

// korvanes-render run as a separate program: the reference the hosted plug-in must match.
namespace RenderTool
{
using Settings = std::vector<std::pair<juce::String, float>>;

// A change while the file plays (--at SAMPLE:NAME=VALUE).
struct TimedChange
{
    juce::int64 sample;
    juce::String name;
    float value;
};
using TimedChanges = std::vector<TimedChange>;

// Renders input (at sampleRate) with the given block size, cabinet library folder,
// parameter settings (--set) and timed changes (--at). Returns an empty string and fills
// output, or says what failed.
juce::String render (const juce::AudioBuffer<float>& input, double sampleRate, int blockSize,
                     const juce::File& irRoot, const Settings& settings, juce::AudioBuffer<float>& output,
                     const TimedChanges& changes = {});
} // namespace RenderTool
