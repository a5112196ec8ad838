#include "standalone/DeviceKeeper.h"

#include "standalone/BlockSizeGuard.h"

namespace
{
// Whether a saved device set-up chose no device at all ("<< none >>" in the selector).
bool choosesNoDevice (const juce::XmlElement* setup)
{
    return setup != nullptr && setup->hasTagName ("DEVICESETUP")
           && setup->getStringAttribute ("audioDeviceName").isEmpty()
           && setup->getStringAttribute ("audioOutputDeviceName").isEmpty()
           && setup->getStringAttribute ("audioInputDeviceName").isEmpty();
}
} // namespace

DeviceKeeper::DeviceKeeper (juce::AudioDeviceManager& managerToKeep, BlockSizeGuard& guardPlayedThrough,
                            int channelsToOpen, std::unique_ptr<juce::XmlElement> setupSaved)
    : manager (managerToKeep), guard (guardPlayedThrough), channels (channelsToOpen), savedSetup (std::move (setupSaved))
{
    if (manager.getCurrentAudioDevice() == nullptr && ! choosesNoDevice (savedSetup.get()))
    {
        reopen = Reopen::firstDevice;
        explicitSetupBefore = explicitSetup();
    }
}

juce::String DeviceKeeper::explicitSetup() const
{
    const auto xml = manager.createStateXml();
    return xml != nullptr ? xml->toString() : juce::String();
}

void DeviceKeeper::check()
{
    auto* device = manager.getCurrentAudioDevice();

    if (device != nullptr && device->isOpen())
    {
        stopLooking();
        return;
    }

    // A device chosen since (none included) is the user's to keep.
    if (reopen != Reopen::no && explicitSetup() != explicitSetupBefore)
    {
        stopLooking();
        return;
    }

    // Only a device that has played counts as lost: a set-up without any channel leaves
    // its device unopened on purpose. (The set-up's channels cannot tell the two apart:
    // they are the ports that were connected when the device last started, none when all
    // were disconnected.)
    if (device != nullptr && device == guard.lastStartedDevice())
    {
        lostSetup = manager.getAudioDeviceSetup();
        explicitSetupBefore = explicitSetup();
        reopen = Reopen::lostDevice;
        closeDevice();
    }
    // An attempt of our own can leave a device that JUCE did not open or that closed at
    // once: a JACK server still starting, or stopping again. That one is tried again,
    // not taken for a choice.
    else if (device != nullptr && reopen != Reopen::no && device == attemptedDevice)
    {
        closeDevice();
    }
    else if (device != nullptr)
    {
        stopLooking();
        return;
    }

    if (reopen != Reopen::no)
        attempt();
}

void DeviceKeeper::stopLooking()
{
    reopen = Reopen::no;
    attemptedDevice = nullptr;
}

void DeviceKeeper::closeDevice()
{
    manager.closeAudioDevice();
    guard.forgetStartedDevice();
}

void DeviceKeeper::attempt()
{
    // The lists are those of the last scan; a server that has come back is found anew.
    if (reopen == Reopen::lostDevice)
    {
        if (auto* type = manager.getCurrentDeviceTypeObject())
            type->scanForDevices();

        auto wanted = lostSetup;
        manager.setAudioDeviceSetup (wanted, false);
    }
    else
    {
        for (auto* type : manager.getAvailableDeviceTypes())
            type->scanForDevices();

        manager.initialise (channels, channels, savedSetup.get(), true, juce::String(), nullptr);
    }

    attemptedDevice = manager.getCurrentAudioDevice();
}
