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
