#pragma once

#include <memory>

#include <juce_data_structures/juce_data_structures.h>
#include <juce_gui_basics/juce_gui_basics.h>

class QuitSignals;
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

    // The settings of all users at file, read only as a fallback for keys the user's own
    // lack; null when that file is not one JUCE reads safely (SettingsFileCheck), since
    // the application cannot set aside a file in a folder that only an administrator
    // writes, and a start must not hang on it.
    static std::unique_ptr<juce::PropertiesFile> openCommonSettings (const juce::File& file,
                                                                     const juce::PropertiesFile::Options& options);

private:
    std::unique_ptr<StandaloneFilterWindow> window;
    // The user's settings, and those of all users that they fall back on (may be null).
    std::unique_ptr<juce::PropertiesFile> commonSettings, userSettings;
    // Writes the user settings; goes before them.
    std::unique_ptr<SettingsFileWriter> settingsWriter;
    std::unique_ptr<QuitSignals> quitSignals;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StandaloneFilterApplication)
};
