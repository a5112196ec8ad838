#include <cmath>
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include "processor/HostParameter.h"
#include "processor/Speaker_KorvanesAudioProcessor.h"
#include "support/CaptureStdout.h"
#include "support/WavFixture.h"

// The offline renderer, run as a program against a small fixture library and compared
// with an independent double-precision model of the processing.
namespace
{
const juce::File renderer { KORVANES_BINARY_DIR "/tools/korvanes-render" };

struct RunResult
{
    int exitCode = -1;
    juce::String out, err;
};

juce::String quoted (const juce::String& s) { return "'" + s.replace ("'", "'\\''") + "'"; }

class Render : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (renderer.existsAsFile()) << "build korvanes-render first";
        folder = dir.getFile();
        folder.createDirectory();
        fixture::writeLibrary (folder, responseLength);
    }

    RunResult run (const juce::StringArray& args)
    {
        juce::String command = quoted (renderer.getFullPathName());
        for (const auto& a : args)
            command << " " << quoted (a);
        const auto outFile = folder.getChildFile ("stdout.txt");
        const auto errFile = folder.getChildFile ("stderr.txt");
        command << " >" << quoted (outFile.getFullPathName()) << " 2>" << quoted (errFile.getFullPathName());

        RunResult r;
        const int status = std::system (command.toRawUTF8());
        r.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
        r.out = outFile.loadFileAsString();
        r.err = errFile.loadFileAsString();
        return r;
    }

    juce::String path (const char* name) const { return folder.getChildFile (name).getFullPathName(); }

    // The normalised channel 0 of a fixture file, in double precision.
    std::vector<double> normalisedResponse (const juce::String& name, int rateIndex) const
    {
        const auto h = fixture::libraryResponse (fixture::libraryFileNames().indexOf (name), rateIndex, responseLength);
        double sum = 0.0;
        for (float v : h)
            sum += std::abs ((double) v);
        std::vector<double> result;
        for (float v : h)
            result.push_back ((double) v / sum);
        return result;
    }

    static std::vector<double> convolve (const std::vector<float>& x, const std::vector<double>& h)
    {
        std::vector<double> y (x.size(), 0.0);
        for (size_t n = 0; n < x.size(); ++n)
            for (size_t k = 0; k < h.size() && k <= n; ++k)
                y[n] += h[k] * (double) x[n - k];
        return y;
    }

    static std::vector<float> testSignal (int length, double frequency, double rate, double seedPhase)
    {
        std::vector<float> x ((size_t) length);
        for (int i = 0; i < length; ++i)
            x[(size_t) i] = (float) (0.05 * std::sin (2.0 * juce::MathConstants<double>::pi * frequency * i / rate + seedPhase)
                                     + 0.02 * std::sin (0.37 * i * i / (double) length));
        return x;
    }

    static constexpr int responseLength = 200;
    juce::TemporaryFile dir { "korvanes-render" };
    juce::File folder;
};

TEST_F (Render, MonoInputMatchesTheReferenceOnBothChannels)
{
    const int length = 5000; // not a multiple of the block: the last block is shorter
    const auto x = testSignal (length, 440.0, 48000.0, 0.0);
    ASSERT_TRUE (fixture::writeWav (folder.getChildFile ("in.wav"), { x }, 48000.0));

    const auto r = run ({ "--in", path ("in.wav"), "--out", path ("out.wav"), "--ir-root", folder.getFullPathName(),
                          "--block", "300" });
    ASSERT_EQ (r.exitCode, 0) << r.err;
    EXPECT_TRUE (r.err.endsWith ("clipped blocks: 0 of 17\n")) << r.err;
    EXPECT_TRUE (r.out.contains ("\nLocation of IRs: " + folder.getFullPathName() + "/IRs_Korvanes/48000/")) << r.out;

    double rate = 0.0;
    const auto y = fixture::readWav (folder.getChildFile ("out.wav"), &rate);
    ASSERT_EQ (y.getNumChannels(), 2);
    ASSERT_EQ (y.getNumSamples(), length);
    EXPECT_EQ (rate, 48000.0);

    // Defaults: Mic 1 centre tilted, Mic 2 Fred, both against the cloth, each at half level, times 6.
    const auto h1 = normalisedResponse ("Korvane JJ CENTRE45 0.wav", 1);
    const auto h2 = normalisedResponse ("Korvane JJ FRED45 0.wav", 1);
    std::vector<double> h (h1.size());
    for (size_t k = 0; k < h.size(); ++k)
        h[k] = 6.0 * (0.5 * h1[k] + 0.5 * h2[k]);
    const auto expected = convolve (x, h);

    double worst = 0.0;
    for (int ch = 0; ch < 2; ++ch)
        for (int n = 0; n < length; ++n)
            worst = std::max (worst, std::abs ((double) y.getSample (ch, n) - expected[(size_t) n]));
    EXPECT_LT (worst, 2e-6);
}

TEST_F (Render, StateThenSettingsInOrderOnStereoInput)
{
    const int length = 3000;
    const auto left = testSignal (length, 220.0, 44100.0, 0.0);
    const auto right = testSignal (length, 1000.0, 44100.0, 1.0);
    ASSERT_TRUE (fixture::writeWav (folder.getChildFile ("in.wav"), { left, right }, 44100.0, 24));

    // The state turns Mic 2 off and moves Mic 1; --set turns Mic 2 back on and the last
    // --set of a name wins.
    {
        Speaker_KorvanesAudioProcessor p;
        JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")
        p.setParameter (ParameterIndex::mic2_is_activated, 0.0f);
        p.setParameter (ParameterIndex::mic1_position, 1.0f);
        p.setParameter (ParameterIndex::mic1_distance, 2.0f);
        JUCE_END_IGNORE_WARNINGS_GCC_LIKE
        juce::MemoryBlock blob;
        p.getStateInformation (blob);
        ASSERT_TRUE (folder.getChildFile ("state.bin").replaceWithData (blob.getData(), blob.getSize()));
    }

    const auto r = run ({ "--in", path ("in.wav"), "--out", path ("out.wav"), "--ir-root", folder.getFullPathName(),
                          "--state", path ("state.bin"), "--set", "mic2_is_activated=1", "--set", "balance=0.8",
                          "--set", "balance=0.5", "--block", "128" });
    ASSERT_EQ (r.exitCode, 0) << r.err;

    const auto x24 = fixture::readWav (folder.getChildFile ("in.wav"));
    const auto y = fixture::readWav (folder.getChildFile ("out.wav"));
    ASSERT_EQ (y.getNumSamples(), length);

    const auto h1 = normalisedResponse ("Korvane JJ EDGE-1.wav", 0);
    const auto h2 = normalisedResponse ("Korvane JJ FRED45 0.wav", 0);
    std::vector<double> h (h1.size());
    for (size_t k = 0; k < h.size(); ++k)
        h[k] = 6.0 * (0.25 * h1[k] + 0.75 * h2[k]);

    for (int ch = 0; ch < 2; ++ch)
    {
        std::vector<float> x ((size_t) length);
        for (int n = 0; n < length; ++n)
            x[(size_t) n] = x24.getSample (ch, n);
        const auto expected = convolve (x, h);
        double worst = 0.0;
        for (int n = 0; n < length; ++n)
            worst = std::max (worst, std::abs ((double) y.getSample (ch, n) - expected[(size_t) n]));
        EXPECT_LT (worst, 2e-6) << "channel " << ch;
    }
}

TEST_F (Render, ClippedBlocksAreCounted)
{
    std::vector<float> x (1024, 0.0f);
    x[10] = 4.0f; // with the balance at -1 the first block peaks far above full scale
    ASSERT_TRUE (fixture::writeWav (folder.getChildFile ("in.wav"), { x }, 44100.0));
    const auto r = run ({ "--in", path ("in.wav"), "--out", path ("out.wav"), "--ir-root", folder.getFullPathName(),
                          "--set", "balance=-1", "--set", "mic1_position=3", "--block", "256" });
    ASSERT_EQ (r.exitCode, 0) << r.err;
    EXPECT_TRUE (r.err.endsWith ("clipped blocks: 1 of 4\n")) << r.err;
}

TEST_F (Render, BadInputIsAClearErrorAndLeavesNoOutput)
{
    ASSERT_TRUE (fixture::writeWav (folder.getChildFile ("in.wav"), { std::vector<float> (100, 0.1f) }, 44100.0));
    ASSERT_TRUE (fixture::writeWav (folder.getChildFile ("three.wav"),
                                    { std::vector<float> (10), std::vector<float> (10), std::vector<float> (10) }, 44100.0));
    folder.getChildFile ("text.wav").replaceWithText ("not a wave file");

    const auto in = path ("in.wav");
    const auto out = path ("out.wav");
    struct Case
    {
        const char* what;
        juce::StringArray args;
        int exitCode;
    };
    const Case cases[] = {
        { "unknown option", { "--in", in, "--out", out, "--gain", "2" }, 2 },
        { "unknown parameter", { "--in", in, "--out", out, "--set", "mic3_position=1" }, 2 },
        { "not a number", { "--in", in, "--out", out, "--set", "balance=left" }, 2 },
        { "no value", { "--in", in, "--out", out, "--set", "balance=" }, 2 },
        { "block too small", { "--in", in, "--out", out, "--block", "0" }, 2 },
        { "block too large", { "--in", in, "--out", out, "--block", "65537" }, 2 },
        { "block not whole", { "--in", in, "--out", out, "--block", "12.5" }, 2 },
        { "missing --out", { "--in", in }, 2 },
        { "option without value", { "--in", in, "--out" }, 2 },
        { "--at without a colon", { "--in", in, "--out", out, "--at", "mic1_position=3" }, 2 },
        { "--at without a sample", { "--in", in, "--out", out, "--at", ":mic1_position=3" }, 2 },
        { "--at at a negative sample", { "--in", in, "--out", out, "--at", "-5:mic1_position=3" }, 2 },
        { "--at at a sample that is no whole number", { "--in", in, "--out", out, "--at", "1.5:mic1_position=3" }, 2 },
        { "--at without =", { "--in", in, "--out", out, "--at", "100:mic1_position" }, 2 },
        { "--at an unknown name", { "--in", in, "--out", out, "--at", "100:mic3_position=1" }, 2 },
        { "--at a request flag", { "--in", in, "--out", out, "--at", "100:mic1_load_new_IR=1" }, 2 },
        { "--at the rebuild request", { "--in", in, "--out", out, "--at", "100:create_new_IRsum=1" }, 2 },
        { "--at the clip indicator", { "--in", in, "--out", out, "--at", "100:has_clipped=1" }, 2 },
        { "--at the eco marker", { "--in", in, "--out", out, "--at", "100:eco_mode__was_toggled=0" }, 2 },
        { "--at a value that is no number", { "--in", in, "--out", out, "--at", "100:balance=left" }, 2 },
        { "--at without a value", { "--in", in, "--out", out, "--at", "100:balance=" }, 2 },
        { "--at a NaN", { "--in", in, "--out", out, "--at", "100:balance=nan" }, 2 },
        { "missing input", { "--in", path ("none.wav"), "--out", out }, 1 },
        { "not a WAV", { "--in", path ("text.wav"), "--out", out }, 1 },
        { "three channels", { "--in", path ("three.wav"), "--out", out }, 1 },
        { "unwritable output", { "--in", in, "--out", path ("no/such/folder/out.wav") }, 1 },
        { "missing state", { "--in", in, "--out", out, "--state", path ("none.bin") }, 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto r = run (c.args);
        EXPECT_EQ (r.exitCode, c.exitCode);
        EXPECT_TRUE (r.err.startsWith ("korvanes-render: ")) << r.err;
        // One line saying what is wrong; a usage error adds the usage line.
        const auto lines = juce::StringArray::fromLines (r.err.trimEnd());
        EXPECT_EQ (lines.size(), c.exitCode == 2 ? 2 : 1) << r.err;
        if (c.exitCode == 2)
        {
            EXPECT_TRUE (lines[1].startsWith ("usage: korvanes-render ")) << r.err;
        }
        EXPECT_FALSE (folder.getChildFile ("out.wav").exists());
        EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false, "*.tmp").size(), 0);
    }
}

TEST_F (Render, HelpPrintsTheUsageWithALinePerOption)
{
    for (const char* option : { "--help", "-h" })
    {
        SCOPED_TRACE (option);
        const auto r = run ({ option });
        EXPECT_EQ (r.exitCode, 0);
        EXPECT_EQ (r.err, "");
        const auto lines = juce::StringArray::fromLines (r.out.trimEnd());
        ASSERT_GT (lines.size(), 1);
        EXPECT_TRUE (lines[0].startsWith ("usage: korvanes-render --in IN.wav --out OUT.wav")) << r.out;
        EXPECT_TRUE (lines[0].contains ("[--at SAMPLE:NAME=VALUE]...")) << r.out;
        for (const char* name : { "--in IN.wav", "--out OUT.wav", "--ir-root DIR", "--state FILE", "--set NAME=VALUE",
                                  "--at SAMPLE:NAME=VALUE", "--block N", "-h, --help" })
        {
            int found = 0;
            for (const auto& line : lines)
                found += line.startsWith (juce::String ("  ") + name) ? 1 : 0;
            EXPECT_EQ (found, 1) << name << "\n" << r.out;
        }
    }

    // Also after other options, and it renders nothing.
    const auto r = run ({ "--in", path ("none.wav"), "--help", "--out", path ("out.wav") });
    EXPECT_EQ (r.exitCode, 0);
    EXPECT_FALSE (folder.getChildFile ("out.wav").exists());
}

//==============================================================================
// Timed changes (--at): applied through the host's path before the first block that
// starts at or after their sample. Each render is compared with the processor driven
// in-process the same way (the exact block), and, where the old responses' tails have
// died away, with a render that had the final settings from the start (what is heard).
class TimedChanges : public Render
{
protected:
    struct Change
    {
        int block, index;
        float raw;
    };

    void SetUp() override
    {
        Render::SetUp();
        // A library whose responses differ in length (300 samples for FRED45 0 up to 2000
        // for CENTRE45-1) and decay slowly, so that eco mode shortens them audibly.
        library = folder.getChildFile ("timed");
        const auto names = fixture::libraryFileNames();
        for (int f = 0; f < names.size(); ++f)
        {
            std::vector<float> h ((size_t) (300 + 100 * f));
            for (size_t i = 0; i < h.size(); ++i)
                h[i] = (float) (std::pow (0.995, (double) i) * std::cos ((0.05 + 0.02 * f) * (double) i));
            ASSERT_TRUE (fixture::writeWav (library.getChildFile ("IRs_Korvanes/44100").getChildFile (names[f]), { h }, 44100.0));
        }

        const auto left = testSignal (length, 330.0, 44100.0, 0.0);
        const auto right = testSignal (length, 550.0, 44100.0, 1.0);
        ASSERT_TRUE (fixture::writeWav (folder.getChildFile ("in.wav"), { left, right }, 44100.0));
        input = fixture::readWav (folder.getChildFile ("in.wav"));
        ASSERT_EQ (input.getNumSamples(), length);
    }

    // Renders in.wav with the extra arguments; fills output and the log.
    void render (const juce::StringArray& extra, juce::AudioBuffer<float>& output, juce::String* log = nullptr)
    {
        juce::StringArray args { "--in", path ("in.wav"), "--out", path ("out.wav"), "--ir-root",
                                 library.getFullPathName(), "--block", juce::String (blockLength) };
        args.addArray (extra);
        const auto r = run (args);
        ASSERT_EQ (r.exitCode, 0) << r.err;
        output = fixture::readWav (folder.getChildFile ("out.wav"));
        ASSERT_EQ (output.getNumSamples(), length);
        if (log != nullptr)
            *log = r.out;
    }

    // The processor played in-process, with each change made through its host parameter
    // before the given block, as a plug-in wrapper makes it.
    juce::AudioBuffer<float> playInProcess (const std::vector<Change>& changes) const
    {
        Speaker_KorvanesAudioProcessor p;
        p.getEngine().setLibraryRoot (library);
        p.setPlayConfigDetails (2, 2, 44100.0, blockLength);
        CaptureStdout quiet;
        p.prepareToPlay (44100.0, blockLength);

        juce::AudioBuffer<float> output (2, length), block;
        juce::MidiBuffer midi;
        for (int start = 0, index = 0; start < length; start += blockLength, ++index)
        {
            for (const auto& c : changes)
                if (c.block == index)
                {
                    auto* parameter = dynamic_cast<HostParameter*> (p.getParameters()[c.index]);
                    parameter->setValueNotifyingHost (parameter->toNormalised (c.raw));
                }
            const int n = juce::jmin (blockLength, length - start);
            block.setSize (2, n, false, false, true);
            for (int ch = 0; ch < 2; ++ch)
                block.copyFrom (ch, 0, input, ch, start, n);
            p.processBlock (block, midi);
            for (int ch = 0; ch < 2; ++ch)
                output.copyFrom (ch, start, block, ch, 0, n);
        }
        return output;
    }

    static float difference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int from = 0,
                             int to = length)
    {
        float worst = 0.0f;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = from; i < to; ++i)
                worst = std::max (worst, std::abs (a.getSample (ch, i) - b.getSample (ch, i)));
        return worst;
    }

    // Rebuilds of the combined response, by the processor's log line for each.
    static int rebuilds (const juce::String& log)
    {
        int n = 0;
        for (int at = log.indexOf ("buffer.getNumChannels():"); at >= 0; at = log.indexOf (at + 1, "buffer.getNumChannels():"))
            ++n;
        return n;
    }

    static constexpr int blockLength = 128;
    static constexpr int length = 24000;
    // Longer than every response plus a block: past it, no tail of an earlier response.
    static constexpr int tail = 2200;
    juce::File library;
    juce::AudioBuffer<float> input;
};

TEST_F (TimedChanges, AtABlockBoundaryAndInsideABlock)
{
    using namespace ParameterIndex;
    juce::AudioBuffer<float> atBoundary, inside, justAfter, fromTheStart, unchanged;
    juce::String log;
    render ({ "--at", "6400:mic1_position=3" }, atBoundary, &log); // 6400 = 50 blocks of 128
    render ({ "--at", "6273:mic1_position=3" }, inside);           // inside block 49: heard from block 50
    render ({ "--at", "6401:mic1_position=3" }, justAfter);        // inside block 50: heard from block 51
    render ({ "--set", "mic1_position=3" }, fromTheStart);
    render ({}, unchanged);

    EXPECT_EQ (rebuilds (log), 2) << log;
    EXPECT_LT (difference (atBoundary, playInProcess ({ { 50, mic1_position, 3.0f } })), 1.0e-6f);
    EXPECT_GT (difference (atBoundary, playInProcess ({ { 49, mic1_position, 3.0f } })), 1.0e-4f) << "a block early";
    EXPECT_GT (difference (atBoundary, playInProcess ({ { 51, mic1_position, 3.0f } })), 1.0e-4f) << "a block late";
    EXPECT_EQ (difference (inside, atBoundary), 0.0f);
    EXPECT_LT (difference (justAfter, playInProcess ({ { 51, mic1_position, 3.0f } })), 1.0e-6f);

    EXPECT_EQ (difference (atBoundary, unchanged, 0, 6400), 0.0f) << "before the change";
    EXPECT_LT (difference (atBoundary, fromTheStart, 6400 + tail), 1.0e-6f) << "the new position is heard";
    EXPECT_GT (difference (unchanged, fromTheStart, 6400 + tail), 1.0e-3f) << "the change is audible";

    // At sample 0 the change comes before the first block, like --set.
    juce::AudioBuffer<float> atZero;
    render ({ "--at", "0:mic1_position=3" }, atZero);
    EXPECT_LT (difference (atZero, fromTheStart), 1.0e-6f);
}

TEST_F (TimedChanges, ToTheSameValueReloadsAndRebuildsNothing)
{
    juce::AudioBuffer<float> same, unchanged;
    juce::String log;
    render ({ "--at", "6400:mic1_position=4", "--at", "8000:balance=0", "--at", "9000:eco_mode=0.3" }, same, &log);
    render ({}, unchanged);
    EXPECT_EQ (rebuilds (log), 1) << "only the first block's" << log;
    EXPECT_EQ (difference (same, unchanged), 0.0f);
}

TEST_F (TimedChanges, ToALongerAndToAShorterResponse)
{
    using namespace ParameterIndex;
    // Mic 1 from CENTRE45 0 (1800 samples) to CENTRE45-1 (2000), then to EDGE-1 (800).
    juce::AudioBuffer<float> played, longer, shorter;
    juce::String log;
    render ({ "--at", "4000:mic1_distance=2", "--at", "12800:mic1_position=1" }, played, &log);
    render ({ "--set", "mic1_distance=2" }, longer);
    render ({ "--set", "mic1_distance=2", "--set", "mic1_position=1" }, shorter);

    EXPECT_EQ (rebuilds (log), 3) << log;
    // 4000 falls inside block 31, so the change is heard from block 32 (sample 4096).
    EXPECT_LT (difference (played, playInProcess ({ { 32, mic1_distance, 2.0f }, { 100, mic1_position, 1.0f } })), 1.0e-6f);
    EXPECT_LT (difference (played, longer, 4096 + tail, 12800), 1.0e-6f);
    EXPECT_LT (difference (played, shorter, 12800 + tail), 1.0e-6f);
    EXPECT_GT (difference (longer, shorter, 12800 + tail), 1.0e-3f);
}

TEST_F (TimedChanges, EcoModeOnAndOff)
{
    using namespace ParameterIndex;
    juce::AudioBuffer<float> played, eco, normal;
    juce::String log;
    render ({ "--at", "6400:eco_mode=1", "--at", "14080:eco_mode=0" }, played, &log);
    render ({ "--set", "eco_mode=1" }, eco);
    render ({}, normal);

    EXPECT_EQ (rebuilds (log), 3) << log;
    EXPECT_LT (difference (played, playInProcess ({ { 50, eco_mode, 1.0f }, { 110, eco_mode, 0.0f } })), 1.0e-6f);
    EXPECT_EQ (difference (played, normal, 0, 6400), 0.0f);
    EXPECT_LT (difference (played, eco, 6400 + tail, 14080), 1.0e-6f);
    EXPECT_LT (difference (played, normal, 14080 + tail), 1.0e-6f);
    EXPECT_GT (difference (eco, normal, 6400 + tail, 14080), 1.0e-4f) << "eco mode is audible";
}

// Changes due at one block apply in the order given; values outside the range clamp to
// it and stepped ones round to their nearest stop, as a host's would.
TEST_F (TimedChanges, OrderClampingAndRounding)
{
    using namespace ParameterIndex;
    juce::AudioBuffer<float> a, b, clamped, rounded;
    render ({ "--at", "6400:balance=0.5", "--at", "6300:balance=-0.5" }, a);
    render ({ "--at", "6300:balance=-0.5", "--at", "6400:balance=0.5" }, b);
    EXPECT_LT (difference (a, playInProcess ({ { 50, balance, -0.5f } })), 1.0e-6f);
    EXPECT_LT (difference (b, playInProcess ({ { 50, balance, 0.5f } })), 1.0e-6f);

    render ({ "--at", "6400:balance=7", "--at", "6400:mic2_distance=-3" }, clamped);
    EXPECT_LT (difference (clamped, playInProcess ({ { 50, balance, 1.0f }, { 50, mic2_distance, 0.0f } })), 1.0e-6f);

    render ({ "--at", "6400:mic1_position=2.6", "--at", "6400:solo2_is_selected=0.7" }, rounded);
    EXPECT_LT (difference (rounded, playInProcess ({ { 50, mic1_position, 3.0f }, { 50, solo2_is_selected, 1.0f } })),
               1.0e-6f);
}
} // namespace
