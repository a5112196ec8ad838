// WAV helpers of the system test.
//
//   wav_tool signal OUT.wav RATE SECONDS
//       writes a deterministic 2-channel test signal (decaying tone bursts over low noise,
//       the channels different) of low level, as 32-bit float
//   wav_tool compare REFERENCE.wav RECORDED.wav TOLERANCE [MAX_LAG]
//       finds the delay of RECORDED against REFERENCE by cross-correlation, then checks
//       that every aligned sample differs by less than TOLERANCE times the reference's
//       peak; prints what it found and exits 0 only when it matches
//   wav_tool peak IN.wav
//       prints the largest magnitude in the file
//   wav_tool hash-noise OUT.wav RATE SAMPLES
//       writes the signal that tests/system/ardour_test_signal.lua plays in Ardour, sample
//       for sample: noise from a hash of the sample's index (so a host can make it at any
//       position), silent every fourth stretch of 6000 samples, the channels different
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <juce_audio_formats/juce_audio_formats.h>

namespace
{
// Makes test signals and judges recordings, with main choosing one of three modes by the first
// argument and the argument count. The compare and peak modes load whole files through the same
// reader and share one peak measure, while the signal mode only writes. Exit code 2 stands for
// unusable arguments or input, and 1 for a failed write or a mismatch, so a calling script can
// tell a bad recording from a bad call.
juce::File argumentFile (const char* path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

// Resizes the buffer to the file's channels and length. If no reader can be made, buffer and rate
// stay untouched.
bool readWav (const juce::File& file, juce::AudioBuffer<float>& buffer, double& rate)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));

    if (reader == nullptr)
        return false;

    buffer.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    rate = reader->sampleRate;
    return reader->read (&buffer, 0, (int) reader->lengthInSamples, 0, true, true);
}

int makeSignal (const juce::File& file, double rate, double seconds)
{
    const auto length = (int) (rate * seconds);
    juce::AudioBuffer<float> signal (2, length);
    // The fixed seed makes each run produce the same noise. Both channels draw in turn from this
    // one generator, so their noise differs.
    uint32_t noise = 12345u;

    for (int i = 0; i < length; ++i)
    {
        const auto t = i / rate;
        // Time since the last quarter-second boundary. At t = 0.6 it is 0.1, so the envelope is
        // exp (-1.8), about 0.17.
        const auto burst = std::fmod (t, 0.25);
        const auto envelope = std::exp (-burst * 18.0);

        for (int ch = 0; ch < 2; ++ch)
        {
            noise = noise * 1664525u + 1013904223u;
            // The multiplication above wraps at 32 bits. The upper 24 bits are scaled to 0 up to
            // just under 1, then to -1 up to just under 1.
            const auto white = ((double) (noise >> 8) / (double) (1u << 24)) * 2.0 - 1.0;
            // The pitch rises with each burst: at t = 0.6 the factor is 1 + 2 = 3, giving 660 and
            // 990 Hz. Neighbouring bursts therefore differ, which helps the lag search tell them
            // apart.
            const auto tone = std::sin (2.0 * juce::MathConstants<double>::pi * (ch == 0 ? 220.0 : 330.0) * t
                                        * (1.0 + std::floor (t / 0.25)));
            // The magnitude stays within 0.02 + 0.004 = 0.024.
            signal.setSample (ch, i, (float) (0.02 * envelope * tone + 0.004 * white));
        }
    }

    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (file.createOutputStream().release(),
                                                                         rate, 2, 32, {}, 0));
    return writer != nullptr && writer->writeFromAudioSampleBuffer (signal, 0, length) ? 0 : 1;
}

// The same integer steps as the Lua script; every value is a multiple of 2^-18, so both
// store exactly the same float.
float hashNoise (int64_t t)
{
    if ((t / 6000) % 4 == 3)
        return 0.0f;
    uint32_t h = (uint32_t) ((uint64_t) t * 2654435761u);
    h ^= h >> 16;
    h *= 2246822519u;
    h ^= h >> 13;
    return (float) (((double) (h & 0xFFFFu) / 65536.0 - 0.5) * 0.25);
}

int makeHashNoise (const juce::File& file, double rate, int length)
{
    juce::AudioBuffer<float> signal (2, std::max (0, length));
    for (int i = 0; i < signal.getNumSamples(); ++i)
    {
        signal.setSample (0, i, hashNoise (i));
        signal.setSample (1, i, hashNoise (i + 7919));
    }
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (file.createOutputStream().release(),
                                                                         rate, 2, 32, {}, 0));
    return writer != nullptr && writer->writeFromAudioSampleBuffer (signal, 0, signal.getNumSamples()) ? 0 : 1;
}

float peakOf (const juce::AudioBuffer<float>& buffer)
{
    float peak = 0.0f;

    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        peak = std::max (peak, buffer.getMagnitude (ch, 0, buffer.getNumSamples()));

    return peak;
}

int compare (const juce::File& referenceFile, const juce::File& recordedFile, double tolerance, int maxLag)
{
    juce::AudioBuffer<float> reference, recorded;
    double referenceRate = 0, recordedRate = 0;

    if (! readWav (referenceFile, reference, referenceRate) || ! readWav (recordedFile, recorded, recordedRate))
    {
        std::printf ("cannot read the files\n");
        return 2;
    }

    const auto channels = std::min (reference.getNumChannels(), recorded.getNumChannels());
    const auto length = reference.getNumSamples();

    // The rates must be equal, since the lag and the error are taken sample by sample without
    // resampling.
    if (channels < 1 || length < 1 || recordedRate != referenceRate)
    {
        std::printf ("files do not fit together: %d channels, rates %g and %g\n", channels, referenceRate, recordedRate);
        return 2;
    }

    // The lag at which the recording best matches the reference, over all channels.
    int bestLag = 0;
    // Lower than any real sum, so lag 0 is accepted first even when its correlation is negative.
    double bestCorrelation = -1.0e300;

    // Only delays are tried; a recording that runs ahead of the reference is not searched for.
    for (int lag = 0; lag <= maxLag && lag < recorded.getNumSamples(); ++lag)
    {
        // The overlap shrinks near the recording's end: 96000 reference samples against 100000
        // recorded at lag 5000 leave 95000.
        const auto n = std::min (length, recorded.getNumSamples() - lag);
        double sum = 0;

        for (int ch = 0; ch < channels; ++ch)
        {
            const auto* a = reference.getReadPointer (ch);
            const auto* b = recorded.getReadPointer (ch) + lag;

            for (int i = 0; i < n; ++i)
                sum += (double) a[i] * b[i];
        }

        // Strictly greater, so the smallest lag wins a tie.
        if (sum > bestCorrelation)
        {
            bestCorrelation = sum;
            bestLag = lag;
        }
    }

    const auto peak = peakOf (reference);
    double maxError = 0;
    const auto n = std::min (length, recorded.getNumSamples() - bestLag);

    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < n; ++i)
            maxError = std::max (maxError, (double) std::abs (reference.getSample (ch, i) - recorded.getSample (ch, i + bestLag)));

    // A silent reference would divide by zero; it gets 1.0 here and is rejected below.
    const auto relative = peak > 0 ? maxError / peak : 1.0;
    std::printf ("lag %d samples, compared %d of %d samples, reference peak %g, max error %g (%g of peak)\n",
                 bestLag, n, length, (double) peak, maxError, relative);

    // A recording that ends before the whole reference is covered fails, however small the error
    // in the compared part.
    if (peak <= 0 || n < length)
        return 1;

    // The comparison is strict, so a tolerance of 0 fails even identical files.
    return relative < tolerance ? 0 : 1;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc == 5 && std::strcmp (argv[1], "signal") == 0)
        return makeSignal (argumentFile (argv[2]), std::atof (argv[3]), std::atof (argv[4]));

    if ((argc == 5 || argc == 6) && std::strcmp (argv[1], "compare") == 0)
        return compare (argumentFile (argv[2]), argumentFile (argv[3]), std::atof (argv[4]),
                        argc == 6 ? std::atoi (argv[5]) : 8192);

    if (argc == 5 && std::strcmp (argv[1], "hash-noise") == 0)
        return makeHashNoise (argumentFile (argv[2]), std::atof (argv[3]), std::atoi (argv[4]));

    if (argc == 3 && std::strcmp (argv[1], "peak") == 0)
    {
        juce::AudioBuffer<float> buffer;
        double rate = 0;

        if (! readWav (argumentFile (argv[2]), buffer, rate))
            return 2;

        std::printf ("%g\n", (double) peakOf (buffer));
        return 0;
    }

    std::fprintf (stderr, "usage: wav_tool signal OUT RATE SECONDS | compare REF REC TOLERANCE [MAX_LAG] | peak IN"
                  " | hash-noise OUT RATE SAMPLES\n");
    return 2;
}
