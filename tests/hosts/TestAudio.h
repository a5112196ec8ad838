#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

// The host tests' audio: a stereo test signal and WAV files in the formats the renderer
// reads and writes.
namespace TestAudio
{
// A deterministic stereo signal: a tone, a noise burst and a few clicks, different on the
// two channels, quiet enough that no block reaches the clip guard.
juce::AudioBuffer<float> makeSignal (double sampleRate, int numSamples);

// Writes 32-bit float WAV.
bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate);
// Reads a whole WAV file; false if it cannot be read.
bool readWav (const juce::File& file, juce::AudioBuffer<float>& audio, double& sampleRate);

// Largest difference between two buffers over the first channels/samples of a, or
// infinity when b is smaller.
float maxDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b);
float peak (const juce::AudioBuffer<float>& audio);
} // namespace TestAudio
