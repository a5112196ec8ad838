#pragma once

#include <string>

#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>

// What the engine leaves for a response file it cannot use: one channel of two zeros, so
// that the microphone is silent, and one log line that names the file.

inline std::string failureLog (const juce::String& path)
{
    return "\nIR could not be loaded: " + path.toStdString() + "\n";
}

// For code that cannot use gtest's assertions (a forked child reports by exit code).
inline bool isFailedLoad (const juce::AudioBuffer<float>& r)
{
    return r.getNumChannels() == 1 && r.getNumSamples() == 2 && r.getSample (0, 0) == 0.0f
           && r.getSample (0, 1) == 0.0f;
}

inline void expectFailedLoad (const juce::AudioBuffer<float>& result)
{
    ASSERT_EQ (result.getNumChannels(), 1);
    ASSERT_EQ (result.getNumSamples(), 2);
    EXPECT_EQ (result.getSample (0, 0), 0.0f);
    EXPECT_EQ (result.getSample (0, 1), 0.0f);
}
