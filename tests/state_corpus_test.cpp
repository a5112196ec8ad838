#include <cmath>

#include <gtest/gtest.h>

#include "editor/Speaker_KorvanesAudioProcessorEditor.h"
#include "processor/Speaker_KorvanesAudioProcessor.h"

// Replays the state fuzzer's corpus in the regular build: every file, valid or not, goes
// through a restore, a save and an editor tick.
namespace
{
const juce::File corpusDir()
{
    return juce::File (KORVANES_TEST_DATA_DIR).getParentDirectory().getParentDirectory()
        .getChildFile ("fuzz/corpus/state");
}

juce::MemoryBlock saveAfterRestore (const juce::MemoryBlock& blob)
{
    Speaker_KorvanesAudioProcessor p;
    p.setStateInformation (blob.getData(), (int) blob.getSize());
    juce::MemoryBlock saved;
    p.getStateInformation (saved);
    return saved;
}

TEST (StateCorpus, EveryFileRestoresSavesAndShows)
{
    const auto files = corpusDir().findChildFiles (juce::File::findFiles, false, "*");
    ASSERT_GE (files.size(), 10) << corpusDir().getFullPathName();

    Speaker_KorvanesAudioProcessor processor;
    Speaker_KorvanesAudioProcessorEditor editor (processor);
    editor.stopTimer();
    juce::MemoryBlock defaults;
    processor.getStateInformation (defaults);

    for (const auto& file : files)
    {
        SCOPED_TRACE (file.getFileName());
        juce::MemoryBlock blob;
        ASSERT_TRUE (file.loadFileAsData (blob));

        processor.setStateInformation (defaults.getData(), (int) defaults.getSize());
        processor.gui_needs_update = false;
        processor.setStateInformation (blob.getData(), (int) blob.getSize());
        const bool accepted = processor.gui_needs_update;
        editor.timerCallback();
        EXPECT_FALSE (processor.gui_needs_update);

        juce::MemoryBlock saved;
        processor.getStateInformation (saved);
        if (! accepted)
        {
            EXPECT_EQ (saved, defaults); // a refused blob changed nothing
        }

        // After one save and restore every value sits on its six-digit text, and the
        // blob restores to itself byte for byte.
        const auto settled = saveAfterRestore (saved);
        EXPECT_EQ (saveAfterRestore (settled), settled);

        for (int i = 0; i < editor.getNumChildComponents(); ++i)
        {
            if (auto* slider = dynamic_cast<juce::Slider*> (editor.getChildComponent (i)))
            {
                EXPECT_TRUE (std::isfinite (slider->getValue())) << slider->getName();
            }
        }
    }
}

TEST (StateCorpus, TheDefaultFileIsWhatAFreshProcessorSaves)
{
    juce::MemoryBlock stored;
    ASSERT_TRUE (corpusDir().getChildFile ("default.blob").loadFileAsData (stored));
    Speaker_KorvanesAudioProcessor p;
    juce::MemoryBlock saved;
    p.getStateInformation (saved);
    EXPECT_EQ (saved, stored);
}
} // namespace
