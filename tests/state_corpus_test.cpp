#include <gtest/gtest.h>

#include "../fuzz/StateRun.h"

// Replays the state fuzzer's corpus in the regular build: every file, valid or not, goes
// through the blob reader, a restore, a save and an editor tick.
namespace
{
const juce::File corpusDir()
{
    return juce::File (KORVANES_TEST_DATA_DIR).getParentDirectory().getParentDirectory()
        .getChildFile ("fuzz/corpus/state");
}

TEST (StateCorpus, EveryFileRestoresSavesAndShows)
{
    const auto files = corpusDir().findChildFiles (juce::File::findFiles, false, "*");
    ASSERT_GE (files.size(), 10) << corpusDir().getFullPathName();

    StateRun run;
    for (const auto& file : files)
    {
        juce::MemoryBlock blob;
        ASSERT_TRUE (file.loadFileAsData (blob));
        EXPECT_EQ (run.run (blob.getData(), (int) blob.getSize()), juce::String()) << file.getFileName();
    }
}

TEST (StateCorpus, TheDefaultFileIsWhatAFreshProcessorSaves)
{
    juce::MemoryBlock stored;
    ASSERT_TRUE (corpusDir().getChildFile ("default.blob").loadFileAsData (stored));
    EXPECT_EQ (StateRun().defaultBlob(), stored);
}
} // namespace
