// A response recorded at one rate is played at the session's: the same cabinet at every
// rate. The resampler on its own (passband, images and aliases), then whole responses
// through the library (shape in bands, level, timing), then the failures.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <iostream>
#include <vector>

#include "engine/IREngine.h"
#include "engine/IRLibrary.h"
#include "engine/Resampler.h"
#include "support/CaptureStdout.h"
#include "support/FailedLoad.h"
#include "support/TempFolder.h"
#include "support/WavChunks.h"
#include "support/WavFixture.h"

namespace
{
constexpr double pi = 3.14159265358979323846;

// ---- measuring a tone -------------------------------------------------------------------

// Least-squares fit of a sine of frequency f (cycles per sample) to x over [from, to):
// its amplitude, and the RMS of what is left, both relative to nothing (raw values).
struct ToneFit
{
    double amplitude = 0.0, residualRms = 0.0;
};

ToneFit fitTone (const std::vector<float>& x, double f, size_t from, size_t to)
{
    // Normal equations for a cos + b sin (+ c, a DC term costing nothing).
    double cc = 0, ss = 0, cs = 0, xc = 0, xs = 0;
    for (size_t n = from; n < to; ++n)
    {
        const double c = std::cos (2.0 * pi * f * (double) n), s = std::sin (2.0 * pi * f * (double) n);
        cc += c * c;
        ss += s * s;
        cs += c * s;
        xc += x[n] * c;
        xs += x[n] * s;
    }
    const double det = cc * ss - cs * cs;
    const double a = (xc * ss - xs * cs) / det, b = (xs * cc - xc * cs) / det;

    double residual = 0.0;
    for (size_t n = from; n < to; ++n)
    {
        const double e = x[n] - a * std::cos (2.0 * pi * f * (double) n) - b * std::sin (2.0 * pi * f * (double) n);
        residual += e * e;
    }
    return { std::hypot (a, b), std::sqrt (residual / (double) (to - from)) };
}

std::vector<float> resampledTone (double frequency, double fromRate, double toRate, double seconds)
{
    juce::AudioBuffer<float> tone (1, (int) (fromRate * seconds));
    for (int n = 0; n < tone.getNumSamples(); ++n)
        tone.setSample (0, n, (float) (0.5 * std::sin (2.0 * pi * frequency / fromRate * n)));
    juce::AudioBuffer<float> out;
    EXPECT_TRUE (Resampler::resample (tone, fromRate, toRate, IRLibrary::maxFileSamples, out));
    return std::vector<float> (out.getReadPointer (0), out.getReadPointer (0) + out.getNumSamples());
}

double db (double ratio) { return 20.0 * std::log10 (std::max (ratio, 1e-300)); }

// ---- a cabinet-like response, defined in continuous time --------------------------------

// A short smooth pulse at 1.2 ms (the direct sound; its peak is the response's), then the
// ringing of damped resonances from the box to the cone's break-up. Channel 1 (for stereo
// files) rings differently. It decays far below its peak within 80 ms.
double cabinet (double t, int channel)
{
    const double onset = 0.0012;
    if (t < 0.0)
        return 0.0;
    const double u = t - onset;
    double v = std::exp (-0.5 * std::pow (u / 0.00003, 2.0));
    if (u > 0.0)
    {
        const double modes[][3] = { { 110.0, 0.25, 0.008 }, { 950.0, 0.20, 0.006 }, { 2300.0, 0.15, 0.004 },
                                    { 3700.0, 0.12, 0.002 }, { 5200.0, 0.08, 0.0015 }, { 7600.0, 0.05, 0.001 } };
        for (const auto& m : modes)
            v += m[1] * std::exp (-u / m[2]) * std::sin (2.0 * pi * m[0] * (channel == 0 ? 1.0 : 1.13) * u);
    }
    return v;
}

juce::AudioBuffer<float> cabinetAt (double rate, int channels, double seconds = 0.08)
{
    juce::AudioBuffer<float> h (channels, (int) std::round (rate * seconds));
    for (int ch = 0; ch < channels; ++ch)
        for (int n = 0; n < h.getNumSamples(); ++n)
            h.setSample (ch, n, (float) (0.5 * cabinet ((double) n / rate, ch)));
    return h;
}

// The magnitude of one channel of h (at rate) in 1/6-octave bands from 100 Hz to the top,
// in dB, each band the mean power of 8 frequencies across it.
std::vector<double> bandsDb (const juce::AudioBuffer<float>& h, int channel, double rate, double top)
{
    std::vector<double> bands;
    const float* x = h.getReadPointer (channel);
    for (double low = 100.0; low * std::pow (2.0, 1.0 / 6.0) <= top; low *= std::pow (2.0, 1.0 / 6.0))
    {
        double power = 0.0;
        for (int p = 0; p < 8; ++p)
        {
            const double f = low * std::pow (2.0, (p + 0.5) / 48.0);
            std::complex<double> sum = 0.0;
            for (int n = 0; n < h.getNumSamples(); ++n)
                sum += (double) x[n] * std::polar (1.0, -2.0 * pi * f / rate * n);
            power += std::norm (sum) / 8.0;
        }
        bands.push_back (10.0 * std::log10 (power));
    }
    return bands;
}

double peakSeconds (const juce::AudioBuffer<float>& h, int channel, double rate)
{
    int at = 0;
    for (int n = 0; n < h.getNumSamples(); ++n)
        if (std::abs (h.getSample (channel, n)) > std::abs (h.getSample (channel, at)))
            at = n;
    return (double) at / rate;
}
} // namespace

// ---- the resampler ------------------------------------------------------------------------

TEST (Resampler, FlatPassbandAndNoImagesOrAliases)
{
    // Every pair of a file's rate and a session rate the library meets.
    const std::pair<double, double> pairs[] = { { 44100, 88200 }, { 44100, 192000 }, { 44100, 22050 }, { 44100, 32000 },
                                                { 44100, 176400 }, { 48000, 44100 }, { 96000, 44100 }, { 22050, 96000 },
                                                { 96000, 192000 } };
    for (const auto& [from, to] : pairs)
    {
        SCOPED_TRACE (::testing::Message() << from << " Hz to " << to << " Hz");
        const double lower = std::min (from, to);
        const double seconds = 0.25;
        const auto middle = [&] (const std::vector<float>& y) { return std::pair<size_t, size_t> (y.size() / 4, y.size() * 3 / 4); };

        // Passband: flat within 0.1 dB up to 0.45 of the lower rate; whatever else the
        // output holds (images of the tone, noise) at least 100 dB below it.
        double worstGain = 0.0, worstRest = -1000.0;
        for (const double share : { 0.002, 0.05, 0.2, 0.35, 0.45 })
        {
            const double f = share * lower;
            const auto y = resampledTone (f, from, to, seconds);
            const auto [a, b] = middle (y);
            const auto fit = fitTone (y, f / to, a, b);
            worstGain = std::max (worstGain, std::abs (db (fit.amplitude / 0.5)));
            worstRest = std::max (worstRest, db (fit.residualRms * std::sqrt (2.0) / fit.amplitude));
        }
        EXPECT_LT (worstGain, 0.1);
        EXPECT_LT (worstRest, -100.0);

        // Downwards, a tone between the new and the old Nyquist frequency is removed, not
        // folded back.
        double worstAlias = -1000.0;
        if (to < from)
        {
            for (const double share : { 0.1, 0.5, 0.9 })
            {
                const auto y = resampledTone (to / 2 + share * (from - to) / 2, from, to, seconds);
                const auto [a, b] = middle (y);
                double power = 0.0;
                for (size_t n = a; n < b; ++n)
                    power += (double) y[n] * y[n];
                worstAlias = std::max (worstAlias, db (std::sqrt (2.0 * power / (double) (b - a)) / 0.5));
            }
            EXPECT_LT (worstAlias, -100.0);
        }
        // What docs/resampling.md reports.
        std::cout << "resampled " << from << " -> " << to << " Hz: passband within " << worstGain
                  << " dB, images and noise " << worstRest << " dB";
        if (to < from)
            std::cout << ", aliases " << worstAlias << " dB";
        std::cout << std::endl;
    }
}

TEST (Resampler, RefusesRatesOutsideWhatItTakes)
{
    juce::AudioBuffer<float> h (1, 100), out;
    h.clear();
    const std::pair<double, double> refused[] = { { 0.0, 48000.0 }, { -44100.0, 48000.0 }, { 999.0, 48000.0 },
                                                  { 44100.0, 44100.0 * 65.0 }, { 2000.0, 192000.0 }, { 4.0e9, 48000.0 },
                                                  { std::nan (""), 48000.0 }, { 44100.0, INFINITY } };
    for (const auto& [from, to] : refused)
        EXPECT_FALSE (Resampler::resample (h, from, to, IRLibrary::maxFileSamples, out)) << from << " to " << to;
    // A result longer than allowed is refused too.
    EXPECT_FALSE (Resampler::resample (h, 1000.0, 64000.0, 6399, out));
    EXPECT_TRUE (Resampler::resample (h, 1000.0, 64000.0, 6400, out));
    EXPECT_EQ (out.getNumSamples(), 6400);
}

TEST (Resampler, KeepsTheWholeResponseAtEveryLengthAndRatio)
{
    // A smooth burst (a 300 Hz tone under a sin^2 window, zero at both ends) filling the
    // whole file: resampled, it must be the same burst sampled at the new rate, from its
    // first sample to its last. The lengths include ones whose output length rounds down,
    // which matters when the rate falls by more than half.
    struct Case
    {
        double from, to;
        int length;
    };
    const Case cases[] = { { 44100, 8000, 256 },     { 44100, 8000, 2047 },     { 44100, 11025, 2049 },
                           { 48000, 11025, 2048 },   { 96000, 22050, 2048 },    { 96000, 32000, 4096 },
                           { 192000, 44100, 2048 },  { 192000, 44100, 24001 },  { 192000, 22050, 24000 },
                           { 22050, 8000, 24000 },   { 96000, 44100, 2049 },    { 44100, 22050, 2047 },
                           { 44100, 32000, 2049 },   { 44100, 192000, 2049 },   { 48000, 768000, 1001 },
                           { 64000, 1000, 6401 },     { 8000, 512000, 801 } };
    const auto burst = [] (double t, double seconds)
    {
        const double w = std::sin (pi * t / seconds);
        return t < 0.0 || t > seconds ? 0.0 : 0.5 * w * w * std::sin (2.0 * pi * 300.0 * t);
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << c.length << " samples from " << c.from << " Hz to " << c.to << " Hz");
        const double seconds = (c.length - 1) / c.from;
        juce::AudioBuffer<float> in (1, c.length), out;
        for (int n = 0; n < c.length; ++n)
            in.setSample (0, n, (float) burst (n / c.from, seconds));
        ASSERT_TRUE (Resampler::resample (in, c.from, c.to, IRLibrary::maxFileSamples, out));
        ASSERT_EQ (out.getNumSamples(), (int) std::round (c.length * c.to / c.from));

        double worst = 0.0;
        int worstAt = 0;
        for (int n = 0; n < out.getNumSamples(); ++n)
            if (const double e = std::abs (out.getSample (0, n) - burst (n / c.to, seconds)); e > worst)
                worst = e, worstAt = n;
        EXPECT_LT (worst, 1.0e-3) << "at output sample " << worstAt << " of " << out.getNumSamples();
    }
}

// ---- responses through the library --------------------------------------------------------

TEST (ResponsesAtTheSessionRate, SameShapeLevelAndTimingAtEveryRate)
{
    const TempFolder temp;
    const double sessionRates[] = { 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000 };
    // The rates of the three folders' files, and a 22.05 kHz file dropped into one.
    const double fileRates[] = { 44100, 48000, 96000, 22050 };

    for (const double fileRate : fileRates)
        for (const int channels : { 1, 2 })
        {
            const auto original = cabinetAt (fileRate, channels);
            const auto file = temp.folder.getChildFile ("r" + juce::String ((int) fileRate) + "_" + juce::String (channels) + ".wav");
            ASSERT_TRUE (fixture::writeWav (file, original, fileRate, 24));

            juce::AudioBuffer<float> own;
            ASSERT_TRUE (IRLibrary::decode (file.getFullPathName(), fileRate, own));
            // At its own rate a file is used sample for sample, as it always was.
            const auto plain = IREngine::readIRFile (file.getFullPathName());
            ASSERT_EQ (own.getNumSamples(), plain.getNumSamples());
            for (int ch = 0; ch < channels; ++ch)
                for (int n = 0; n < own.getNumSamples(); ++n)
                    ASSERT_EQ (own.getSample (ch, n), plain.getSample (ch, n));

            for (const double sessionRate : sessionRates)
            {
                SCOPED_TRACE (::testing::Message() << channels << "-channel file at " << fileRate << " Hz, session at "
                                                   << sessionRate << " Hz");
                juce::AudioBuffer<float> heard;
                ASSERT_TRUE (IRLibrary::decode (file.getFullPathName(), sessionRate, heard));
                ASSERT_EQ (heard.getNumChannels(), channels);
                EXPECT_NEAR (heard.getNumSamples(), original.getNumSamples() * sessionRate / fileRate, 1.0);

                const double top = 0.45 * std::min (fileRate, sessionRate);
                for (int ch = 0; ch < channels; ++ch)
                {
                    const auto a = bandsDb (own, ch, fileRate, top);
                    const auto b = bandsDb (heard, ch, sessionRate, top);
                    ASSERT_EQ (a.size(), b.size());
                    // The shape where the cabinet has something to say: bands within 50 dB
                    // of its loudest.
                    const double loudest = *std::max_element (a.begin(), a.end());
                    double mean = 0.0;
                    int counted = 0;
                    for (size_t i = 0; i < a.size(); ++i)
                        if (a[i] > loudest - 50.0)
                            mean += b[i] - a[i], ++counted;
                    mean /= counted;
                    double worst = 0.0;
                    for (size_t i = 0; i < a.size(); ++i)
                        if (a[i] > loudest - 50.0)
                            worst = std::max (worst, std::abs (b[i] - a[i] - mean));
                    EXPECT_LT (worst, 0.25) << "channel " << ch << ": the shape in 1/6-octave bands";
                    EXPECT_LT (std::abs (mean), 1.0) << "channel " << ch << ": the level";
                    EXPECT_LE (std::abs (peakSeconds (heard, ch, sessionRate) - peakSeconds (own, ch, fileRate)),
                               1.0 / sessionRate + 0.5 / fileRate)
                        << "channel " << ch << ": the time of the peak";
                }
            }
        }
}

TEST (ResponsesAtTheSessionRate, EngineLoadsThemAndFailsWhatItCannotResample)
{
    const TempFolder temp;
    const auto folder = temp.folder.getChildFile ("IRs_Korvanes/44100");
    const auto goodFile = folder.getChildFile ("Korvane JJ EDGE 0.wav");
    ASSERT_TRUE (fixture::writeWav (goodFile, cabinetAt (44100.0, 1), 44100.0));

    // Rates a WAV header can hold that no resampling can serve.
    struct Bad
    {
        const char* name;
        double rate;
        float position; // the setting that loads it
    };
    const Bad bad[] = { { "Korvane JJ BBAE 0.wav", 1.0, 2.0f },       // absurdly low
                        { "Korvane JJ BETWEEN 0.wav", 1200.0, 3.0f }, // more than 64 times below the session
                        { "Korvane JJ CENTRE 0.wav", 4.0e9, 4.0f } }; // beyond any rate
    for (const auto& b : bad)
    {
        auto bytes = fixture::wavBytes (cabinetAt (44100.0, 1), 44100.0);
        // The format chunk's sample rate (4 bytes after its id, size, format and channels)
        // and byte rate after it.
        const int fmt = wavchunks::chunkOffset (bytes, "fmt ");
        ASSERT_GE (fmt, 0);
        wavchunks::putLE32 (bytes, fmt + 12, (uint32_t) std::min (b.rate, 4294967295.0));
        wavchunks::putLE32 (bytes, fmt + 16, (uint32_t) std::min (4294967295.0, b.rate * 4.0));
        ASSERT_TRUE (folder.getChildFile (b.name).replaceWithData (bytes.getData(), bytes.getSize()));
    }

    for (const double rate : { 88200.0, 192000.0 })
    {
        SCOPED_TRACE (rate);
        IREngine engine;
        engine.setLibraryRoot (temp.folder);
        CaptureStdout capture;
        engine.updateIRLocation (rate);
        EXPECT_TRUE (engine.getIRLocation().endsWith ("/IRs_Korvanes/44100/")) << "the folder is chosen as ever";

        engine.loadMicIR (1, 1.0f, 0.0f, 0.0f);
        juce::AudioBuffer<float> expected;
        ASSERT_TRUE (IRLibrary::decode (goodFile.getFullPathName(), rate, expected));
        ASSERT_EQ (engine.getMicIR (0).getNumSamples(), expected.getNumSamples());
        EXPECT_EQ (engine.getMicIR (0).getSample (0, 100), expected.getSample (0, 100));

        for (const auto& b : bad)
        {
            const auto before = capture.text();
            engine.loadMicIR (2, b.position, 0.0f, 0.0f);
            expectFailedLoad (engine.getMicIR (1));
            EXPECT_EQ (capture.text().substr (before.size()), failureLog (engine.getIRLocation() + b.name)) << b.name;
        }
    }
}

TEST (ResponsesAtTheSessionRate, AFileChangedAfterTheReadAheadIsResampledWhenLoaded)
{
    const TempFolder temp;
    const auto file = temp.folder.getChildFile ("IRs_Korvanes/44100/Korvane JJ FRED45 0.wav");
    ASSERT_TRUE (fixture::writeWav (file, cabinetAt (44100.0, 1, 0.02), 44100.0));

    IREngine engine;
    engine.setLibraryRoot (temp.folder);
    CaptureStdout quiet;
    engine.updateIRLocation (88200.0);
    engine.loadMicIR (1, 0.0f, 0.0f, 0.0f);
    EXPECT_EQ (engine.getMicIR (0).getNumSamples(), 1764);

    // Replaced by a 48 kHz recording of another length: read, resampled, normalised.
    ASSERT_TRUE (fixture::writeWav (file, cabinetAt (48000.0, 1, 0.03), 48000.0));
    engine.loadMicIR (1, 0.0f, 0.0f, 0.0f);
    juce::AudioBuffer<float> expected;
    ASSERT_TRUE (IRLibrary::decode (file.getFullPathName(), 88200.0, expected));
    ASSERT_EQ (engine.getMicIR (0).getNumSamples(), 2646);
    for (int n = 0; n < 2646; n += 37)
        ASSERT_EQ (engine.getMicIR (0).getSample (0, n), expected.getSample (0, n)) << n;
}
