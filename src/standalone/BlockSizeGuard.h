#pragma once

#include <atomic>

#include <juce_audio_devices/juce_audio_devices.h>

// Stands between the audio device and the callback it plays (JUCE's processor player).
// JUCE's JACK device does not restart when the server's period changes, so the player,
// whose scratch channels are sized for the block length it was prepared for, would be
// handed longer blocks and write past them (it does whenever fewer outputs than inputs
// are connected). A longer block is passed on in pieces of the prepared length instead,
// and sawLongerBlock() tells the message thread to prepare the player again.
class BlockSizeGuard final : public juce::AudioIODeviceCallback
{
public:
    explicit BlockSizeGuard (juce::AudioIODeviceCallback& target) noexcept : target (target) {}

    void audioDeviceAboutToStart (juce::AudioIODevice* device) override;
    void audioDeviceStopped() override;
    void audioDeviceError (const juce::String& message) override;
    void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs,
                                           float* const* outputs, int numOutputs, int numSamples,
                                           const juce::AudioIODeviceCallbackContext& context) override;

    // Whether a block longer than the prepared length came since the last preparation.
    bool sawLongerBlock() const noexcept { return longerBlockSeen.load (std::memory_order_relaxed); }

    // The device that last started playing through this guard (it may be gone since);
    // only to compare with.
    const juce::AudioIODevice* lastStartedDevice() const noexcept { return startedDevice.load(); }

    // For the one who deletes that device: a later device at the same address is not it.
    void forgetStartedDevice() noexcept { startedDevice.store (nullptr); }

    // The most channels a longer block is passed on in pieces with, per direction; a
    // longer block of more channels is silenced.
    static constexpr int maxChannels = 64;

private:
    juce::AudioIODeviceCallback& target;
    std::atomic<int> preparedLength { 0 };
    std::atomic<bool> longerBlockSeen { false };
    std::atomic<const juce::AudioIODevice*> startedDevice { nullptr };
};
