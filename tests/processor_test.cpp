/*
 * Drives the audio processor as a host would, by setting parameters, preparing and passing blocks,
 * and checks it through its output samples, its parameter values and the text it prints. Load and
 * rebuild requests are themselves parameters: preparing raises the two load flags, and the next
 * processed block loads, rebuilds, plays and lowers them in one call. Tests that need a settled
 * processor therefore prepare and run one block before they measure anything. Both fixtures write
 * a small response library to a temporary folder, which must exist before that first block. One
 * keeps a single processor per test, while the other makes several to compare a change during
 * playback with the same setting made beforehand.
 */
#include <climits>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "processor/ClipGuard.h"
#include "processor/Speaker_KorvanesAudioProcessor.h"
#include "processor/HostParameter.h"
#include "support/BufferOf.h"
#include "support/CaptureStdout.h"
#include "support/Playback.h"
#include "support/ProcessorLog.h"
#include "support/TempFolder.h"
#include "support/WavFixture.h"

// JUCE marks the index-based parameter calls as deprecated, and these tests use them throughout,
// so the warning is turned off up to the matching macro at the end.
JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")

namespace
{
// What a newly made processor must report for one parameter index: its name, its raw value and the
// text shown for that value.
struct ParameterRow
{
    int index;
    const char* name;
    float defaultValue;
    const char* defaultText;
};

// The balance default is negative zero, which shows as "-0"; writing plain 0.0f here would change
// both the expected text and the expected sign.
const ParameterRow parameterTable[] = {
    { 0, "mic1_is_activated", 1.0f, "1" },     { 1, "solo1_is_selected", 0.0f, "0" },
    { 2, "mic1_position", 4.0f, "4" },         { 3, "mic1_distance", 0.0f, "0" },
    { 4, "mic1_centre_45", 1.0f, "1" },        { 5, "mic2_is_activated", 1.0f, "1" },
    { 6, "solo2_is_selected", 0.0f, "0" },     { 7, "mic2_position", 0.0f, "0" },
    { 8, "mic2_distance", 0.0f, "0" },         { 9, "mic2_centre_45", 1.0f, "1" },
    { 10, "balance", -0.0f, "-0" },            { 11, "mic1_load_new_IR", 1.0f, "1" },
    { 12, "mic2_load_new_IR", 1.0f, "1" },     { 13, "create_new_IRsum", 1.0f, "1" },
    { 14, "eco_mode", 0.0f, "0" },             { 15, "eco_mode__was_toggled", 1.0f, "1" },
    { 16, "has_clipped", 0.0f, "0" },
};

TEST (ProcessorParameters, TableOfNamesDefaultsAndTexts)
{
    Speaker_KorvanesAudioProcessor p;
    // The loop below visits just the rows of the table, so a parameter added to the processor
    // without a row would go unnoticed but for this count.
    ASSERT_EQ (p.getNumParameters(), 17);

    for (const auto& row : parameterTable)
    {
        SCOPED_TRACE (row.name);
        EXPECT_EQ (p.getParameterName (row.index), juce::String (row.name));
        EXPECT_EQ (p.getParameter (row.index), row.defaultValue);
        // Comparing floats with == treats -0.0f and 0.0f as equal, so the sign bit is compared
        // separately to tell them apart for balance.
        EXPECT_EQ (std::signbit (p.getParameter (row.index)), std::signbit (row.defaultValue));
        EXPECT_EQ (p.getParameterText (row.index), juce::String (row.defaultText));
    }
}

TEST (ProcessorParameters, IndicesOutsideTheTableAreHarmless)
{
    Speaker_KorvanesAudioProcessor p;
    // 17 is the first index past the last row, and the two integer extremes catch a bounds check
    // that does arithmetic on the index before comparing it.
    for (int index : { -1, 17, 18, 1000, INT_MIN, INT_MAX })
    {
        SCOPED_TRACE (index);
        EXPECT_TRUE (p.getParameterName (index).isEmpty());
        EXPECT_TRUE (p.getParameterText (index).isEmpty());
        EXPECT_EQ (p.getParameter (index), 0.0f);

        // A new processor starts with this flag raised, as HostFacingAnswers checks, so it has to
        // be lowered first for the check after the write to mean anything.
        p.gui_needs_update = false;
        p.setParameter (index, 3.0f);
        EXPECT_FALSE (p.gui_needs_update.load());
    }
    // The writes of 3.0 above must not have landed in a neighbouring slot, so every valid
    // parameter is read back and compared with its default.
    for (const auto& row : parameterTable)
        EXPECT_EQ (p.getParameter (row.index), row.defaultValue) << row.name;
}

TEST (ProcessorParameters, SetParameterStoresRawValuesAndFlagsTheEditor)
{
    // Index 2 is a position whose default is 4, yet fractions, negatives, huge values, infinity
    // and NaN are all expected back unchanged: setParameter neither rounds nor clamps.
    const float values[] = { 3.7f, 3.0f, -12.5f, 1e30f, std::numeric_limits<float>::infinity(),
                             std::numeric_limits<float>::quiet_NaN() };
    Speaker_KorvanesAudioProcessor p;
    for (float v : values)
    {
        // Lowered on each pass, because the flag left raised by the previous value would satisfy
        // the check by itself.
        p.gui_needs_update = false;
        p.setParameter (2, v);
        EXPECT_TRUE (p.gui_needs_update.load());
        // NaN compares unequal to itself, so EXPECT_EQ would fail even when the value was stored
        // correctly.
        if (std::isnan (v))
            EXPECT_TRUE (std::isnan (p.getParameter (2)));
        else
            EXPECT_EQ (p.getParameter (2), v);
    }

    // Whole values print without a decimal point, and fractions keep their digits.
    p.setParameter (2, 3.0f);
    EXPECT_EQ (p.getParameterText (2), "3");
    p.setParameter (2, 0.5f);
    EXPECT_EQ (p.getParameterText (2), "0.5");
}

TEST (ProcessorProperties, HostFacingAnswers)
{
    Speaker_KorvanesAudioProcessor p;
    EXPECT_EQ (p.getName(), "Duzuvez_AvuzezavUva");
    EXPECT_EQ (p.getNumPrograms(), 0);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_TRUE (p.getProgramName (0).isEmpty());
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_TRUE (p.hasEditor());
    EXPECT_FALSE (p.silenceInProducesSilenceOut());
    EXPECT_TRUE (p.gui_needs_update.load());
    EXPECT_EQ (p.getInputChannelName (0), "1");
    EXPECT_EQ (p.getOutputChannelName (1), "2");
    EXPECT_TRUE (p.isInputChannelStereoPair (0));
    EXPECT_TRUE (p.isOutputChannelStereoPair (0));
    EXPECT_EQ (p.getTotalNumInputChannels(), 2);
    EXPECT_EQ (p.getTotalNumOutputChannels(), 2);

    // createPluginFilter returns a raw pointer that the caller owns, so the unique_ptr frees the
    // instance; the cast then checks its concrete type.
    std::unique_ptr<juce::AudioProcessor> created (createPluginFilter());
    ASSERT_NE (dynamic_cast<Speaker_KorvanesAudioProcessor*> (created.get()), nullptr);
}

// The limit is exclusive: a peak of exactly 1 or -1 passes untouched, while 1.0001, infinity and
// NaN all count as clipped. NaN needs its own row because a plain "greater than 1" comparison is
// false for it.
TEST (ClipGuard, SilencesWholeBlocksAboveFullScale)
{
    struct Case
    {
        float peak;
        bool clipped;
    };
    const Case cases[] = {
        { 1.0f, false },    { -1.0f, false },   { 0.5f, false },
        { 1.0001f, true },  { -1.0001f, true }, { std::numeric_limits<float>::infinity(), true },
        { std::numeric_limits<float>::quiet_NaN(), true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.peak);
        juce::AudioBuffer<float> block (2, 64);
        for (int i = 0; i < 64; ++i)
        {
            block.setSample (0, i, 0.25f);
            block.setSample (1, i, -0.25f);
        }
        // The peak goes into the second channel alone, while a later check reads the first one, so
        // a guard that muted just the offending channel would fail.
        block.setSample (1, 40, c.peak);

        EXPECT_EQ (silenceIfClipped (block), c.clipped);
        const float expected0 = c.clipped ? 0.0f : 0.25f;
        EXPECT_EQ (block.getSample (0, 3), expected0);
        // A clipped block must be zero in both channels over its whole length; any other must keep
        // its peak sample bit for bit.
        if (c.clipped)
            EXPECT_EQ (block.getMagnitude (0, 64), 0.0f);
        else
            EXPECT_EQ (block.getSample (1, 40), c.peak);
    }
}

// A processor running against a small fixture library in a temporary folder.
class ProcessorCycle : public ::testing::Test
{
protected:
    // The library is written before the engine is pointed at it. Nothing is loaded here: that
    // waits for a test to prepare and run a block.
    void SetUp() override
    {
        fixture::writeLibrary (root.folder);
        processor.getEngine().setLibraryRoot (root.folder);
        processor.setPlayConfigDetails (2, 2, 44100.0, blockLength);
    }

    // Sets the rate and block length on the processor before prepareToPlay, as a host does, and
    // returns what both calls printed. The capture lasts for this call alone.
    std::string prepare (double rate = 44100.0)
    {
        CaptureStdout capture;
        processor.setPlayConfigDetails (2, 2, rate, blockLength);
        processor.prepareToPlay (rate, blockLength);
        return capture.text();
    }

    // A block of value on the first sample of both channels, silence after it.
    std::string runBlock (float value = 0.0f)
    {
        // The buffer is processed in place, so after the call lastBlock holds the output, and the
        // returned text is what the processor printed for that block.
        lastBlock.setSize (2, blockLength);
        lastBlock.clear();
        for (int ch = 0; ch < 2; ++ch)
            lastBlock.setSample (ch, 0, value);
        return processorlog::ofBlock (processor, lastBlock);
    }

    // Four times the 64 samples of a fixture response, so the answer to an impulse on the first
    // sample ends within the same block.
    static constexpr int blockLength = 256;
    // Members are destroyed in reverse order, so declaring the folder first keeps it alive until
    // the processor that reads from it is gone.
    TempFolder root;
    Speaker_KorvanesAudioProcessor processor;
    juce::AudioBuffer<float> lastBlock;
};

TEST_F (ProcessorCycle, PrepareLogsTheConfigurationAndRequestsBothLoads)
{
    // Both load flags default to 1, so they are lowered first; otherwise finding 1 after preparing
    // would not show that prepareToPlay raised them.
    processor.setParameter (ParameterIndex::mic1_load_new_IR, 0.0f);
    processor.setParameter (ParameterIndex::mic2_load_new_IR, 0.0f);
    const auto text = prepare();

    const auto location = root.folder.getFullPathName() + "/IRs_Korvanes/44100/";
    // The whole text is compared, blank lines and tabs included, so any change to the wording or
    // order of the printed lines must be made here too.
    const std::string expected = "\nSample Rate: 44100\n"
                                 "\nLocation of IRs: " + location.toStdString() + "\n"
                                 "\n..............................\n\n\n"
                                 "\nSample Rate:\t\t44100\n"
                                 "\nsamplesPerBlock:\t256\n"
                                 "\ngetNumInputChannels():\t\t2\n"
                                 "getMainBusNumInputChannels():\t2\n"
                                 "getNumOutputChannels():\t\t2\n"
                                 "getMainBusNumOutputChannels():\t2\n"
                                 "\n.....prepareToPlay() done.....\n\n\n";
    EXPECT_EQ (text, expected);
    EXPECT_EQ (processor.getParameter (ParameterIndex::mic1_load_new_IR), 1.0f);
    EXPECT_EQ (processor.getParameter (ParameterIndex::mic2_load_new_IR), 1.0f);
}

TEST_F (ProcessorCycle, FirstBlockLoadsAndBuildsAndLaterBlocksDoNot)
{
    prepare();
    // Lowered after preparing, so that the check at the end sees what the two blocks alone did to
    // it.
    processor.gui_needs_update = false;

    const auto first = runBlock (0.1f);
    // Two loads and a rebuild are pending at this point, yet they must lead to a single build.
    EXPECT_EQ (processorlog::count (first, "new IRsum was created\t\tChannels:\t1\n"), 1);
    EXPECT_EQ (processorlog::count (first, "\nbuffer.getNumChannels():\t2\n\n"), 1);
    EXPECT_EQ (processorlog::count (first, "could not be loaded"), 0);
    EXPECT_EQ (processor.getEngine().getMicIR (0).getNumSamples(), 64);
    EXPECT_EQ (processor.getEngine().getMicIR (1).getNumSamples(), 64);
    for (int index : { ParameterIndex::mic1_load_new_IR, ParameterIndex::mic2_load_new_IR,
                       ParameterIndex::create_new_IRsum, ParameterIndex::has_clipped })
        EXPECT_EQ (processor.getParameter (index), 0.0f) << index;
    EXPECT_GT (lastBlock.getMagnitude (0, blockLength), 0.0f) << "the block is heard in the same call";

    // With every request consumed, a second block prints nothing at all, which rules out both a
    // load and a rebuild.
    EXPECT_EQ (runBlock(), "");
    EXPECT_FALSE (processor.gui_needs_update.load()) << "the audio thread's own writes do not flag the editor";
}

// The two kinds of flag read their values differently. A load flag acts on exactly 1, so 0.5 and
// 2.0 are ignored and stay as they were set; the rebuild flag acts on the 0.5 and -1.0 tried here
// and returns to 0. A load also brings a rebuild with it, without the rebuild flag being set.
TEST_F (ProcessorCycle, RequestFlagValues)
{
    struct Case
    {
        int flag;
        float value;
        bool loads1, loads2, rebuilds;
        float flagAfter;
    };
    const Case cases[] = {
        { ParameterIndex::mic1_load_new_IR, 1.0f, true, false, true, 0.0f },
        { ParameterIndex::mic2_load_new_IR, 1.0f, false, true, true, 0.0f },
        { ParameterIndex::mic1_load_new_IR, 0.5f, false, false, false, 0.5f },
        { ParameterIndex::mic2_load_new_IR, 2.0f, false, false, false, 2.0f },
        { ParameterIndex::create_new_IRsum, 0.5f, false, false, true, 0.0f },
        { ParameterIndex::create_new_IRsum, -1.0f, false, false, true, 0.0f },
    };
    // The first block consumes the requests that are pending from the start, so each case begins
    // with its own flag as the sole request.
    prepare();
    runBlock();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.flag) + " = " + juce::String (c.value));
        // A position outside the table makes a reload visible: it names no file.
        processor.setParameter (ParameterIndex::mic1_position, 7.0f);
        processor.setParameter (ParameterIndex::mic2_position, 7.0f);
        processor.setParameter (c.flag, c.value);
        processor.setParameter (c.flag, c.value); // requests do not queue

        const auto text = runBlock();
        // A failed load leaves a response of 2 samples, while a microphone that was not reloaded
        // still has its 64. The length therefore tells whether a load was attempted.
        EXPECT_EQ (processor.getEngine().getMicIR (0).getNumSamples() == 2, c.loads1);
        EXPECT_EQ (processor.getEngine().getMicIR (1).getNumSamples() == 2, c.loads2);
        EXPECT_EQ (processorlog::count (text, "could not be loaded"), (c.loads1 ? 1 : 0) + (c.loads2 ? 1 : 0));
        EXPECT_EQ (processorlog::count (text, "new IRsum was created"), c.rebuilds ? 1 : 0);
        EXPECT_EQ (processor.getParameter (c.flag), c.flagAfter);

        // Back to loaded responses for the next case.
        processor.setParameter (ParameterIndex::mic1_position, 4.0f);
        // 4 and 0 are the default positions of the two microphones, and both name files that exist
        // in the fixture library.
        processor.setParameter (ParameterIndex::mic2_position, 0.0f);
        processor.setParameter (ParameterIndex::mic1_load_new_IR, 1.0f);
        processor.setParameter (ParameterIndex::mic2_load_new_IR, 1.0f);
        processor.setParameter (ParameterIndex::create_new_IRsum, 0.0f);
        runBlock();
        processor.setParameter (c.flag, 0.0f);
    }
}

TEST_F (ProcessorCycle, RateChangeLoadsFromTheNewRateFolder)
{
    prepare (44100.0);
    runBlock();
    // The value, not the buffer: a microphone's response refers to the library's copy,
    // which the rate change frees.
    const float at44 = processor.getEngine().getMicIR (0).getSample (0, 1);

    const auto text = prepare (48000.0);
    EXPECT_NE (text.find ("/IRs_Korvanes/48000/"), std::string::npos);
    runBlock();

    // Mic 1 (centre, tilted, against the cloth) now comes from 48000/.
    auto expected = fixture::libraryResponse (fixture::libraryFileNames().indexOf ("Korvane JJ CENTRE45 0.wav"), 1, 64);
    // A loaded response is the file's samples divided by the sum of their absolute values. For
    // example, samples 2, -1 and 1 have the sum 4 and become 0.5, -0.25 and 0.25.
    float sum = 0.0f;
    for (float v : expected)
        sum += std::abs (v);
    const auto& loaded = processor.getEngine().getMicIR (0);
    ASSERT_EQ (loaded.getNumSamples(), 64);
    for (int i = 0; i < 64; ++i)
        EXPECT_NEAR (loaded.getSample (0, i), expected[(size_t) i] / sum, 1e-6f) << i;
    // Guards against a fixture whose two rate folders hold the same samples, with which the
    // comparison above would pass even if the old folder were still in use.
    EXPECT_NE (loaded.getSample (0, 1), at44);
}

TEST_F (ProcessorCycle, AnyRateAHostGivesIsPlayedOrSilencedAndTheNextPreparationRecovers)
{
    // A rate that is no rate keeps each file's own; a rate no resampling reaches leaves
    // the microphones silent with their lines; a low one resamples. None may upset the
    // convolvers' timing (a fade and a wait measured in seconds).
    struct Case
    {
        // Passed both to setPlayConfigDetails and to prepareToPlay, so the processor is told the
        // odd rate by each route.
        double rate;
        int responseLength; // of each microphone, 2 for a failed load
    };
    // The expected length at 8000 follows from the ratio of the rates: 64 samples at 44100 come to
    // 64 * 8000 / 44100 = 11.6, which gives 12. A rate of 999 already counts as out of reach and
    // leaves the 2 samples of a failed load.
    const Case cases[] = { { 0.0, 64 },
                           { -44100.0, 64 },
                           { std::numeric_limits<double>::quiet_NaN(), 64 },
                           { std::numeric_limits<double>::infinity(), 64 },
                           { -std::numeric_limits<double>::infinity(), 64 },
                           { std::numeric_limits<double>::denorm_min(), 2 },
                           { 999.0, 2 },
                           { 8000.0, 12 },
                           { 1.0e9, 2 },
                           { 1.0e12, 2 },
                           { 1.0e300, 2 },
                           { std::numeric_limits<double>::max(), 2 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        prepare (c.rate);
        const auto text = runBlock (0.1f);
        // Each microphone reports its own failure, so a rate that cannot be reached gives two
        // lines and any other rate none.
        EXPECT_EQ (processorlog::count (text, "could not be loaded"), c.responseLength == 2 ? 2 : 0);
        for (int mic = 0; mic < 2; ++mic)
            EXPECT_EQ (processor.getEngine().getMicIR (mic).getNumSamples(), c.responseLength);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockLength; ++i)
                ASSERT_TRUE (std::isfinite (lastBlock.getSample (ch, i)));
        // (What earlier tails leave is rounding, far below 1e-6.)
        EXPECT_EQ (lastBlock.getMagnitude (0, blockLength) > 1.0e-6f, c.responseLength > 2);

        // The same processor goes on to the next case, so this return to 44100 shows both that it
        // recovers and that a bad rate leaves nothing behind to affect later cases.
        prepare (44100.0);
        runBlock (0.1f);
        EXPECT_EQ (processor.getEngine().getMicIR (0).getNumSamples(), 64);
        EXPECT_GT (lastBlock.getMagnitude (0, blockLength), 0.0f);
    }
}

TEST_F (ProcessorCycle, ClippingBlocksAreSilencedAndReported)
{
    prepare();
    runBlock();
    // With Mic 1 alone at full balance the response's absolute sum is 6, so a
    // impulse of 4 gives a peak well above 1 and a small one stays below.
    processor.setParameter (ParameterIndex::balance, -1.0f);
    // Storing a raw value with setParameter does not ask for a rebuild, as the positions in
    // RequestFlagValues show, so the new balance needs the request to be made by hand.
    processor.setParameter (ParameterIndex::create_new_IRsum, 1.0f);
    runBlock (4.0f);
    EXPECT_EQ (processor.getParameter (ParameterIndex::has_clipped), 1.0f);
    EXPECT_EQ (lastBlock.getMagnitude (0, blockLength), 0.0f);

    // The flag describes the latest block and does not latch. With an absolute sum of 6, an
    // impulse of 0.01 cannot exceed 0.06, and the 64-sample answer to the earlier impulse of 4
    // ended inside its own block.
    runBlock (0.01f);
    EXPECT_EQ (processor.getParameter (ParameterIndex::has_clipped), 0.0f);
    EXPECT_GT (lastBlock.getMagnitude (0, blockLength), 0.0f);

    // A bypass that follows a clipped block silences nothing: the Mic buttons go back.
    runBlock (4.0f);
    // Makes sure the flag is raised before the bypass, since finding it at 0 afterwards would
    // otherwise prove nothing.
    ASSERT_EQ (processor.getParameter (ParameterIndex::has_clipped), 1.0f);
    juce::MidiBuffer midi;
    processor.processBlockBypassed (lastBlock, midi);
    EXPECT_EQ (processor.getParameter (ParameterIndex::has_clipped), 0.0f);
}

TEST_F (ProcessorCycle, NonFiniteSettingsNeitherCrashNorReachTheOutput)
{
    // Kept in one processor without preparing again, so each value also meets whatever state the
    // previous one left.
    const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(), 1e30f, -1e30f };
    prepare();
    for (float v : bad)
    {
        SCOPED_TRACE (v);
        for (int index = 0; index < 17; ++index)
            processor.setParameter (index, v);
        // The loop has just overwritten the load flags with the bad value, and they act on exactly
        // 1, so they are set again to make the loads run with the bad positions and distances.
        processor.setParameter (ParameterIndex::mic1_load_new_IR, 1.0f);
        processor.setParameter (ParameterIndex::mic2_load_new_IR, 1.0f);
        runBlock (0.5f);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockLength; ++i)
                ASSERT_TRUE (std::isfinite (lastBlock.getSample (ch, i)));
    }
}

TEST_F (ProcessorCycle, ANonFiniteInputSampleDoesNotSilenceTheBlocksAfterIt)
{
    prepare();
    // Gets the loading and building out of the way, so that the NaN meets a response that is
    // already playing.
    runBlock();
    runBlock (std::numeric_limits<float>::quiet_NaN());
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < blockLength; ++i)
            ASSERT_TRUE (std::isfinite (lastBlock.getSample (ch, i)));

    // Any sum that includes a NaN is NaN, so one kept in a convolver's history would carry over
    // into this block. The clip guard would then report clipping and mute it, which the two checks
    // below would catch.
    runBlock (0.01f);
    EXPECT_EQ (processor.getParameter (ParameterIndex::has_clipped), 0.0f);
    EXPECT_GT (lastBlock.getMagnitude (0, blockLength), 0.0f);
}

TEST_F (ProcessorCycle, AnEmptyOrShortBlockBuildsTheResponseForTheAnnouncedLength)
{
    // A host may pass requests in a block of no samples, or split a block at a loop end:
    // the response is built for the block length it announced all the same.
    for (int first : { 0, 1, 17 })
    {
        SCOPED_TRACE (first);
        // Preparing raises both load flags again, so on every pass it is the short block that has
        // to do the loading and building.
        prepare();
        juce::AudioBuffer<float> shortBlock (2, first);
        shortBlock.clear();
        const auto text = processorlog::ofBlock (processor, shortBlock);
        EXPECT_EQ (processorlog::count (text, "new IRsum was created"), 1);
        EXPECT_EQ (processor.getEngine().getBuiltBlockLength(), blockLength);
        // The full convolution of a 64-sample response with a 256-sample block has 64 + 256 - 1 =
        // 319 samples. A response built for the short block's own length could be shorter than
        // that.
        EXPECT_GE (processor.getEngine().getIRsum().getNumSamples(), 64 + blockLength - 1);
        // A block of the announced length must find the response ready, with no second build.
        EXPECT_EQ (processorlog::count (runBlock(), "new IRsum was created"), 0);
    }
}

// A host's bypass passes the input through as the framework does. When processing
// resumes, nothing the blocks before the bypass started may sound again: neither the
// current response's tail nor an earlier one's still ringing at the bypass, whether the
// bypass lasted one block or many.
TEST_F (ProcessorCycle, AfterABypassNothingFromBeforeItSounds)
{
    // Replaces the files written by SetUp before anything is loaded. 4000 samples last about 15.6
    // blocks, so even the six bypassed blocks, 1536 samples, end while the old tails would still
    // be ringing.
    fixture::writeLibrary (root.folder, 4000); // tails of many blocks
    for (int bypassed : { 1, 6 })
    {
        SCOPED_TRACE (bypassed);
        prepare();
        juce::MidiBuffer midi;
        juce::AudioBuffer<float> noise (2, blockLength);
        juce::Random random (5);
        // Fills noise with new samples and processes a copy of it, so that after the call noise
        // still holds the input that a bypassed block is compared with.
        const auto play = [&] (bool bypass)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockLength; ++i)
                    noise.setSample (ch, i, 0.02f * (random.nextFloat() - 0.5f));
            juce::AudioBuffer<float> block;
            block.makeCopyOf (noise);
            // Swallows the lines printed for loads and builds; nothing here checks them.
            CaptureStdout quiet;
            if (bypass)
                processor.processBlockBypassed (block, midi);
            else
                processor.processBlock (block, midi);
            return block;
        };
        play (false);
        for (float position : { 2.0f, 3.0f, 1.0f }) // earlier responses ring on as tails
        {
            // Unlike setParameter, this path raises the load request itself, so no flag has to be
            // set before the next block.
            processor.setParameterFromHost (ParameterIndex::mic1_position, position);
            play (false);
        }
        // The first response and the three that replaced it make four convolvers sounding at once.
        // Without this the test could pass with no old tails to silence.
        ASSERT_GE (processor.getEngine().getNumSoundingConvolvers(), 4);
        for (int b = 0; b < bypassed; ++b)
        {
            // Compared for exact equality: a bypassed block must not be touched at all, not even
            // by rounding.
            const auto out = play (true);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockLength; ++i)
                    ASSERT_EQ (out.getSample (ch, i), noise.getSample (ch, i));
        }
        for (int b = 0; b < 3; ++b) // tails left by a short bypass are silent, then cleared
        {
            runBlock();
            EXPECT_EQ (lastBlock.getMagnitude (0, blockLength), 0.0f) << b;
        }
        // Only the convolver of the current response may remain; the earlier ones must have been
        // released, not merely muted.
        EXPECT_EQ (processor.getEngine().getNumSoundingConvolvers(), 1);
        runBlock (0.1f);
        EXPECT_GT (lastBlock.getMagnitude (0, blockLength), 0.0f) << "and the processor plays on";
    }
}

TEST_F (ProcessorCycle, LongerBlocksThanAnnouncedNeedNoRebuildAndStayExact)
{
    prepare();
    runBlock();
    // Copied before the long block is played, as the reference that its output is measured
    // against.
    const auto h = samplesOf (processor.getEngine().getIRsum());

    // A block far longer than the host announced: nothing is built again, and the
    // impulse's response lies at the start of the block, unwrapped.
    const int longLength = blockLength * 9 + 5;
    // 256 * 9 + 5 = 2309 samples, which is deliberately not a whole number of announced blocks.
    juce::AudioBuffer<float> block (2, longLength);
    block.clear();
    block.setSample (0, 0, 0.01f);
    const auto text = processorlog::ofBlock (processor, block);
    EXPECT_EQ (text, "");
    for (int i = 0; i < 64; ++i)
        EXPECT_NEAR (block.getSample (0, i), 0.01f * h[(size_t) i], 1e-6f) << i;
    // Everything after the 64 samples of the response must be silent; a convolution that wrapped
    // round would leave copies of it here.
    EXPECT_NEAR (block.getMagnitude (0, 64, longLength - 64), 0.0f, 1e-6f);
}

// A host's change of a setting while the processor plays (automation, the host's generic
// controls) is heard from the next block on: from then on the output is the one of a
// processor that had the setting from the start. The signal is silent for a while before
// the change, so that no tail of the old response is left to tell the two apart.
class HostChangeWhilePlaying : public ::testing::Test
{
protected:
    void SetUp() override { fixture::writeLibrary (root.folder); }

    // With an index, the raw value is stored before playback is prepared, so the very first load
    // and build already use it. The default of -1 leaves every parameter at its default.
    std::unique_ptr<Speaker_KorvanesAudioProcessor> prepared (int index = -1, float raw = 0.0f)
    {
        auto p = std::make_unique<Speaker_KorvanesAudioProcessor>();
        if (index >= 0)
            p->setParameter (index, raw);
        playback::prepare (*p, root.folder, blockLength);
        return p;
    }

    // Block 32 against responses of 64 samples, so that eco mode shortens the response.
    static constexpr int blockLength = 32, numBlocks = 16, changeBlock = 8;
    // Every run in a test plays this same input, so any difference between two outputs comes from
    // the setting and not from the signal.
    const juce::AudioBuffer<float> input = playback::signalWithGap (blockLength, numBlocks, 4, changeBlock);
    TempFolder root;
};

TEST_F (HostChangeWhilePlaying, IsHeardFromTheNextBlock)
{
    using namespace ParameterIndex;
    struct Case
    {
        int index;
        float raw;
    };
    const Case cases[] = {
        { mic1_position, 3.0f },     { mic1_distance, 1.0f },   { mic1_centre_45, 0.0f },
        { mic2_position, 2.0f },     { mic2_distance, 2.0f },   { mic2_is_activated, 0.0f },
        { solo1_is_selected, 1.0f }, { solo2_is_selected, 1.0f }, { balance, 0.5f },
        { eco_mode, 1.0f },
    };
    // 8 blocks of 32 samples put the change at sample 256, which splits each comparison into a
    // part before it and a part from it onward.
    const int changeAt = changeBlock * blockLength;
    const int rest = input.getNumSamples() - changeAt;

    auto unchanged = prepared();
    const auto before = playback::play (*unchanged, input, blockLength);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (Speaker_KorvanesAudioProcessor::parameterName (c.index));
        auto host = prepared();
        // The host interface takes values scaled to 0 to 1, so the cast gives access to
        // toNormalised, which converts the raw value of the case.
        auto& parameter = *dynamic_cast<HostParameter*> (host->getParameters()[c.index]);
        const auto played = playback::play (*host, input, blockLength, [&] (int block)
        {
            if (block == changeBlock)
                parameter.setValueNotifyingHost (parameter.toNormalised (c.raw));
        });
        // The value has gone from raw to normalised and back, and must come out exactly the same,
        // not just close.
        EXPECT_EQ (host->getParameter (c.index), c.raw);

        auto fromTheStart = prepared (c.index, c.raw);
        const auto expected = playback::play (*fromTheStart, input, blockLength);

        // Up to the change both runs have the same settings and input, so the outputs must match
        // exactly. After it, responses reached by different routes may differ by rounding, hence
        // the small tolerance in the next check.
        EXPECT_EQ (playback::maxDifference (played, before, 0, changeAt), 0.0f) << "before the change";
        EXPECT_LT (playback::maxDifference (played, expected, changeAt, rest), 1.0e-6f) << "after the change";
        // Keeps the test from passing emptily: if a setting had no effect on the sound, the check
        // above would succeed even when the change was ignored.
        EXPECT_GT (playback::maxDifference (before, expected, changeAt, rest), 1.0e-4f) << "the change is audible";
    }
}

// Hosts send unchanged values again and again: that neither reloads nor rebuilds.
TEST_F (HostChangeWhilePlaying, ARepeatedValueReloadsAndRebuildsNothing)
{
    // Playing the whole input first uses up the initial requests, so anything printed later comes
    // from the repeated values.
    auto p = prepared();
    playback::play (*p, input, blockLength);

    for (auto* parameter : p->getParameters())
        if (parameter->isAutomatable())
            parameter->setValueNotifyingHost (parameter->getValue());

    juce::AudioBuffer<float> block (2, blockLength);
    block.clear();
    // Loads and builds both print a line, so empty text shows that neither took place.
    EXPECT_EQ (processorlog::ofBlock (*p, block), "") << "no load, no rebuild";
}
} // namespace

JUCE_END_IGNORE_WARNINGS_GCC_LIKE
