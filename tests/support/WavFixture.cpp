/*
 * Turns sample buffers into WAV data on disk or in memory, reads such files back, and builds a
 * synthetic response library. The file and memory paths differ only in the stream they hand to the
 * shared writer. The library joins the name list to the response formula by position: a name's
 * index in the list is the file index its samples are computed from, so reordering the names
 * changes which response each file holds.
 */
#include "support/WavFixture.h"

#include <cmath>
#include <memory>
#include <utility>

#include <gtest/gtest.h>

#include <juce_audio_formats/juce_audio_formats.h>

namespace fixture
{
namespace
{
// One writer for files and memory alike, so that wavBytes gives what writeWav writes. The
// writer takes the stream over once it exists.
bool writeTo (std::unique_ptr<juce::OutputStream> stream, const juce::AudioBuffer<float>& buffer, double sampleRate,
              int bitsPerSample)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), sampleRate, (unsigned int) buffer.getNumChannels(), bitsPerSample, {}, 0));
    if (writer == nullptr)
        return false;
    // Released only now, because a failed createWriterFor leaves the stream with the caller. From
    // here the writer deletes it, and both are gone when this function returns, so the header is
    // complete before a caller looks at the result.
    stream.release();
    return writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
}
} // namespace

bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate, int bitsPerSample)
{
    // A JUCE output stream on an existing file starts at its end, so without this the new WAV
    // would land behind the old bytes.
    file.deleteFile();
    file.getParentDirectory().createDirectory();
    auto stream = file.createOutputStream();
    return stream != nullptr && writeTo (std::move (stream), buffer, sampleRate, bitsPerSample);
}

bool writeWav (const juce::File& file, const std::vector<std::vector<float>>& channels, double sampleRate,
               int bitsPerSample)
{
    const int length = channels.empty() ? 0 : (int) channels[0].size();
    juce::AudioBuffer<float> buffer ((int) channels.size(), length);
    for (size_t ch = 0; ch < channels.size(); ++ch)
        for (int i = 0; i < length; ++i)
            buffer.setSample ((int) ch, i, channels[ch][(size_t) i]);
    return writeWav (file, buffer, sampleRate, bitsPerSample);
}

juce::MemoryBlock wavBytes (const juce::AudioBuffer<float>& buffer, double sampleRate, int bitsPerSample)
{
    juce::MemoryBlock block;
    if (! writeTo (std::make_unique<juce::MemoryOutputStream> (block, false), buffer, sampleRate, bitsPerSample))
    {
        ADD_FAILURE() << "no WAV of " << bitsPerSample << " bits at " << sampleRate << " Hz";
        block.reset();
    }
    return block;
}

juce::AudioBuffer<float> readWav (const juce::File& file, double* sampleRate, int* bitsPerSample)
{
    juce::WavAudioFormat wav;
    // The true makes JUCE delete the released stream even when it finds no readable WAV in it.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
    if (sampleRate != nullptr)
        *sampleRate = reader->sampleRate;
    if (bitsPerSample != nullptr)
        *bitsPerSample = (int) reader->bitsPerSample;
    return buffer;
}

juce::StringArray libraryFileNames()
{
    juce::StringArray names;
    const char* const words[] = { "FRED45", "EDGE", "BBAE", "BETWEEN", "CENTRE", "CENTRE45" };
    // Three names per word, so index = 3 * w + variant: 7 is "Korvane JJ BBAE-half.wav".
    for (int w = 0; w < 6; ++w)
    {
        const juce::String word (words[w]);
        names.add ("Korvane JJ " + word + " 0.wav");
        names.add ("Korvane JJ " + word + (word == "BBAE" ? "-half.wav" : "-HALF.wav"));
        names.add ("Korvane JJ " + word + "-1.wav");
    }
    return names;
}

std::vector<float> libraryResponse (int fileIndex, int rateIndex, int length)
{
    std::vector<float> h ((size_t) length);
    // Stays below 1 up to index 17 (0.97), so all 18 responses die away.
    const double decay = 0.80 + 0.01 * fileIndex;
    // Five file steps equal one rate step (5 * 0.02 = 0.1), so files 5 at rate 0 and 0 at rate 1
    // share a frequency; decay and phase still tell them apart.
    const double frequency = 0.05 + 0.02 * fileIndex + 0.1 * rateIndex;
    for (int i = 0; i < length; ++i)
        h[(size_t) i] = (float) (std::pow (decay, i) * std::cos (frequency * i + 0.3 * rateIndex));
    return h;
}

void writeLibrary (const juce::File& root, int length)
{
    const char* const rates[] = { "44100", "48000", "96000" };
    const auto names = libraryFileNames();
    // r is also the rateIndex to pass to libraryResponse for the expected samples: 1 means the
    // 48000 folder.
    for (int r = 0; r < 3; ++r)
        for (int f = 0; f < names.size(); ++f)
            writeWav (root.getChildFile ("IRs_Korvanes").getChildFile (rates[r]).getChildFile (names[f]),
                      { libraryResponse (f, r, length) }, std::atof (rates[r]));
}
} // namespace fixture
