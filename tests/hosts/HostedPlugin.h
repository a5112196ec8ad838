#pragma once

#include <memory>
#include <utility>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>

// One instance of the built VST3, loaded the way a host loads it, and driven block by
// block like a host drives it.
class HostedPlugin
{
public:
    // Loads the bundle and prepares it for the rate and the announced block size. On
    // failure isLoaded() is false and error() says why.
    HostedPlugin (double sampleRate, int preparedBlockSize);
    ~HostedPlugin();

    bool isLoaded() const noexcept { return instance != nullptr; }
    const juce::String& error() const noexcept { return loadError; }
    juce::AudioPluginInstance& plugin() noexcept { return *instance; }

    // The host's parameter object of that name, or nullptr.
    juce::AudioProcessorParameter* parameter (const juce::String& name);
    // Writes a value through the host's parameter object, as a host's automation does.
    bool setParameter (const juce::String& name, float value);

    // Runs the next blockSize samples of input (from position start) through the plug-in
    // and writes them into output at the same position.
    void processBlock (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output,
                       int start, int blockSize);

private:
    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::String loadError;
    juce::AudioBuffer<float> block;
    juce::MidiBuffer midi;
};

// A run's blocks as (start, length): the block sizes taken in turn and repeated until the
// signal ends; the last block is cut short at the end.
std::vector<std::pair<int, int>> blockPlan (int numSamples, const std::vector<int>& blockSizes);
