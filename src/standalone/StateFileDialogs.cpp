/*
 * Each call blocks in a modal loop until the user answers, so it belongs on the message thread; no
 * state is kept between calls.
 */
#include "standalone/StateFileDialogs.h"

juce::File NativeStateFileDialogs::chooseFileToOpen (const juce::String& title, const juce::File& startingFile)
{
    juce::FileChooser chooser (title, startingFile, juce::String(), true);

    if (chooser.browseForFileToOpen())
        return chooser.getResult();

    return {};
}

juce::File NativeStateFileDialogs::chooseFileToSave (const juce::String& title, const juce::File& startingFile)
{
    juce::FileChooser chooser (title, startingFile, juce::String(), true);

    // Passing true leaves the overwrite question to the chooser, not the caller.
    if (chooser.browseForFileToSave (true))
        return chooser.getResult();

    return {};
}

void NativeStateFileDialogs::showWarning (const juce::String& title, const juce::String& message)
{
    // Only the button text is translated here; title and message appear as passed.
    juce::AlertWindow::showMessageBox (juce::MessageBoxIconType::WarningIcon, title, message,
                                       TRANS ("OK"), nullptr);
}
