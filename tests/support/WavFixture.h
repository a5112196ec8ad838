#pragma once

#include <vector>

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

namespace fixture
{
// Writes the buffer's channels as a WAV file; bitsPerSample 32 writes floats.
bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate,
               int bitsPerSample = 32);

// The same for channels given as vectors (each the same length).
bool writeWav (const juce::File& file, const std::vector<std::vector<float>>& channels, double sampleRate,
               int bitsPerSample = 32);

// The bytes writeWav would put in a file, for tests that patch a header or write the file
// themselves; the engine's reader takes any rate, hence the default. Empty, and a test
// failure, when JUCE makes no writer for the format.
juce::MemoryBlock wavBytes (const juce::AudioBuffer<float>& buffer, double sampleRate = 48000.0,
                            int bitsPerSample = 32);

// Reads a whole WAV file; an empty buffer when it cannot be read. The rate and the sample
// size the file declares go where asked.
juce::AudioBuffer<float> readWav (const juce::File& file, double* sampleRate = nullptr, int* bitsPerSample = nullptr);

// The 18 response file names of one rate folder.
juce::StringArray libraryFileNames();

// A small library under root/IRs_Korvanes/<rate>/: every file is a short decaying
// response whose shape depends on the file's index and the rate folder, so that a wrong
// file or a wrong folder shows in the result.
void writeLibrary (const juce::File& root, int length = 64);

// The response the fixture library holds for one file (before normalisation).
std::vector<float> libraryResponse (int fileIndex, int rateIndex, int length);
} // namespace fixture
