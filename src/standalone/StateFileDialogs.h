#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The dialogs through which the main window asks the user for a state file and reports a
// failed state-file operation. The window talks only to this interface, so that its
// state-file logic can run unattended (a test hands in its own answers); the application
// uses NativeStateFileDialogs.
class StateFileDialogs
{
public:
    virtual ~StateFileDialogs() = default;

    // A modal chooser for one existing file. Returns the chosen file, or
    // juce::File{} when the user cancelled.
    virtual juce::File chooseFileToOpen (const juce::String& title, const juce::File& startingFile) = 0;

    // A modal chooser for a file to write, warning before an existing file is
    // overwritten. Returns juce::File{} when the user cancelled.
    virtual juce::File chooseFileToSave (const juce::String& title, const juce::File& startingFile) = 0;

    // A modal warning box with one "OK" button; returns when it has been closed.
    virtual void showWarning (const juce::String& title, const juce::String& message) = 0;
};

// The real dialogs: JUCE's native file choosers (all files, no pattern) and alert boxes,
// shown synchronously and not attached to any component.
class NativeStateFileDialogs final : public StateFileDialogs
{
public:
    juce::File chooseFileToOpen (const juce::String& title, const juce::File& startingFile) override;
    juce::File chooseFileToSave (const juce::String& title, const juce::File& startingFile) override;
    void showWarning (const juce::String& title, const juce::String& message) override;
};
