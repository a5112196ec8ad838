// Renders the editor, as it looks on a freshly built processor after its first refresh,
// into a PNG file: korvanes-snapshot <output.png>

#include <iostream>

#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>

#include "editor/Speaker_KorvanesAudioProcessorEditor.h"
#include "processor/Speaker_KorvanesAudioProcessor.h"

// Makes a single pass without running a message loop: builds processor and editor, refreshes once
// by hand, paints to an image and encodes it, returning 0 on success, 1 on a failed write and 2 on
// wrong usage.
int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: korvanes-snapshot <output.png>" << std::endl;
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juce;

    // An absolute argument is used as it is; a relative one resolves against the working
    // directory.
    const auto output = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (argv[1]));
    bool written = false;
    {
        Speaker_KorvanesAudioProcessor processor;
        Speaker_KorvanesAudioProcessorEditor editor (processor);
        editor.stopTimer();
        editor.timerCallback();

        const auto image = editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f);

        output.getParentDirectory().createDirectory();
        // FileOutputStream appends to an existing file, so an old image would otherwise stay in
        // front of the new one.
        output.deleteFile();
        juce::FileOutputStream stream (output);
        juce::PNGImageFormat png;
        // Encoding is skipped if the stream failed to open.
        written = stream.openedOk() && png.writeImageToStream (image, stream);
    }

    if (! written)
    {
        std::cerr << "could not write " << output.getFullPathName() << std::endl;
        return 1;
    }

    std::cout << output.getFullPathName() << std::endl;
    return 0;
}
