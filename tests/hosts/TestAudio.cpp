/*
 * Makes a repeatable stereo signal, carries buffers through WAV files and reduces them to single
 * numbers for checks. The signal depends only on rate and length, so separate runs can get
 * identical input. Files use 32 bits, which JUCE's WAV writer stores as floating point, so samples
 * are not rounded on the way.
 */
#include "TestAudio.h"

#include <cmath>
#include <limits>
#include <memory>

namespace TestAudio
{
juce::AudioBuffer<float> makeSignal (double sampleRate, int numSamples)
{
    juce::AudioBuffer<float> audio (2, numSamples);
    audio.clear();

    // Unsigned, because the generator step below relies on overflow wrapping around.
    uint32_t noise = 0x1234567u;
    const double twoPi = juce::MathConstants<double>::twoPi;

    for (int i = 0; i < numSamples; ++i)
    {
        const double t = (double) i / sampleRate;
        noise = noise * 1664525u + 1013904223u;
        // The upper 24 bits become a value from -1 to just under 1: 0 gives -1, and 1 << 23 gives
        // 0.
        const float white = (float) ((double) (noise >> 8) / (double) (1u << 24) * 2.0 - 1.0);
        // Noise sounds in the middle third of each 12288 samples, first from 4096 to 8191.
        const bool burst = (i / 4096) % 3 == 1;

        audio.setSample (0, i, (float) (0.03 * std::sin (twoPi * 220.0 * t)) + (burst ? 0.02f * white : 0.0f));
        audio.setSample (1, i, (float) (0.02 * std::sin (twoPi * 331.0 * t + 0.5)) - (burst ? 0.015f * white : 0.0f));

        if (i % 5000 == 777)
            audio.setSample (i % 2, i, 0.1f);
    }
    return audio;
}

bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate)
{
    // JUCE's file stream appends to an existing file, so old content has to go first.
    file.deleteFile();
    auto stream = file.createOutputStream();
    if (stream == nullptr)
        return false;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), sampleRate, (unsigned int) audio.getNumChannels(), 32, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release(); // the writer owns it now

    return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

bool readWav (const juce::File& file, juce::AudioBuffer<float>& audio, double& sampleRate)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    // The length is 64-bit while buffers count in int, so longer files are refused before the cast
    // below.
    if (reader == nullptr || reader->lengthInSamples > std::numeric_limits<int>::max())
        return false;

    audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    sampleRate = reader->sampleRate;
    return reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
}

// Compares only the extent of a: extra samples or channels in b are ignored, while a smaller b
// gives infinity, so cut-off audio cannot pass as equal.
float maxDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (b.getNumChannels() < a.getNumChannels() || b.getNumSamples() < a.getNumSamples())
        return std::numeric_limits<float>::infinity();

    float worst = 0.0f;
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
        {
            const float d = std::abs (a.getSample (ch, i) - b.getSample (ch, i));
            // Comparisons with NaN are false, so a plain d > worst would skip it. Two equal
            // infinities also subtract to NaN and count as infinity.
            if (! (d <= worst)) // NaN counts as the worst difference
                worst = std::isnan (d) ? std::numeric_limits<float>::infinity() : d;
        }
    return worst;
}

float peak (const juce::AudioBuffer<float>& audio)
{
    float p = 0.0f;
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        p = juce::jmax (p, audio.getMagnitude (ch, 0, audio.getNumSamples()));
    return p;
}
} // namespace TestAudio
