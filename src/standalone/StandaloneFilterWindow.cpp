#include "standalone/StandaloneFilterWindow.h"

#include <cstdlib>

#if JUCE_LINUX || JUCE_BSD
 #include <dlfcn.h>
#endif

#include "engine/RegularFile.h"
#include "processor/Speaker_KorvanesAudioProcessor.h"
#include "processor/StateBlob.h"
#include "standalone/ReplaceFileContent.h"
#include "standalone/SettingsKeys.h"

namespace
{
// The stored position that means the window was never placed.
constexpr int neverPlaced = -100;

// The channels the device is opened with: the processor's first layout, two in, two out
// (it may follow the ports connected later).
constexpr int deviceChannels = 2;

// A path typed on the command line or into the settings may be relative; it then means a
// file below the working folder, as a shell would read it.
juce::File fileFromPathText (const juce::String& path)
{
    if (path.isEmpty())
        return {};

    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

// A stored window coordinate; neverPlaced when there is none. A number farther out than
// any display (a hand-edited file) counts as the nearest of +-2^28, not as what JUCE's
// reading would wrap it to, so that the window's edges stay within int.
int readCoordinate (const juce::PropertySet& settings, const juce::String& key)
{
    const auto text = settings.getValue (key);
    if (text.isEmpty())
        return neverPlaced;

    constexpr long long farthest = 1 << 28;
    return (int) juce::jlimit (-farthest, farthest, std::strtoll (text.toRawUTF8(), nullptr, 10));
}

// Where a window of these bounds goes so that all of it is on a display: on the display
// that holds most of it (the nearest one when none does), moved by as little as that
// takes. The displays may have changed since the position was saved.
juce::Rectangle<int> onADisplay (juce::Rectangle<int> bounds)
{
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    const auto* display = displays.getDisplayForRect (bounds);
    if (display == nullptr || display->totalArea.getIntersection (bounds).isEmpty())
        display = displays.getDisplayForPoint (bounds.getCentre());
    if (display == nullptr)
        return bounds;

    const auto area = display->userArea;
    const auto x = juce::jlimit (area.getX(), juce::jmax (area.getX(), area.getRight() - bounds.getWidth()), bounds.getX());
    const auto y = juce::jlimit (area.getY(), juce::jmax (area.getY(), area.getBottom() - bounds.getHeight()), bounds.getY());
    return bounds.withPosition (x, y);
}

// A state file's bytes, read only from a regular file: opening a FIFO would wait for a
// writer for good, and a device could hand out endless bytes.
bool readStateFile (const juce::File& file, juce::MemoryBlock& data)
{
    return readRegularFile (file, StateBlob::maxFileSize, data);
}

// JUCE's device selector drawn in the light colours of JUCE's own look-and-feel, so that
// its labels are dark on the dialog's light grey background; the default (dark) scheme
// writes them in white. Contents and behaviour are JUCE's, unchanged.
class ReadableDeviceSelector final : public juce::AudioDeviceSelectorComponent
{
public:
    ReadableDeviceSelector (juce::AudioDeviceManager& manager, int numInputs, int numOutputs)
        : juce::AudioDeviceSelectorComponent (manager, numInputs, numInputs, numOutputs, numOutputs,
                                              false, false, false, false)
    {
        setLookAndFeel (&lightLook);
    }

    ~ReadableDeviceSelector() override
    {
        // The children let go of the look-and-feel before it goes away.
        setLookAndFeel (nullptr);
    }

private:
    juce::LookAndFeel_V4 lightLook { juce::LookAndFeel_V4::getLightColourScheme() };
};
extern "C" void ignoreJackMessage (const char*) {}

// Points the JACK library's error and information output at nothing, if JUCE loaded it.
void silenceJackLibrary()
{
#if JUCE_LINUX || JUCE_BSD
    using SetHandler = void (*) (void (*) (const char*));
    for (const char* name : { "libjack.so.0", "libjack.so" })
    {
        if (void* library = dlopen (name, RTLD_LAZY | RTLD_NOLOAD))
        {
            for (const char* setter : { "jack_set_error_function", "jack_set_info_function" })
                if (auto* set = reinterpret_cast<SetHandler> (dlsym (library, setter)))
                    set (ignoreJackMessage);
            dlclose (library);
            return;
        }
    }
#endif
}
} // namespace

StandaloneFilterWindow::StandaloneFilterWindow (const juce::String& title,
                                                juce::Colour backgroundColour,
                                                juce::PropertySet* settingsToUse,
                                                const juce::String& commandLine,
                                                std::unique_ptr<StateFileDialogs> dialogsToUse)
    : juce::DocumentWindow (title, backgroundColour,
                            juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton,
                            false),
      settings (settingsToUse),
      dialogs (dialogsToUse != nullptr ? std::move (dialogsToUse)
                                       : std::make_unique<NativeStateFileDialogs>())
{
    createProcessor();

    if (processor == nullptr)
    {
        juce::JUCEApplication::quit();
        return;
    }

    // The processor learns its channel layout before any device exists, so that the
    // device is opened with the channels it needs.
    processor->setPlayConfigDetails (deviceChannels, deviceChannels, 44100.0, 512);

    deviceManager = std::make_unique<juce::AudioDeviceManager>();
    deviceManager->addAudioCallback (&blockSizeGuard);
    player.setProcessor (processor.get());

    auto savedAudioSetup = settings != nullptr ? settings->getXmlValue (SettingsKeys::audioSetup) : nullptr;

    // Without a usable device the window still opens; the user can pick another one
    // under "Audio Settings...".
    deviceManager->initialise (processor->getTotalNumInputChannels(),
                               processor->getTotalNumOutputChannels(),
                               savedAudioSetup.get(),
                               true,
                               juce::String(),
                               nullptr);

    deviceKeeper = std::make_unique<DeviceKeeper> (*deviceManager, blockSizeGuard, deviceChannels,
                                                   std::move (savedAudioSetup));

    // Looking again for a JACK server that is not there would have the JACK library
    // write its failure to the console every time; JUCE's JACK device silences it too,
    // once it has a client.
    silenceJackLibrary();

    startTimer (1000);

    if (commandLine.isNotEmpty())
    {
        // A state file named at start wins over the state of the last run.
        const auto file = fileFromPathText (commandLine);

        if (file.existsAsFile())
        {
            currentStateFile = commandLine;
            juce::MemoryBlock data;

            if (readStateFile (file, data))
                restoreStartState (data);
            else
                dialogs->showWarning (TRANS ("Error whilst loading"),
                                      TRANS ("Couldn't read from the specified file!"));
        }
    }
    else if (settings != nullptr)
    {
        juce::MemoryBlock data;

        if (data.fromBase64Encoding (settings->getValue (SettingsKeys::filterState)) && data.getSize() > 0)
            restoreStartState (data);
    }

    showProcessorEditor();

    // The menu bar goes in next; placing the window at the size it will have then lets the
    // menu bar add to the window instead of being taken from the editor.
    const auto placedHeight = [this] { return getHeight() + getLookAndFeel().getDefaultMenuBarHeight(); };

    if (settings != nullptr)
    {
        const auto x = readCoordinate (*settings, SettingsKeys::windowX);
        const auto y = readCoordinate (*settings, SettingsKeys::windowY);
        useNativeTitleBar (settings->getBoolValue (SettingsKeys::nativeTitleBar, true));

        if (x == neverPlaced || y == neverPlaced)
            centreWithSize (getWidth(), placedHeight());
        else
            setBounds (onADisplay ({ x, y, getWidth(), placedHeight() }));
    }
    else
    {
        useNativeTitleBar (true);
        centreWithSize (getWidth(), placedHeight());
    }

    setMenuBar (this);

    addToDesktop();
}

// The device is already running when the state of the last run is restored, so its
// first blocks may have loaded the responses of the default settings; asking for both
// responses again makes the restored microphones the ones that are heard.
void StandaloneFilterWindow::restoreStartState (const juce::MemoryBlock& data)
{
    processor->setStateInformation (data.getData(), (int) data.getSize());
    processor->requestBothResponses();
}

StandaloneFilterWindow::~StandaloneFilterWindow()
{
    stopTimer();

    if (settings != nullptr)
    {
        settings->setValue (SettingsKeys::windowX, getX());
        settings->setValue (SettingsKeys::windowY, getY());

        if (deviceManager != nullptr)
        {
            const auto audioSetup = deviceManager->createStateXml();
            settings->setValue (SettingsKeys::audioSetup, audioSetup.get());
        }
    }

    // The device stops before the processor it plays goes away.
    deviceKeeper.reset();

    if (deviceManager != nullptr)
    {
        deviceManager->removeAudioCallback (&blockSizeGuard);
        deviceManager.reset();
    }

    if (settings != nullptr && processor != nullptr)
    {
        juce::MemoryBlock data;
        processor->getStateInformation (data);
        settings->setValue (SettingsKeys::filterState, data.toBase64Encoding());
    }

    setMenuBar (nullptr);
    deleteProcessor();
}

void StandaloneFilterWindow::timerCallback()
{
    if (deviceManager == nullptr)
        return;

    // Taken out and put back, the guard prepares the player for the device's new block
    // length; the device plays silence in between.
    if (blockSizeGuard.sawLongerBlock())
    {
        deviceManager->removeAudioCallback (&blockSizeGuard);
        deviceManager->addAudioCallback (&blockSizeGuard);
    }

    // Not under an open dialog: each attempt would rebuild the device lists of the
    // "Audio Settings..." window while the user works in them.
    if (juce::Component::getCurrentlyModalComponent() == nullptr && deviceKeeper != nullptr)
        deviceKeeper->check();
}

void StandaloneFilterWindow::closeButtonPressed()
{
    juce::JUCEApplication::quit();
}

juce::StringArray StandaloneFilterWindow::getMenuBarNames()
{
    return { "File", "Options" };
}

juce::PopupMenu StandaloneFilterWindow::getMenuForIndex (int topLevelMenuIndex, const juce::String&)
{
    juce::PopupMenu menu;

    if (topLevelMenuIndex == 0)
    {
        menu.addItem (loadStateItem, TRANS ("Load a saved state..."));
        menu.addItem (saveStateItem, TRANS ("Save current state"));
        menu.addItem (saveStateAsItem, TRANS ("Save current state as..."));
        menu.addSeparator();
        menu.addItem (resetStateItem, TRANS ("Reset to default state"));
        menu.addSeparator();
        menu.addItem (quitItem, TRANS ("Quit"));
    }
    else if (topLevelMenuIndex == 1)
    {
        menu.addItem (audioSettingsItem, TRANS ("Audio Settings..."));
        menu.addSeparator();
    }

    return menu;
}

void StandaloneFilterWindow::menuItemSelected (int menuItemID, int)
{
    switch (menuItemID)
    {
        case loadStateItem:     loadState(); break;
        case saveStateItem:     saveState(); break;
        case saveStateAsItem:   saveStateAs(); break;
        case resetStateItem:    resetToDefaultState(); break;
        case quitItem:          juce::JUCEApplication::quit(); break;
        case audioSettingsItem: showAudioSettings(); break;
        default:                break;
    }
}

void StandaloneFilterWindow::createProcessor()
{
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Standalone);
    auto created = std::make_unique<Speaker_KorvanesAudioProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    processor = std::move (created);
}

void StandaloneFilterWindow::deleteProcessor()
{
    // After this the audio thread no longer touches the processor.
    player.setProcessor (nullptr);

    if (processor != nullptr && getContentComponent() != nullptr)
    {
        processor->editorBeingDeleted (dynamic_cast<juce::AudioProcessorEditor*> (getContentComponent()));
        clearContentComponent();
    }

    processor.reset();
}

void StandaloneFilterWindow::loadState()
{
    const auto chosen = dialogs->chooseFileToOpen (TRANS ("Load a saved state"), startingFileForChooser());

    if (chosen == juce::File())
        return;

    // Remembered even if reading fails, so that "Save current state" can write there.
    currentStateFile = chosen.getFullPathName();

    juce::MemoryBlock data;

    if (readStateFile (chosen, data))
        processor->setStateInformation (data.getData(), (int) data.getSize());
    else
        dialogs->showWarning (TRANS ("Error whilst loading"),
                              TRANS ("Couldn't read from the specified file!"));
}

void StandaloneFilterWindow::saveState()
{
    const auto file = fileFromPathText (currentStateFile);

    // With no current file, or one that has gone (deleted, moved, replaced by a folder),
    // the user is asked where to save rather than the state being dropped silently.
    if (! file.existsAsFile())
    {
        saveStateAs();
        return;
    }

    writeStateTo (file, TRANS ("Couldn't write to the current save file!"));
}

void StandaloneFilterWindow::saveStateAs()
{
    const auto chosen = dialogs->chooseFileToSave (TRANS ("Save current state"), startingFileForChooser());

    if (chosen == juce::File())
        return;

    currentStateFile = chosen.getFullPathName();
    writeStateTo (chosen, TRANS ("Couldn't write to the specified file!"));
}

void StandaloneFilterWindow::resetToDefaultState()
{
    deleteProcessor();
    createProcessor();

    if (processor != nullptr)
    {
        if (deviceManager != nullptr)
            player.setProcessor (processor.get());

        showProcessorEditor();
    }

    if (settings != nullptr)
        settings->removeValue (SettingsKeys::filterState);
}

void StandaloneFilterWindow::showAudioSettings()
{
    if (deviceManager == nullptr || processor == nullptr)
        return;

    const auto numInputs = processor->getTotalNumInputChannels();
    const auto numOutputs = processor->getTotalNumOutputChannels();

    auto selector = std::make_unique<ReadableDeviceSelector> (*deviceManager, numInputs, numOutputs);
    selector->setSize (500, 450);

    juce::DialogWindow::LaunchOptions options;
    options.content.setOwned (selector.release());
    options.dialogTitle = TRANS ("Audio Settings");
    options.dialogBackgroundColour = juce::Colours::lightgrey;
    options.componentToCentreAround = nullptr;
    options.escapeKeyTriggersCloseButton = true;
    options.useNativeTitleBar = isUsingNativeTitleBar();
    options.resizable = false;
    options.useBottomRightCornerResizer = false;
    options.launchAsync();
}

juce::File StandaloneFilterWindow::startingFileForChooser() const
{
    if (settings == nullptr)
        return {};

    return fileFromPathText (settings->getValue (SettingsKeys::lastStateFile));
}

void StandaloneFilterWindow::showProcessorEditor()
{
    setContentOwned (processor->createEditorIfNeeded(), true);
}

void StandaloneFilterWindow::useNativeTitleBar (bool shouldUseNative)
{
    // A different frame would otherwise be taken out of or added to the editor; the
    // window changes size instead, so that the editor keeps its own.
    const auto* content = getContentComponent();
    const auto editorSize = content != nullptr ? content->getBounds() : juce::Rectangle<int>();

    setUsingNativeTitleBar (shouldUseNative);

    if (content != nullptr)
        setContentComponentSize (editorSize.getWidth(), editorSize.getHeight());
}

void StandaloneFilterWindow::writeStateTo (const juce::File& file, const juce::String& failureMessage)
{
    juce::MemoryBlock data;
    processor->getStateInformation (data);

    // Not File::replaceWithData: it ignores a failed write and then puts the empty or
    // cut-short file in place of the old one.
    if (! replaceFileContent (file, data))
        dialogs->showWarning (TRANS ("Error whilst saving"), failureMessage);
}
