// The guard between the audio device and the player: a block longer than the length the
// player was prepared for (JACK's period raised while running) reaches the player only
// in pieces it was prepared for, sample for sample, and the message thread is told.
#include <gtest/gtest.h>

#include <vector>

#include <juce_audio_utils/juce_audio_utils.h>

#include "standalone/BlockSizeGuard.h"

namespace
{
// A device that reports only a block length (and its channel count, every channel active).
class LengthOnlyDevice final : public juce::AudioIODevice
{
public:
    explicit LengthOnlyDevice (int length, int channels = 2)
        : juce::AudioIODevice ("fake", "fake"), length (length), channels (channels)
    {
    }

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
    juce::BigInteger getActiveOutputChannels() const override { return all(); }
    juce::BigInteger getActiveInputChannels() const override { return all(); }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

private:
    juce::BigInteger all() const
    {
        juce::BigInteger bits;
        bits.setRange (0, channels, true);
        return bits;
    }

    int length, channels;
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

// A processor of any layout that doubles what it is given.
class AnyLayoutDoubler final : public juce::AudioProcessor
{
public:
    AnyLayoutDoubler()
        : juce::AudioProcessor (BusesProperties().withInput ("in", juce::AudioChannelSet::stereo())
                                                 .withOutput ("out", juce::AudioChannelSet::stereo()))
    {
    }

    bool isBusesLayoutSupported (const BusesLayout&) const override { return true; }
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override { buffer.applyGain (2.0f); }
    const juce::String getName() const override { return "doubler"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}
};

// JUCE's player, prepared for as many channels as the device has, reads that many channel
// pointers in every call: a longer block on a device of more channels than the guard
// passes on in pieces is silenced, not handed over with fewer channels.
TEST (BlockSizeGuard, ThePlayerIsNeverGivenFewerChannelsThanItWasPreparedFor)
{
    constexpr int prepared = 256, block = 600;
    for (const int channels : { 1, 2, BlockSizeGuard::maxChannels, BlockSizeGuard::maxChannels + 6 })
    {
        SCOPED_TRACE (testing::Message() << channels << " channels");
        AnyLayoutDoubler processor;
        juce::AudioProcessorPlayer player;
        player.setProcessor (&processor);
        BlockSizeGuard guard (player);
        LengthOnlyDevice device (prepared, channels);
        guard.audioDeviceAboutToStart (&device);

        std::vector<std::vector<float>> in ((size_t) channels, std::vector<float> (block, 0.25f));
        std::vector<std::vector<float>> out ((size_t) channels, std::vector<float> (block, -1.0f));
        std::vector<const float*> inputs;
        std::vector<float*> outputs;
        for (auto& channel : in)
            inputs.push_back (channel.data());
        for (auto& channel : out)
            outputs.push_back (channel.data());

        guard.audioDeviceIOCallbackWithContext (inputs.data(), channels, outputs.data(), channels, block, {});

        const float expected = channels <= BlockSizeGuard::maxChannels ? 0.5f : 0.0f;
        for (const auto& channel : out)
            for (int i = 0; i < block; ++i)
                ASSERT_EQ (channel[(size_t) i], expected) << "sample " << i;
        EXPECT_TRUE (guard.sawLongerBlock());
        guard.audioDeviceStopped();
        player.setProcessor (nullptr);
    }
}
} // namespace
