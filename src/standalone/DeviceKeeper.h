#pragma once

#include <memory>

#include <juce_audio_devices/juce_audio_devices.h>

class BlockSizeGuard;

// Keeps the app's audio device open through what a JACK server does to it. JUCE's JACK
// device closes itself when its server goes away and stays the current device, silent,
// with no ports; nothing would open it again. A device lost while it played, or none
// found at start, is opened again when it can be, until the user chooses a device in
// "Audio Settings..." (none included). Message thread only.
class DeviceKeeper final
{
public:
    // manager has just been initialised from savedSetup (null when none was saved) with
    // channels inputs and outputs; every device it opens plays through guard. A saved
    // set-up that chose no device keeps it so.
    DeviceKeeper (juce::AudioDeviceManager& manager, BlockSizeGuard& guard, int channels,
                  std::unique_ptr<juce::XmlElement> savedSetup);

    // Makes one attempt if one is due. Meant for about once a second, and not while a
    // dialog is open: each attempt rescans, which rebuilds the device lists of
    // "Audio Settings...".
    void check();

private:
    juce::String explicitSetup() const;
    void attempt();
    void closeDevice();
    void stopLooking();

    juce::AudioDeviceManager& manager;
    BlockSizeGuard& guard;
    const int channels;
    const std::unique_ptr<juce::XmlElement> savedSetup;

    enum class Reopen { no, lostDevice, firstDevice };
    Reopen reopen = Reopen::no;
    juce::AudioDeviceManager::AudioDeviceSetup lostSetup;
    juce::String explicitSetupBefore;
    const juce::AudioIODevice* attemptedDevice = nullptr; // only to compare with
};
