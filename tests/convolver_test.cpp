#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <limits>
#include <random>
#include <sstream>
#include <vector>

#include "engine/IREngine.h"
#include "engine/SoundingResponses.h"
#include "support/BufferOf.h"
#include "support/ConvolutionReference.h"
#include "support/RandomSignal.h"

namespace
{
using Signal = std::vector<float>;
using reference::directConvolution;
using reference::maxError;

// A decaying random response of `reach` samples in a buffer of n, absolute sum about 1.
juce::AudioBuffer<float> response (int n, int reach, unsigned seed)
{
    const auto taps = randomSignal ((size_t) reach, seed);
    juce::AudioBuffer<float> h (1, n);
    h.clear();
    for (int i = 0; i < reach; ++i)
        h.setSample (0, i, taps[(size_t) i] * std::exp (-4.0f * (float) i / (float) reach) * 8.0f / (float) reach);
    return h;
}

constexpr int allChannels = std::numeric_limits<int>::min();

// Feeds the channels block by block through the engine and returns what came out, one
// signal per output channel. The block lengths repeat as needed.
std::vector<Signal> runStream (IREngine& engine, const std::vector<Signal>& input, const std::vector<int>& blockLengths,
                               int numInputChannels = allChannels, int expectedOutputs = -1)
{
    const int channels = (int) input.size();
    const size_t total = input[0].size();
    if (numInputChannels == allChannels)
        numInputChannels = channels;
    if (expectedOutputs < 0)
        expectedOutputs = std::max (1, numInputChannels);

    std::vector<Signal> output ((size_t) expectedOutputs);
    juce::AudioBuffer<float> result;
    size_t pos = 0;
    for (size_t b = 0; pos < total; ++b)
    {
        const int length = (int) std::min<size_t> ((size_t) blockLengths[b % blockLengths.size()], total - pos);
        juce::AudioBuffer<float> block (channels, length);
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < length; ++i)
                block.setSample (ch, i, input[(size_t) ch][pos + (size_t) i]);

        engine.process (block, numInputChannels, result);
        EXPECT_EQ (result.getNumChannels(), expectedOutputs);
        EXPECT_EQ (result.getNumSamples(), length);
        for (int ch = 0; ch < std::min (expectedOutputs, result.getNumChannels()); ++ch)
            for (int i = 0; i < length; ++i)
                output[(size_t) ch].push_back (result.getSample (ch, i));
        pos += (size_t) length;
    }
    return output;
}

// Builds IRsum from one response the way a rebuild does (mix, size, gain 6) and hands it
// to the convolver, without files and without the log line.
void rebuild (IREngine& engine, const juce::AudioBuffer<float>& h, int blockLength, float eco = 0.0f)
{
    engine.mixMicIRs ({ h, juce::AudioBuffer<float>() }, 1.0f, 0.0f, 0.0f, 0.0f, -1.0f);
    engine.fitIRsumLength (blockLength, eco);
    engine.prepareConvolution (engine.getIRsum());
}

// The engine's IRsum as the convolver sees it, so that references include the gain of 6.
Signal irSum (const IREngine& engine) { return samplesOf (engine.getIRsum()); }

constexpr double tolerance = 2e-5;
} // namespace

TEST (Convolver, MatchesDirectConvolutionOverManyBlocksOfVaryingLength)
{
    // response of 300 samples, rebuilt for blocks of 512: N = 1024
    IREngine engine;
    rebuild (engine, response (300, 300, 1), 512);
    ASSERT_EQ (engine.getIRsum().getNumSamples(), 1024);

    const std::vector<Signal> input = { randomSignal (20000, 2), randomSignal (20000, 3) };
    const auto output = runStream (engine, input, { 512, 1, 7, 64, 500, 3, 511, 128, 33 });

    const auto h = irSum (engine);
    for (size_t ch = 0; ch < 2; ++ch)
        EXPECT_LT (maxError (output[ch], directConvolution (input[ch], h)), tolerance) << ch;
}

TEST (Convolver, AUnitImpulseResponseReturnsEveryBlockUnchanged)
{
    juce::AudioBuffer<float> unit (1, 32);
    unit.clear();
    unit.setSample (0, 0, 1.0f);

    for (float eco : { 0.0f, 1.0f })
    {
    SCOPED_TRACE (eco);
    IREngine engine;
    rebuild (engine, unit, 20, eco);
    // undo the rebuild's gain of 6, which the unit response does not need here
    juce::AudioBuffer<float> scaled (engine.getIRsum());
    scaled.applyGain (1.0f / 6.0f);
    engine.prepareConvolution (scaled);

    const auto input = randomSignal (1000, 4);
    juce::AudioBuffer<float> result;
    for (size_t pos = 0; pos < input.size(); pos += 20)
    {
        juce::AudioBuffer<float> block (1, 20);
        for (int i = 0; i < 20; ++i)
            block.setSample (0, i, input[pos + (size_t) i]);
        engine.process (block, 1, result);
        ASSERT_EQ (result.getNumChannels(), 1);
        for (int i = 0; i < 20; ++i)
            ASSERT_NEAR (result.getSample (0, i), input[pos + (size_t) i], 1e-6f);
    }
    }
}

TEST (Convolver, ChannelCountsAndRouting)
{
    struct Case
    {
        int bufferChannels, numInputChannels, outputs;
    };
    const Case cases[] = {
        { 1, 1, 1 }, { 2, 2, 2 }, { 2, 1, 1 },   // only the first channel is convolved
        { 3, 3, 3 },                              // a cabinet has two channels: a third is silent
        { 1, 2, 1 }, { 2, 5, 2 },                 // never more inputs than the buffer has
        { 2, 0, 1 }, { 2, -3, 1 },                // no input: one channel carrying the tail
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << c.bufferChannels << " channels, " << c.numInputChannels << " inputs");
        IREngine engine;
        rebuild (engine, response (40, 40, 5), 64);

        std::vector<Signal> input;
        for (int ch = 0; ch < c.bufferChannels; ++ch)
            input.push_back (randomSignal (1000, 10u + (unsigned) ch));

        const auto output = runStream (engine, input, { 64, 17 }, c.numInputChannels, c.outputs);
        const auto h = irSum (engine);
        const int convolved = std::min ({ std::max (c.numInputChannels, 0), c.bufferChannels, 2 });
        for (int ch = 0; ch < c.outputs; ++ch)
        {
            const auto expected = ch < convolved ? directConvolution (input[(size_t) ch], h)
                                                 : std::vector<double> (1000, 0.0);
            EXPECT_LT (maxError (output[(size_t) ch], expected), tolerance) << "output " << ch;
        }
    }
}

TEST (Convolver, TheTailDrainsToExactSilence)
{
    IREngine engine;
    rebuild (engine, response (200, 200, 6), 128);

    Signal x (128 + 4096, 0.0f);
    const auto burst = randomSignal (128, 7);
    std::copy (burst.begin(), burst.end(), x.begin());

    const auto output = runStream (engine, { x }, { 128 });
    EXPECT_LT (maxError (output[0], directConvolution (x, irSum (engine))), tolerance);
    EXPECT_NE (output[0][(size_t) 127 + 199], 0.0f);

    // Soon after the response has rung out, nothing is left at all, and the convolver
    // knows it.
    EXPECT_TRUE (engine.getPartitionedConvolver()->isSilent());
    for (size_t i = 2048; i < output[0].size(); ++i)
        ASSERT_EQ (output[0][i], 0.0f) << i;
}

TEST (Convolver, WithoutInputTheTailStillPlaysOut)
{
    IREngine engine;
    rebuild (engine, response (100, 100, 8), 64); // N = 256

    juce::AudioBuffer<float> block (2, 64);
    const auto a = randomSignal (64, 9), b = randomSignal (64, 10);
    for (int i = 0; i < 64; ++i)
    {
        block.setSample (0, i, a[(size_t) i]);
        block.setSample (1, i, b[(size_t) i]);
    }
    engine.process (block, 2);

    // the next blocks come without input channels: channel 0 carries its tail alone
    Signal x (64 + 256, 0.0f);
    std::copy (a.begin(), a.end(), x.begin());
    const auto expected = directConvolution (x, irSum (engine));

    juce::AudioBuffer<float> none (0, 64);
    for (int blockIndex = 1; blockIndex < 5; ++blockIndex)
    {
        const auto result = engine.process (none, 0);
        ASSERT_EQ (result.getNumChannels(), 1);
        ASSERT_EQ (result.getNumSamples(), 64);
        for (int i = 0; i < 64; ++i)
            ASSERT_NEAR (result.getSample (0, i), expected[(size_t) (blockIndex * 64 + i)], tolerance);
    }
}

TEST (Convolver, SilentBeforeAnyResponse)
{
    IREngine engine;
    for (int channels : { 0, 1, 2 })
    {
        juce::AudioBuffer<float> block (channels, 100);
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < 100; ++i)
                block.setSample (ch, i, 0.5f);

        const auto result = engine.process (block, channels);
        ASSERT_EQ (result.getNumChannels(), channels); // max(response channels (none yet), inputs)
        ASSERT_EQ (result.getNumSamples(), 100);
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < 100; ++i)
                ASSERT_EQ (result.getSample (ch, i), 0.0f);
    }
    EXPECT_EQ (engine.getFFTSize(), 0);
    EXPECT_EQ (engine.getNumSoundingConvolvers(), 0);
}

TEST (Convolver, ARebuildKeepsTheOldTailWhateverTheNewLength)
{
    // Longer, equal and shorter IRsum than before: the old response rings on for what came
    // before the switch, the new one shapes everything after it.
    for (const int newReach : { 3000, 1000, 100 })
    {
        SCOPED_TRACE (newReach);
        IREngine engine;
        rebuild (engine, response (1000, 1000, 11), 256);
        const auto hOld = irSum (engine);

        const auto x = randomSignal (6144, 12);
        const size_t switchAt = 1024; // a block boundary
        const auto before = runStream (engine, { Signal (x.begin(), x.begin() + (long) switchAt) }, { 256 });

        rebuild (engine, response (newReach, newReach, 13), 256);
        const auto hNew = irSum (engine);
        const auto after = runStream (engine, { Signal (x.begin() + (long) switchAt, x.end()) }, { 256 });

        Signal oldPart (x), newPart (x);
        std::fill (oldPart.begin() + (long) switchAt, oldPart.end(), 0.0f);
        std::fill (newPart.begin(), newPart.begin() + (long) switchAt, 0.0f);
        const auto yOld = directConvolution (oldPart, hOld);
        const auto yNew = directConvolution (newPart, hNew);

        Signal stream (before[0]);
        stream.insert (stream.end(), after[0].begin(), after[0].end());
        std::vector<double> expected (x.size());
        for (size_t i = 0; i < x.size(); ++i)
            expected[i] = yOld[i] + yNew[i];
        EXPECT_LT (maxError (stream, expected), tolerance);
    }
}

TEST (Convolver, BlocksLongerThanTheTransformStayExactForShortResponses)
{
    struct Case
    {
        int reach, builtFor;
        std::vector<int> blocks;
    };
    const Case cases[] = {
        { 1, 32, { 1000 } },             // N 32, a unit-length response
        { 20, 64, { 700, 64, 129 } },    // N 128
        { 200, 256, { 3000, 1, 600 } },  // N 512
        { 17, 1, { 333, 16, 90 } },      // N 32, reaching more than half of it
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.reach);
        IREngine engine;
        rebuild (engine, response (c.reach, c.reach, 17), c.builtFor);
        const auto x = randomSignal (6000, 18);
        const auto output = runStream (engine, { x }, c.blocks);
        EXPECT_LT (maxError (output[0], directConvolution (x, irSum (engine))), tolerance);
    }
}

TEST (Convolver, EcoResponsesAreConvolvedExactlyOnBlocksOfAnyLength)
{
    // An eco response fills its whole length up to the faded end; no part of a block's
    // convolution wraps onto its start, however long the block.
    IREngine engine;
    rebuild (engine, response (5000, 5000, 19), 512, 1.0f);
    const int n = engine.getIRsum().getNumSamples();
    ASSERT_LT (n, 8192);
    ASSERT_NE (engine.getIRsum().getSample (0, n - 1), 0.0f);

    const auto x = randomSignal (20000, 20);
    const auto output = runStream (engine, { x }, { 4 * n + 3, 17, 512 });
    EXPECT_LT (maxError (output[0], directConvolution (x, irSum (engine))), tolerance);
}

TEST (Convolver, ResponsesOfAnyLengthAreHandedOverWhole)
{
    for (int length : { 1, 2, 16, 48, 100, 31, 0 })
    {
        SCOPED_TRACE (length);
        IREngine engine;
        const auto h = response (length, length, 21);
        engine.prepareConvolution (h);

        const auto x = randomSignal (700, 22);
        const auto output = runStream (engine, { x }, { 64, 5 });
        EXPECT_LT (maxError (output[0], directConvolution (x, samplesOf (h))), tolerance);
    }
}

TEST (Convolver, AResultBufferOfTheRightSizeIsReused)
{
    IREngine engine;
    rebuild (engine, response (50, 50, 24), 128);
    juce::AudioBuffer<float> block (2, 128), result;
    block.clear();
    engine.process (block, 2, result);
    const float* left = result.getReadPointer (0);
    const float* right = result.getReadPointer (1);
    for (int i = 0; i < 10; ++i)
    {
        engine.process (block, 2, result);
        ASSERT_EQ (result.getReadPointer (0), left);
        ASSERT_EQ (result.getReadPointer (1), right);
    }
}

namespace
{
// One stretch of a stream between rebuilds: the response it was rebuilt with, the block
// length of the rebuild, eco or not, and how much input follows.
struct Epoch
{
    int reach;
    int rebuildBlock;
    float eco;
    size_t samples;
};

} // namespace

// What a rebuild does to the sound: the block where it happens and every later one use the
// new response; what earlier blocks started under older responses plays on to its end,
// whatever the lengths of the responses or the mode. Each stretch's contribution is the
// exact linear convolution of its input with its own response (checked against double
// precision), and the whole stream must be their sum.
TEST (Convolver, RebuildsKeepTheTailsOfEarlierResponses)
{
    struct Scenario
    {
        const char* name;
        std::vector<Epoch> epochs;
        int maxBlock;
    };
    const Scenario scenarios[] = {
        { "normal: longer, equal, shorter", { { 300, 64, 0, 3000 }, { 5000, 64, 0, 2500 }, { 4800, 64, 0, 6000 }, { 200, 64, 0, 3000 } }, 200 },
        { "normal: rebuilds faster than the tails end", { { 9000, 128, 0, 700 }, { 9000, 128, 0, 300 }, { 9500, 128, 0, 500 }, { 9000, 128, 0, 400 }, { 9800, 128, 0, 12000 } }, 300 },
        { "eco and normal in turn", { { 3000, 256, 0, 2000 }, { 3000, 256, 1, 3000 }, { 3000, 256, 0, 4000 }, { 6000, 512, 1, 2000 }, { 6000, 512, 0, 9000 } }, 512 },
        { "eco only", { { 2000, 128, 1, 1500 }, { 4000, 128, 1, 3000 }, { 1000, 128, 1, 3000 } }, 128 },
        { "sixteen changes within one response", std::vector<Epoch> (17, Epoch { 6000, 64, 0, 300 }), 100 },
    };

    for (const auto& scenario : scenarios)
    {
        SCOPED_TRACE (scenario.name);
        size_t total = 0;
        for (const auto& e : scenario.epochs)
            total += e.samples;
        total += 8000; // the last tails ring out
        const auto x = randomSignal (total, 30);
        const auto blocks = randomBlockLengths (31, scenario.maxBlock, 29);

        IREngine engine;
        Signal stream;
        std::vector<double> expected (total, 0.0);
        size_t start = 0;
        for (size_t j = 0; j < scenario.epochs.size(); ++j)
        {
            const auto& e = scenario.epochs[j];
            const size_t samples = j + 1 < scenario.epochs.size() ? e.samples : total - start;
            rebuild (engine, response (e.reach, e.reach, 40u + (unsigned) j), e.rebuildBlock, e.eco);
            const auto out = runStream (engine, { Signal (x.begin() + (long) start, x.begin() + (long) (start + samples)) }, blocks, 1);
            stream.insert (stream.end(), out[0].begin(), out[0].end());

            Signal masked (total, 0.0f);
            std::copy (x.begin() + (long) start, x.begin() + (long) (start + samples), masked.begin() + (long) start);
            const auto part = directConvolution (masked, irSum (engine));
            for (size_t n = 0; n < total; ++n)
                expected[n] += part[n];
            start += samples;
        }

        EXPECT_LT (reference::relativeError (stream, expected), 1e-5);
    }
}

// More changes of response within one response's length than the convolvers keep whole:
// the oldest tails fade out over 5 ms (240 samples at 48 kHz) instead of stopping, as long
// as no more than two changes come within one fade. Smooth responses on a constant input
// make a cut show as a step and a fade as a ramp.
TEST (Convolver, BeyondSixteenTailsTheOldestFadeOutInsteadOfStopping)
{
    constexpr int changes = 20, block = 64, length = 6000, fade = 240;
    const auto smooth = [] (int j)
    {
        juce::AudioBuffer<float> h (1, length);
        for (int i = 0; i < length; ++i)
            h.setSample (0, i, (float) (std::exp (-(double) i / 1500.0) * (1.0 + 0.05 * j) / 1500.0));
        return h;
    };
    // A change every block until there are sixteen tails, then one every other block.
    std::vector<size_t> starts;
    for (int j = 0; j < changes; ++j)
        starts.push_back (j <= SoundingResponses::exactTails ? (size_t) j * block
                                                             : starts.back() + 2 * block);

    IREngine engine;
    engine.reserveConvolution (block, length);
    const size_t total = starts.back() + 3000;
    Signal stream;
    std::vector<double> exact (total, 0.0);
    for (int j = 0; j < changes; ++j)
    {
        const auto h = smooth (j);
        engine.prepareConvolution (h);
        const size_t start = starts[(size_t) j];
        const size_t end = j + 1 < changes ? starts[(size_t) j + 1] : total;
        for (size_t n = start; n < total; ++n)
            for (size_t m = start; m < end && m <= n && n - m < (size_t) length; ++m)
                exact[n] += h.getSample (0, (int) (n - m));
        const auto out = runStream (engine, { Signal (end - start, 1.0f) }, { block }, 1);
        stream.insert (stream.end(), out[0].begin(), out[0].end());
    }
    EXPECT_LE (engine.getSoundingResponses().getNumMade(), SoundingResponses::maxVoices);

    // Exact up to the change that made a seventeenth tail; after it the output leaves the
    // exact one gradually, by no more per sample than a fade allows.
    const size_t firstFade = starts[(size_t) SoundingResponses::exactTails + 1];
    double worstStep = 0.0, gap = 0.0;
    for (size_t n = 0; n < total; ++n)
    {
        const double difference = exact[n] - (double) stream[n];
        if (n < firstFade)
            ASSERT_NEAR (difference, 0.0, 1e-5) << n;
        else
            worstStep = std::max (worstStep, std::abs (difference - gap));
        gap = difference;
    }
    // A tail is at most 64 samples of a response that starts at about 1/1500: cut, it would
    // step by about 0.04; faded over 240 samples, by about a 240th of that per fading tail.
    EXPECT_GT (gap, 0.004) << "the oldest tails are gone";
    EXPECT_LT (worstStep, 3.0 * 0.045 / fade);
}

// A realtime caller cannot make convolvers: it takes spares, which maintain (the background
// thread) makes. Beyond the spares a change is refused while one will come, so that the
// caller hands it over later instead of cutting a tail; a caller that may cut (it has
// waited long enough), or one that finds every convolver busy, takes a tail's convolver.
TEST (SoundingResponses, ARealtimeChangeBeyondTheSparesWaitsUnlessItMayCut)
{
    const std::vector<float> h (200, 0.01f);
    const Signal x (64, 0.5f);
    const float* in[] = { x.data() };
    Signal y (64);
    float* out[] = { y.data() };

    struct Case
    {
        const char* name;
        bool fill;   // every convolver made busy first (maintain between the changes)
        bool mayCut; // for the change beyond the spares
        bool taken;  // whether that change is taken
    };
    const Case cases[] = {
        { "spares used up, one will come: the change waits", false, false, false },
        { "spares used up, the wait is over: a tail gives way", false, true, true },
        { "every convolver busy: a tail gives way", true, false, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SoundingResponses sounding;
        sounding.configure (256, 1, 64, 16);
        const auto change = [&] (bool mayCut)
        {
            const bool taken = sounding.start (h.data(), (int) h.size(), nullptr, 0, 1.0f, 0.0f, false, mayCut);
            sounding.process (in, 1, out, 1, 64); // the tails ring on: none ends
            return taken;
        };
        // Changes until none is taken, or until every convolver sounds.
        int changes = 0;
        while (changes < SoundingResponses::maxVoices && change (false))
        {
            ++changes;
            if (c.fill)
                sounding.maintain (256);
        }
        ASSERT_EQ (changes, c.fill ? SoundingResponses::maxVoices : 1 + SoundingResponses::standbyVoices);
        const int soundingBefore = sounding.getNumSounding();

        EXPECT_EQ (change (c.mayCut), c.taken);
        EXPECT_EQ (sounding.getNumSounding(), soundingBefore) << "a tail cut, or none added";
        if (! c.taken)
        {
            sounding.maintain (256); // the background thread's round
            EXPECT_TRUE (change (false)) << "taken once a spare is made";
            EXPECT_EQ (sounding.getNumSounding(), soundingBefore + 1);
        }
    }
}

// A host that prepares again for other blocks while tails ring: the convolvers of those
// tails, made for the old blocks, become spares when they end, and must be made again
// before they count as spares, or a realtime change would find none that fits, ever.
TEST (SoundingResponses, ConvolversMadeForOtherBlocksAreMadeAgainBeforeTheyCount)
{
    const std::vector<float> h (200, 0.01f);
    const Signal loud (512, 0.5f), silence (512, 0.0f);
    Signal y (512);
    float* out[] = { y.data() };
    const auto play = [&] (SoundingResponses& s, const Signal& x, int n)
    {
        const float* in[] = { x.data() };
        s.process (in, 1, out, 1, n);
    };

    SoundingResponses sounding;
    sounding.configure (256, 1, 64, 16);
    for (int i = 0; i < 3; ++i)
    {
        ASSERT_TRUE (sounding.start (h.data(), (int) h.size(), nullptr, 0, 1.0f, 0.0f, false, false)) << i;
        play (sounding, loud, 64);
    }
    sounding.configure (256, 1, 512, 16); // while two tails ring
    for (int i = 0; i < 4; ++i)
        play (sounding, silence, 512); // the tails end
    ASSERT_EQ (sounding.getNumSounding(), 1);

    for (int i = 0; i < 6; ++i)
    {
        sounding.maintain (256);
        EXPECT_TRUE (sounding.start (h.data(), (int) h.size(), nullptr, 0, 1.0f, 0.0f, false, false)) << i;
        play (sounding, loud, 512);
        for (int j = 0; j < 4; ++j)
            play (sounding, silence, 512);
    }
}
