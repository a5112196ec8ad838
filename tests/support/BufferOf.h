#pragma once

#include <initializer_list>
#include <vector>

#include <juce_audio_basics/juce_audio_basics.h>

// A buffer holding the given channels (each as long as the first).
inline juce::AudioBuffer<float> bufferOf (std::initializer_list<std::vector<float>> channels)
{
    const auto& first = *channels.begin();
    juce::AudioBuffer<float> buffer ((int) channels.size(), (int) first.size());
    buffer.clear();
    int ch = 0;
    for (const auto& c : channels)
    {
        for (size_t i = 0; i < c.size() && i < first.size(); ++i)
            buffer.setSample (ch, (int) i, c[i]);
        ++ch;
    }
    return buffer;
}

// One channel of a buffer as a vector, for comparing with expected samples.
inline std::vector<float> samplesOf (const juce::AudioBuffer<float>& buffer, int channel = 0)
{
    std::vector<float> samples ((size_t) buffer.getNumSamples());
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        samples[(size_t) i] = buffer.getSample (channel, i);
    return samples;
}
