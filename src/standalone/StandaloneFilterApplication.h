#pragma once

#include <memory>

#include <juce_data_structures/juce_data_structures.h>
#include <juce_gui_basics/juce_gui_basics.h>

class SettingsFileWriter;
class StandaloneFilterWindow;

// The desktop application: opens the settings file, creates and shows the main window,
// and writes everything back at quit.
class StandaloneFilterApplication : public juce::JUCEApplication
{
public:
    StandaloneFilterApplication();
    ~StandaloneFilterApplication() override;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;
    void initialise (const juce::String& commandLineParameters) override;
    void shutdown() override;
    void systemRequestedQuit() override;
    void unhandledException (const std::exception* exception,
                             const juce::String& sourceFilename,
                             int lineNumber) override;

    // The settings-file options of the application, as initialise uses them. JUCE's
    // writer is switched off (doNotSave): SettingsFileWriter writes the file instead.
    static juce::PropertiesFile::Options settingsOptions();

private:
    std::unique_ptr<StandaloneFilterWindow> window;
    std::unique_ptr<juce::ApplicationProperties> appProperties;
    // Writes the user settings; goes before them.
    std::unique_ptr<SettingsFileWriter> settingsWriter;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StandaloneFilterApplication)
};
