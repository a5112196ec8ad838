#pragma once

#include <vector>

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

namespace fixture
{
// Writes channels (each the same length) as a WAV file; bitsPerSample 32 writes floats.
bool writeWav (const juce::File& file, const std::vector<std::vector<float>>& channels, double sampleRate,
               int bitsPerSample = 32);

// Reads a whole WAV file; an empty buffer when it cannot be read.
juce::AudioBuffer<float> readWav (const juce::File& file, double* sampleRate = nullptr);

// The 18 response file names of one rate folder.
juce::StringArray libraryFileNames();

// A small library under root/IRs_Korvanes/<rate>/: every file is a short decaying
// response whose shape depends on the file's index and the rate folder, so that a wrong
// file or a wrong folder shows in the result.
void writeLibrary (const juce::File& root, int length = 64);

// The response the fixture library holds for one file (before normalisation).
std::vector<float> libraryResponse (int fileIndex, int rateIndex, int length);
} // namespace fixture
