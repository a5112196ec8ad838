#pragma once

#include <memory>

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "standalone/BlockSizeGuard.h"
#include "standalone/DeviceKeeper.h"
#include "standalone/StateFileDialogs.h"

class Speaker_KorvanesAudioProcessor;

// The standalone application's main window. It owns the processor, the audio device and
// the player between them, shows the processor's editor under a "File" / "Options" menu
// bar, and keeps its position, the device set-up and the plug-in state in the settings.
class StandaloneFilterWindow : public juce::DocumentWindow,
                               public juce::MenuBarModel,
                               private juce::Timer
{
public:
    // Menu item ids.
    enum MenuItem
    {
        loadStateItem = 1,
        saveStateItem = 2,
        saveStateAsItem = 3,
        resetStateItem = 4,
        quitItem = 5,
        audioSettingsItem = 6
    };

    // settings may be null (nothing is then restored or written) and is not owned.
    // commandLine, when not empty, is the path of a state file to load instead of the
    // saved "filterState". dialogs defaults to the native choosers and alert boxes.
    StandaloneFilterWindow (const juce::String& title,
                            juce::Colour backgroundColour,
                            juce::PropertySet* settings,
                            const juce::String& commandLine,
                            std::unique_ptr<StateFileDialogs> dialogs = nullptr);
    ~StandaloneFilterWindow() override;

    void closeButtonPressed() override;

    juce::StringArray getMenuBarNames() override;
    juce::PopupMenu getMenuForIndex (int topLevelMenuIndex, const juce::String& menuName) override;
    void menuItemSelected (int menuItemID, int topLevelMenuIndex) override;

    void createProcessor();
    void deleteProcessor();
    void loadState();
    void saveState();
    void saveStateAs();
    void resetToDefaultState();
    void showAudioSettings();

    Speaker_KorvanesAudioProcessor* getProcessor() const noexcept { return processor.get(); }
    juce::AudioDeviceManager* getDeviceManager() const noexcept { return deviceManager.get(); }
    const juce::String& getCurrentStateFile() const noexcept { return currentStateFile; }

private:
    juce::File startingFileForChooser() const;
    void showProcessorEditor();
    void useNativeTitleBar (bool shouldUseNative);
    void writeStateTo (const juce::File& file, const juce::String& failureMessage);
    void restoreStartState (const juce::MemoryBlock& data);
    void timerCallback() override;

    juce::PropertySet* settings = nullptr;
    std::unique_ptr<Speaker_KorvanesAudioProcessor> processor;
    std::unique_ptr<juce::AudioDeviceManager> deviceManager;
    juce::AudioProcessorPlayer player { false };
    BlockSizeGuard blockSizeGuard { player };

    std::unique_ptr<DeviceKeeper> deviceKeeper;
    juce::String currentStateFile;
    std::unique_ptr<StateFileDialogs> dialogs;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StandaloneFilterWindow)
};
