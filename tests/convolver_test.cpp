#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <limits>
#include <random>
#include <sstream>
#include <vector>

#include "engine/IREngine.h"

namespace
{
using Signal = std::vector<float>;

Signal randomSignal (size_t length, unsigned seed, float scale = 1.0f)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-scale, scale);
    Signal s (length);
    for (auto& v : s)
        v = dist (rng);
    return s;
}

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

Signal samplesOf (const juce::AudioBuffer<float>& h)
{
    Signal s ((size_t) h.getNumSamples());
    for (int i = 0; i < h.getNumSamples(); ++i)
        s[(size_t) i] = h.getSample (0, i);
    return s;
}

// y[n] = sum over k of h[k] x[n - k], in double precision, over the whole stream.
std::vector<double> directConvolution (const Signal& x, const Signal& h)
{
    std::vector<double> y (x.size(), 0.0);
    for (size_t n = 0; n < x.size(); ++n)
        for (size_t k = 0; k < h.size() && k <= n; ++k)
            y[n] += (double) h[k] * (double) x[n - k];
    return y;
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

double maxError (const Signal& actual, const std::vector<double>& expected)
{
    double worst = actual.size() == expected.size() ? 0.0 : 1e30;
    for (size_t i = 0; i < std::min (actual.size(), expected.size()); ++i)
        worst = std::max (worst, std::abs ((double) actual[i] - expected[i]));
    return worst;
}

// Builds IRsum from one response the way a rebuild does (mix, size, gain 6, spectra),
// without files and without the log line.
void rebuild (IREngine& engine, const juce::AudioBuffer<float>& h, int blockLength, float eco = 0.0f)
{
    const int previous = engine.getIRsum().getNumSamples();
    engine.mixMicIRs ({ h, juce::AudioBuffer<float>() }, 1.0f, 0.0f, 0.0f, 0.0f, -1.0f);
    engine.fitIRsumLength (previous, blockLength, eco);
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

    IREngine engine;
    engine.prepareConvolution (unit);

    const auto input = randomSignal (1000, 4);
    juce::AudioBuffer<float> result;
    for (size_t pos = 0; pos < input.size(); pos += 20)
    {
        juce::AudioBuffer<float> block (1, 20);
        for (int i = 0; i < 20; ++i)
            block.setSample (0, i, input[pos + (size_t) i]);
        engine.convolve (block, 1, 32, 1, result);
        ASSERT_EQ (result.getNumChannels(), 1);
        for (int i = 0; i < 20; ++i)
            ASSERT_NEAR (result.getSample (0, i), input[pos + (size_t) i], 1e-6f);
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
        { 3, 3, 3 },                              // each input to its own output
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
        const int convolved = std::min (std::max (c.numInputChannels, 0), c.bufferChannels);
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
    rebuild (engine, response (200, 200, 6), 128); // N = 512
    const int n = engine.getIRsum().getNumSamples();
    ASSERT_EQ (n, 512);

    Signal x (128 + 2048, 0.0f);
    const auto burst = randomSignal (128, 7);
    std::copy (burst.begin(), burst.end(), x.begin());

    const auto output = runStream (engine, { x }, { 128 });
    EXPECT_LT (maxError (output[0], directConvolution (x, irSum (engine))), tolerance);

    // once N - B samples have been played after the last sound, nothing is left at all
    for (size_t i = (size_t) n; i < output[0].size(); ++i)
        ASSERT_EQ (output[0][i], 0.0f) << i;
    EXPECT_NE (output[0][(size_t) 127 + 199], 0.0f);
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
    EXPECT_EQ (engine.getOverlapBuffer().getNumSamples(), 0);
}

TEST (Convolver, ARebuildOfEqualLengthContinuesTheOldTail)
{
    IREngine engine;
    rebuild (engine, response (300, 300, 11), 256); // N 1024
    const auto hOld = irSum (engine);

    const auto x = randomSignal (4096, 12);
    const size_t switchAt = 1024; // a block boundary
    const auto before = runStream (engine, { Signal (x.begin(), x.begin() + (long) switchAt) }, { 256 });

    rebuild (engine, response (400, 400, 13), 256); // still N 1024
    ASSERT_EQ (engine.getIRsum().getNumSamples(), 1024);
    const auto hNew = irSum (engine);
    const auto after = runStream (engine, { Signal (x.begin() + (long) switchAt, x.end()) }, { 256 });

    // the old response keeps ringing for what came before the switch, the new one
    // shapes everything after it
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

TEST (Convolver, AShorterRebuildCutsTheOldTail)
{
    IREngine engine;
    rebuild (engine, response (1000, 1000, 14), 256); // N 2048
    ASSERT_EQ (engine.getIRsum().getNumSamples(), 2048);

    const auto x = randomSignal (3072, 15);
    const size_t switchAt = 1024;
    runStream (engine, { Signal (x.begin(), x.begin() + (long) switchAt) }, { 256 });

    rebuild (engine, response (100, 100, 16), 256); // N 512
    ASSERT_EQ (engine.getIRsum().getNumSamples(), 512);
    const Signal rest (x.begin() + (long) switchAt, x.end());
    const auto after = runStream (engine, { rest }, { 256 });

    EXPECT_LT (maxError (after[0], directConvolution (rest, irSum (engine))), tolerance);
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

TEST (Convolver, EcoResponsesWrapButNeverMisbehaveOnLongBlocks)
{
    // an eco response may fill its whole transform; a long block then wraps within each
    // piece, but the output stays finite and bounded by the response's absolute sum
    IREngine engine;
    rebuild (engine, response (5000, 5000, 19), 512, 1.0f);
    const int n = engine.getIRsum().getNumSamples();
    ASSERT_LT (n, 8192);

    double absSum = 0.0;
    for (float v : irSum (engine))
        absSum += std::abs (v);

    const auto x = randomSignal (20000, 20);
    const auto output = runStream (engine, { x }, { 4 * n + 3, 17 });
    for (float v : output[0])
        ASSERT_LE (std::abs (v), absSum * 2.0 + 1e-3);
}

TEST (Convolver, ResponsesTheTransformCannotTakeGiveSilence)
{
    for (int length : { 1, 2, 16, 48, 100, 31 })
    {
        SCOPED_TRACE (length);
        IREngine engine;
        juce::AudioBuffer<float> odd (1, length);
        odd.clear();
        odd.setSample (0, 0, 1.0f);
        engine.prepareConvolution (odd);

        juce::AudioBuffer<float> block (2, 64);
        for (int i = 0; i < 64; ++i)
        {
            block.setSample (0, i, 1.0f);
            block.setSample (1, i, -1.0f);
        }

        const auto result = engine.convolve (block, 1, length, 2);
        ASSERT_EQ (result.getNumChannels(), 2);
        ASSERT_EQ (result.getNumSamples(), 64);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 64; ++i)
                ASSERT_EQ (result.getSample (ch, i), 0.0f);

        // a proper response afterwards works as usual
        rebuild (engine, response (10, 10, 21), 64);
        const auto x = randomSignal (500, 22);
        const auto output = runStream (engine, { x }, { 64 });
        EXPECT_LT (maxError (output[0], directConvolution (x, irSum (engine))), tolerance);
    }
}

TEST (Convolver, ALengthThatDoesNotMatchTheSpectraGivesSilence)
{
    IREngine engine;
    rebuild (engine, response (10, 10, 23), 64); // spectra for N 128
    juce::AudioBuffer<float> block (1, 64);
    for (int i = 0; i < 64; ++i)
        block.setSample (0, i, 1.0f);

    for (int length : { 64, 256, 127, -1, 0 })
    {
        const auto result = engine.convolve (block, 1, length, 1);
        ASSERT_EQ (result.getNumChannels(), 1);
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ (result.getSample (0, i), 0.0f) << length;
    }
    // more response channels than were prepared
    const auto result = engine.convolve (block, 2, 128, 1);
    ASSERT_EQ (result.getNumChannels(), 2);
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ (result.getSample (0, i), 0.0f);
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
