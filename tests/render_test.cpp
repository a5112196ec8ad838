#include <cmath>
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include "processor/Speaker_KorvanesAudioProcessor.h"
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
        EXPECT_FALSE (folder.getChildFile ("out.wav").exists());
        EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false, "*.tmp").size(), 0);
    }
}
} // namespace
