#include <gtest/gtest.h>

#include "support/CaptureStdout.h"

#include <unistd.h>

#include "../fuzz/IRFileRun.h"

// Replays the response-file fuzzer's corpus in the regular build, through the fuzzer's own
// run: every file is loaded both ways and played. Files named ok-* must load, bad-* must
// give the failed response; files the fuzzer found only have to pass the run.
namespace
{
juce::File corpusDir()
{
    return juce::File (KORVANES_TEST_DATA_DIR).getParentDirectory().getParentDirectory()
        .getChildFile ("fuzz/corpus/ir_file");
}

TEST (IRFileCorpus, EveryFileLoadsOrFailsAndPlays)
{
    auto files = corpusDir().findChildFiles (juce::File::findFiles, false, "*");
    files.sort();
    ASSERT_GE (files.size(), 30) << corpusDir().getFullPathName();

    struct Scratch
    {
        juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                .getNonexistentChildFile ("korvanes_ir_file_corpus_test_" + juce::String (getpid()), "");
        ~Scratch() { folder.deleteRecursively(); }
    } scratch;
    ASSERT_TRUE (scratch.folder.createDirectory());
    const IRFileRun run (scratch.folder);

    for (const auto& file : files)
    {
        SCOPED_TRACE (file.getFileName());
        juce::MemoryBlock bytes;
        ASSERT_TRUE (file.loadFileAsData (bytes));

        CaptureStdout capture;
        const auto outcome = run.run (bytes.getData(), bytes.getSize());
        EXPECT_EQ (outcome.problem, juce::String());
        if (file.getFileName().startsWith ("ok-"))
        {
            EXPECT_TRUE (outcome.loaded);
        }
        else if (file.getFileName().startsWith ("bad-"))
        {
            EXPECT_FALSE (outcome.loaded);
        }
    }
}
} // namespace
