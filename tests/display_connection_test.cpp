#include <memory>

#include <gtest/gtest.h>

#include "processor/Speaker_KorvanesAudioProcessor.h"
#include "support/CaptureStdout.h"
#include "support/FakeDisplay.h"
#include "support/TempFolder.h"
#include "support/WavFixture.h"

// The programs run here against a fake display of the test's own, which counts who
// connects (support/FakeDisplay.h).
using namespace fakedisplay;

//==============================================================================
// What a headless host does with the processor: play, save and restore the state.
TEST (ProcessorWithoutEditor, PlaysSavesAndRestores)
{
    const TempFolder root;
    fixture::writeLibrary (root.folder);
    Speaker_KorvanesAudioProcessor p;
    p.getEngine().setLibraryRoot (root.folder);
    p.setPlayConfigDetails (2, 2, 44100.0, 64);

    juce::AudioBuffer<float> block (2, 64);
    juce::MidiBuffer midi;
    {
        CaptureStdout quiet;
        p.prepareToPlay (44100.0, 64);
        for (int i = 0; i < 4; ++i)
        {
            block.clear();
            block.setSample (0, 0, 0.1f);
            p.processBlock (block, midi);
        }
    }
    EXPECT_GT (block.getMagnitude (0, 64), 0.0f) << "the response was loaded and played";

    juce::MemoryBlock state;
    p.getStateInformation (state);
    p.setStateInformation (state.getData(), (int) state.getSize());

    EXPECT_EQ (p.getTooltipWindow(), nullptr);
}

TEST (ProcessorWithoutEditor, OpensNoDisplayConnection)
{
    const FakeDisplay display;
    ASSERT_TRUE (display.isListening()) << "no free port for a fake display";

    const auto run = runWithDisplay (thisProgramRunning ("ProcessorWithoutEditor.PlaysSavesAndRestores"), display.name());

    EXPECT_EQ (run.exitCode, 0) << run.output;
    EXPECT_EQ (display.connections(), 0) << run.output;
}

TEST (ProcessorWithoutEditor, TheRendererOpensNoDisplayConnection)
{
    const juce::File renderer (KORVANES_BINARY_DIR "/tools/korvanes-render");
    ASSERT_TRUE (renderer.existsAsFile()) << "build korvanes-render first";

    const TempFolder root;
    fixture::writeLibrary (root.folder);
    const auto input = root.folder.getChildFile ("in.wav");
    ASSERT_TRUE (fixture::writeWav (input, { std::vector<float> (4096, 0.1f) }, 44100.0, 16));

    const FakeDisplay display;
    ASSERT_TRUE (display.isListening()) << "no free port for a fake display";

    const auto run = runWithDisplay ({ renderer.getFullPathName().toStdString(), "--in",
                                       input.getFullPathName().toStdString(), "--out",
                                       root.folder.getChildFile ("out.wav").getFullPathName().toStdString(),
                                       "--ir-root", root.folder.getFullPathName().toStdString() },
                                     display.name());

    EXPECT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (root.folder.getChildFile ("out.wav").existsAsFile()) << run.output;
    EXPECT_EQ (display.connections(), 0) << run.output;
}

//==============================================================================
// The tooltip window comes with the first editor and stays for the processor's life, so
// that every later editor shows its tooltips too.
TEST (FirstEditor, BringsTheTooltipWindowForTheProcessorsLife)
{
    Speaker_KorvanesAudioProcessor p;
    ASSERT_EQ (p.getTooltipWindow(), nullptr);

    std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditorIfNeeded());
    const auto* tooltips = p.getTooltipWindow();
    ASSERT_NE (tooltips, nullptr);

    // As a host lets an editor go.
    const auto close = [&p, &editor]
    {
        p.editorBeingDeleted (editor.get());
        editor.reset();
    };

    close();
    EXPECT_EQ (p.getTooltipWindow(), tooltips);

    editor.reset (p.createEditorIfNeeded());
    EXPECT_EQ (p.getTooltipWindow(), tooltips);
    close();
}

// The fake display sees a program that does connect: the same test program, when it
// makes an editor.
TEST (FirstEditor, ConnectsToTheDisplay)
{
    const FakeDisplay display;
    ASSERT_TRUE (display.isListening()) << "no free port for a fake display";

    const auto run = runWithDisplay (thisProgramRunning ("FirstEditor.BringsTheTooltipWindowForTheProcessorsLife"),
                                     display.name());

    EXPECT_GT (display.connections(), 0) << run.output;
}
