// The guard between the audio device and the player: a block longer than the length the
// player was prepared for (JACK's period raised while running) reaches the player only
// in pieces it was prepared for, sample for sample, and the message thread is told.
#include <gtest/gtest.h>

#include <vector>

#include "standalone/BlockSizeGuard.h"

namespace
{
// A device that reports only a block length.
class LengthOnlyDevice final : public juce::AudioIODevice
{
public:
    explicit LengthOnlyDevice (int length) : juce::AudioIODevice ("fake", "fake"), length (length) {}

    juce::StringArray getOutputChannelNames() override { return { "1", "2" }; }
    juce::StringArray getInputChannelNames() override { return { "1", "2" }; }
    juce::Array<double> getAvailableSampleRates() override { return { 48000.0 }; }
    juce::Array<int> getAvailableBufferSizes() override { return { length }; }
    int getDefaultBufferSize() override { return length; }
    juce::String open (const juce::BigInteger&, const juce::BigInteger&, double, int) override { return {}; }
    void close() override {}
    bool isOpen() override { return true; }
    void start (juce::AudioIODeviceCallback*) override {}
    void stop() override {}
    bool isPlaying() override { return true; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return length; }
    double getCurrentSampleRate() override { return 48000.0; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return 3; }
    juce::BigInteger getActiveInputChannels() const override { return 3; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

private:
    int length;
};

// Writes twice the first input into every output, and notes the lengths it was given.
class Doubler final : public juce::AudioIODeviceCallback
{
public:
    void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
    void audioDeviceStopped() override {}
    void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs,
                                           int numOutputs, int numSamples,
                                           const juce::AudioIODeviceCallbackContext&) override
    {
        lengths.push_back (numSamples);
        for (int ch = 0; ch < numOutputs; ++ch)
            for (int i = 0; i < numSamples; ++i)
                outputs[ch][i] = numInputs > 0 ? 2.0f * inputs[0][i] : 0.0f;
    }

    std::vector<int> lengths;
};

TEST (BlockSizeGuard, PassesOnlyPreparedLengthsSampleForSample)
{
    struct Case
    {
        int prepared, block, numOutputs;
        std::vector<int> pieces;
    };
    const Case cases[] = {
        { 512, 512, 2, { 512 } },
        { 512, 100, 2, { 100 } },
        { 512, 8192, 2, std::vector<int> (16, 512) },
        { 512, 1300, 1, { 512, 512, 276 } }, // a mono monitor: the case that overran
        { 0, 300, 2, { 300 } },              // a device that gives no length
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.prepared << " prepared, block of " << c.block);
        Doubler target;
        BlockSizeGuard guard (target);
        LengthOnlyDevice device (c.prepared);
        guard.audioDeviceAboutToStart (&device);

        std::vector<float> in (c.block);
        for (int i = 0; i < c.block; ++i)
            in[(size_t) i] = (float) (i + 1);
        std::vector<std::vector<float>> out ((size_t) c.numOutputs, std::vector<float> ((size_t) c.block, -1.0f));
        const float* inputs[] = { in.data(), in.data() };
        std::vector<float*> outputs;
        for (auto& channel : out)
            outputs.push_back (channel.data());

        guard.audioDeviceIOCallbackWithContext (inputs, 2, outputs.data(), c.numOutputs, c.block, {});

        EXPECT_EQ (target.lengths, c.pieces);
        for (const auto& channel : out)
            for (int i = 0; i < c.block; ++i)
                ASSERT_EQ (channel[(size_t) i], 2.0f * (float) (i + 1)) << "sample " << i;
        EXPECT_EQ (guard.sawLongerBlock(), c.prepared > 0 && c.block > c.prepared);

        // Prepared again (for the new length), it no longer asks to be.
        guard.audioDeviceAboutToStart (&device);
        EXPECT_FALSE (guard.sawLongerBlock());
    }
}
} // namespace
