/*
 * Loads the VST3 bundle, prepares it for stereo and feeds it slices of a longer signal. A failed
 * load leaves instance null and a reason in loadError, so callers check isLoaded() before
 * parameter(), setParameter() or processBlock(), which use instance unchecked. The (start, length)
 * pairs from blockPlan() suit processBlock().
 */
#include "HostedPlugin.h"

#include "HostPaths.h"

HostedPlugin::HostedPlugin (double sampleRate, int preparedBlockSize)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    const auto bundle = HostPaths::vst3Bundle().getFullPathName();
    format.findAllTypesForFile (types, bundle);

    if (types.isEmpty())
    {
        loadError = "no plug-in found in " + bundle;
        return;
    }

    instance = format.createInstanceFromDescription (*types[0], sampleRate, preparedBlockSize, loadError);
    if (instance == nullptr)
        return;

    // Stereo in, stereo out: what the processor offers by default and what a host asks for.
    instance->enableAllBuses();
    instance->setPlayConfigDetails (2, 2, sampleRate, preparedBlockSize);
    instance->prepareToPlay (sampleRate, preparedBlockSize);
}

HostedPlugin::~HostedPlugin()
{
    // After a failed load prepareToPlay() was never reached, so there is nothing to release.
    if (instance != nullptr)
        instance->releaseResources();
}

juce::AudioProcessorParameter* HostedPlugin::parameter (const juce::String& name)
{
    for (auto* p : instance->getParameters())
        if (p->getName (1024) == name)
            return p;
    return nullptr;
}

bool HostedPlugin::setParameter (const juce::String& name, float value)
{
    auto* p = parameter (name);
    if (p == nullptr)
        return false;
    p->setValue (value);
    return true;
}

void HostedPlugin::processBlock (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output,
                                 int start, int blockSize)
{
    // A fresh buffer of exactly the block's length, as hosts hand over.
    block.setSize (2, blockSize, false, false, true);
    // A mono input feeds both channels: for ch 1, jmin (1, 0) picks channel 0 again.
    for (int ch = 0; ch < 2; ++ch)
        block.copyFrom (ch, 0, input, juce::jmin (ch, input.getNumChannels() - 1), start, blockSize);

    // The buffer is reused, so events left from the last block must not reach the next.
    midi.clear();
    instance->processBlock (block, midi);

    for (int ch = 0; ch < 2; ++ch)
        output.copyFrom (ch, start, block, ch, 0, blockSize);
}

std::vector<std::pair<int, int>> blockPlan (int numSamples, const std::vector<int>& blockSizes)
{
    std::vector<std::pair<int, int>> plan;
    size_t next = 0;
    for (int pos = 0; pos < numSamples && ! blockSizes.empty();)
    {
        // Raising sizes below 1 to 1 makes pos advance on each pass, so the loop ends. 1000
        // samples with sizes {512, 64} give (0, 512), (512, 64), (576, 424).
        const int length = juce::jmin (juce::jmax (1, blockSizes[next]), numSamples - pos);
        plan.emplace_back (pos, length);
        pos += length;
        next = (next + 1) % blockSizes.size();
    }
    return plan;
}
