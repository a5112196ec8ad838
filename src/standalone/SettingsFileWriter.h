#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

// Writes the application's settings file in place of JUCE's PropertiesFile writer, which
// takes a short write on a nearly full disk (it sets no error status) for a whole one and
// then moves the cut-short file over the good one. This writes the same document, byte
// for byte, through replaceFileContent, at the same moments JUCE would: a set time after
// the last change, and when asked (at quit). A failed write leaves the last good file.
//
// The settings must be opened with doNotSave set, so that JUCE's own writer stays out;
// they must outlive this object.
class SettingsFileWriter : private juce::ChangeListener,
                           private juce::Timer
{
public:
    SettingsFileWriter (juce::PropertiesFile& settings, int millisecondsBeforeSaving);
    ~SettingsFileWriter() override;

    // Writes the file if a value changed since it was opened or last written. False when
    // that write failed; the change then stays to be written.
    bool saveIfNeeded();

    // The bytes JUCE's PropertiesFile writes for these values (XML format).
    static juce::MemoryBlock documentFor (juce::PropertiesFile& settings);

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void timerCallback() override;

    juce::PropertiesFile& settings;
    const int millisecondsBeforeSaving;

    JUCE_DECLARE_NON_COPYABLE (SettingsFileWriter)
};
