/*
 * Sets the library folder, channel layout and eco mode before prepareToPlay, then runs one silent
 * block so that the finished object has its first processBlock call behind it.
 */
#include "DemoLibraryProcessor.h"

// The macro names the library folder itself, so its parent becomes the root.
DemoLibraryProcessor::DemoLibraryProcessor (double sampleRate, int blockLength)
    : DemoLibraryProcessor (sampleRate, blockLength, juce::File (KORVANES_DEMO_IR_DIR).getParentDirectory())
{
}

DemoLibraryProcessor::DemoLibraryProcessor (double sampleRate, int blockLength, const juce::File& libraryRoot)
{
    processor.getEngine().setLibraryRoot (libraryRoot);
    processor.setPlayConfigDetails (2, 2, sampleRate, blockLength);
    JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")
    processor.setParameter (ParameterIndex::eco_mode, 0.0f);
    JUCE_END_IGNORE_WARNINGS_GCC_LIKE

    MutedLog muted;
    processor.prepareToPlay (sampleRate, blockLength);
    juce::AudioBuffer<float> block (2, blockLength);
    block.clear();
    processor.processBlock (block, midi);
}
