#include <chrono>
#include <cmath>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "processor/HostParameter.h"
#include "processor/Speaker_KorvanesAudioProcessor.h"
#include "support/BlobBytes.h"
#include "support/CaptureStdout.h"
#include "support/Playback.h"
#include "support/WavChunks.h"
#include "support/WavFixture.h"

// The offline renderer, run as a program against a small fixture library and compared
// with an independent double-precision model of the processing.
namespace
{
const juce::File renderer { KORVANES_BINARY_DIR "/tools/korvanes-render" };
// The usage the renderer prints after a usage error: rendering, and exporting a response.
constexpr int usageLines = 2;

struct RunResult
{
    int exitCode = -1;
    int signal = 0; // the signal that ended the run, 0 when it exited
    bool timedOut = false;
    juce::String out, err;
};

// How the renderer is started: in which folder, with what limit on the size of the files
// it writes (RLIMIT_FSIZE).
struct Launch
{
    juce::File workingDirectory;
    rlim_t fileSizeLimit = RLIM_INFINITY;
};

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

    // The temporary file deletes only an empty folder.
    void TearDown() override { folder.deleteRecursively(); }

    // Starts the renderer with its standard output and error going to files in folder.
    pid_t start (const juce::StringArray& args, const Launch& launch = {})
    {
        std::vector<std::string> words { renderer.getFullPathName().toStdString() };
        for (const auto& a : args)
            words.push_back (a.toStdString());
        std::vector<char*> argv;
        for (auto& w : words)
            argv.push_back (w.data());
        argv.push_back (nullptr);
        const auto outPath = folder.getChildFile ("stdout.txt").getFullPathName().toStdString();
        const auto errPath = folder.getChildFile ("stderr.txt").getFullPathName().toStdString();
        const auto workingDirectory = launch.workingDirectory.getFullPathName().toStdString();

        const pid_t pid = ::fork();
        if (pid == 0)
        {
            // Only async-signal-safe calls between fork and exec. The signals start at
            // their defaults, whatever the test runner ignores, and those that dump core
            // leave no core file.
            for (int s : { SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM,
                           SIGPROF, SIGXCPU })
                ::signal (s, SIG_DFL);
            const rlimit noCore { 0, 0 };
            ::setrlimit (RLIMIT_CORE, &noCore);
            sigset_t none;
            sigemptyset (&none);
            ::sigprocmask (SIG_SETMASK, &none, nullptr);
            const int out = ::open (outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = ::open (errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out < 0 || err < 0 || ::dup2 (out, 1) < 0 || ::dup2 (err, 2) < 0)
                ::_exit (126);
            if (! workingDirectory.empty() && ::chdir (workingDirectory.c_str()) != 0)
                ::_exit (126);
            if (launch.fileSizeLimit != RLIM_INFINITY)
            {
                const rlimit limit { launch.fileSizeLimit, launch.fileSizeLimit };
                if (::setrlimit (RLIMIT_FSIZE, &limit) != 0)
                    ::_exit (126);
            }
            ::execv (argv[0], argv.data());
            ::_exit (127);
        }
        return pid;
    }

    // Waits for a started renderer; one that hangs is killed and reported.
    RunResult finish (pid_t pid)
    {
        RunResult r;
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (120);
        while (pid > 0 && ::waitpid (pid, &status, WNOHANG) == 0)
        {
            if (std::chrono::steady_clock::now() > deadline)
            {
                ::kill (pid, SIGKILL);
                ::waitpid (pid, &status, 0);
                r.timedOut = true;
                break;
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
        r.exitCode = pid > 0 && WIFEXITED (status) ? WEXITSTATUS (status) : -1;
        r.signal = pid > 0 && WIFSIGNALED (status) ? WTERMSIG (status) : 0;
        r.out = folder.getChildFile ("stdout.txt").loadFileAsString();
        r.err = folder.getChildFile ("stderr.txt").loadFileAsString();
        return r;
    }

    RunResult run (const juce::StringArray& args, const Launch& launch = {})
    {
        const auto r = finish (start (args, launch));
        EXPECT_FALSE (r.timedOut) << "the renderer hung: " << args.joinIntoString (" ");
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
        // One line saying what is wrong; a usage error adds the usage (a line for each way
        // to call the renderer).
        const auto lines = juce::StringArray::fromLines (r.err.trimEnd());
        EXPECT_EQ (lines.size(), c.exitCode == 2 ? 1 + usageLines : 1) << r.err;
        if (c.exitCode == 2)
        {
            EXPECT_TRUE (lines[1].startsWith ("usage: korvanes-render ")) << r.err;
        }
        EXPECT_FALSE (folder.getChildFile ("out.wav").exists());
        EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false, "*.tmp").size(), 0);
    }
}

// The combined response as a file: what the processor plays, at any rate (the 44.1 kHz
// folder's responses brought to 88.2 kHz included), so that an impulse rendered with the
// same settings gives it back sample for sample.
TEST_F (Render, ExportedResponseIsWhatAnImpulseRendersTo)
{
    struct Case
    {
        double rate;
        juce::StringArray settings;
    };
    const Case cases[] = {
        { 44100.0, {} },
        { 48000.0, { "--set", "mic2_is_activated=0", "--set", "mic1_position=2", "--set", "mic1_distance=1" } },
        { 88200.0, { "--set", "balance=0.5", "--set", "eco_mode=1", "--blocks", "64" } },
        { 192000.0, { "--set", "solo2_is_selected=1", "--set", "mic2_position=3" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << c.rate << " " << c.settings.joinIntoString (" "));
        juce::StringArray exportArgs { "--export-ir", path ("ir.wav"), "--rate", juce::String ((int) c.rate), "--ir-root",
                                       folder.getFullPathName() };
        exportArgs.addArray (c.settings);
        const auto exported = run (exportArgs);
        ASSERT_EQ (exported.exitCode, 0) << exported.err;
        EXPECT_TRUE (exported.err.startsWith ("response: ")) << exported.err;

        double rate = 0.0;
        int bits = 0;
        const auto ir = fixture::readWav (folder.getChildFile ("ir.wav"), &rate, &bits);
        EXPECT_EQ (rate, c.rate);
        EXPECT_EQ (bits, 32);
        ASSERT_EQ (ir.getNumChannels(), 1);
        ASSERT_GT (ir.getNumSamples(), 10);
        EXPECT_NE (ir.getSample (0, ir.getNumSamples() - 1), 0.0f) << "cut after its last non-zero sample";

        std::vector<float> impulse ((size_t) ir.getNumSamples() + 100, 0.0f);
        impulse[0] = 0.1f;
        ASSERT_TRUE (fixture::writeWav (folder.getChildFile ("impulse.wav"), { impulse }, c.rate));
        juce::StringArray renderArgs { "--in", path ("impulse.wav"), "--out", path ("played.wav"), "--ir-root",
                                       folder.getFullPathName() };
        renderArgs.addArray (c.settings);
        const auto played = run (renderArgs);
        ASSERT_EQ (played.exitCode, 0) << played.err;
        const auto y = fixture::readWav (folder.getChildFile ("played.wav"));
        for (int n = 0; n < (int) impulse.size(); ++n)
            ASSERT_NEAR (y.getSample (0, n), n < ir.getNumSamples() ? 0.1f * ir.getSample (0, n) : 0.0f, 1e-6f) << n;
    }

    // The response needs no input, and has no time for changes.
    for (const auto& extra : { juce::StringArray { "--in", path ("impulse.wav") }, juce::StringArray { "--out", path ("x.wav") },
                               juce::StringArray { "--at", "10:balance=0" }, juce::StringArray { "--rate", "0" },
                               juce::StringArray { "--rate", "44100.5" } })
    {
        juce::StringArray args { "--export-ir", path ("ir.wav") };
        args.addArray (extra);
        EXPECT_EQ (run (args).exitCode, 2) << args.joinIntoString (" ");
    }
    EXPECT_EQ (run ({ "--in", path ("impulse.wav"), "--out", path ("x.wav"), "--rate", "48000" }).exitCode, 2);
    EXPECT_EQ (run ({ "--export-ir", path ("ir.wav"), "--ir-root", path ("nowhere") }).exitCode, 1);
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
        {
            CaptureStdout quiet;
            p.prepareToPlay (44100.0, blockLength);
        }

        return playback::play (p, input, blockLength, [&] (int index)
        {
            for (const auto& c : changes)
                if (c.block == index)
                {
                    auto* parameter = dynamic_cast<HostParameter*> (p.getParameters()[c.index]);
                    parameter->setValueNotifyingHost (parameter->toNormalised (c.raw));
                }
        });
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
//==============================================================================
// Faults and hostile input: special files, the input named as the output, a full disk,
// an interrupted render, headers that lie, missing responses. In every case the user's
// files stay as they were and nothing half-written is left behind.
class RenderFaults : public Render
{
protected:
    void SetUp() override
    {
        Render::SetUp();
        ASSERT_TRUE (fixture::writeWav (folder.getChildFile ("in.wav"), { testSignal (4000, 440.0, 44100.0, 0.0) }, 44100.0, 16));
        in = path ("in.wav");
        out = path ("out.wav");
    }

    // Every name in dir, hidden ones and links included, but not the captured output.
    static juce::String listing (const juce::File& dir)
    {
        juce::StringArray names;
        if (DIR* d = ::opendir (dir.getFullPathName().toRawUTF8()))
        {
            while (const dirent* entry = ::readdir (d))
            {
                const juce::String name (entry->d_name);
                if (name != "." && name != ".." && name != "stdout.txt" && name != "stderr.txt")
                    names.add (name);
            }
            ::closedir (d);
        }
        names.sort (false);
        return names.joinIntoString (" | ");
    }

    // Waits up to half a minute for dir's listing to differ from before (a renderer has
    // made its temporary file); false if it never does.
    static bool waitForAChangeIn (const juce::File& dir, const juce::String& before)
    {
        for (int i = 0; i < 30000; ++i)
        {
            if (listing (dir) != before)
                return true;
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        return false;
    }

    static juce::MemoryBlock bytesOf (const juce::File& file)
    {
        juce::MemoryBlock block;
        file.loadFileAsData (block);
        return block;
    }

    // A WAV file byte by byte, for headers no writer makes: a 16-byte format chunk with the
    // given fields, an optional chunk, and a data chunk that declares dataBytes and holds
    // samples.
    static juce::MemoryBlock rawWav (int formatTag, int channels, juce::uint32 rate, int bits,
                                     const juce::MemoryBlock& samples, juce::uint32 dataBytes,
                                     const juce::MemoryBlock& chunkBefore = {})
    {
        juce::MemoryOutputStream o;
        o.write ("RIFF", 4);
        o.writeInt ((int) (juce::uint32) juce::jmin<juce::uint64> (0xffffffffu, 4 + 24 + chunkBefore.getSize() + 8 + dataBytes));
        o.write ("WAVEfmt ", 8);
        o.writeInt (16);
        o.writeShort ((short) formatTag);
        o.writeShort ((short) channels);
        o.writeInt ((int) rate);
        o.writeInt ((int) (rate * (juce::uint32) (channels * bits / 8)));
        o.writeShort ((short) (channels * bits / 8));
        o.writeShort ((short) bits);
        o << chunkBefore;
        o.write ("data", 4);
        o.writeInt ((int) dataBytes);
        o << samples;
        return o.getMemoryBlock();
    }

    // 16-bit samples of a signal, channels interleaved.
    static juce::MemoryBlock pcm16 (int frames, int channels)
    {
        juce::MemoryOutputStream o;
        const auto x = testSignal (frames * channels, 300.0, 44100.0, 0.5);
        for (float v : x)
            o.writeShort ((short) std::lround (v * 32767.0f));
        return o.getMemoryBlock();
    }

    // A WAV file of these chunks in this order (see support/WavChunks.h); riffSize
    // overrides the size its RIFF header declares.
    static juce::MemoryBlock wavOfChunks (const std::vector<wavchunks::Chunk>& chunks, juce::int64 riffSize = -1)
    {
        const auto file = wavchunks::waveFile (chunks, "RIFF", riffSize);
        return { file.data(), file.size() };
    }

    static void expectOneErrorLine (const RunResult& r, int exitCode, const char* says)
    {
        EXPECT_EQ (r.exitCode, exitCode) << r.err;
        const auto lines = juce::StringArray::fromLines (r.err.trimEnd());
        ASSERT_EQ (lines.size(), exitCode == 2 ? 1 + usageLines : 1) << r.err;
        EXPECT_TRUE (lines[0].startsWith ("korvanes-render: ")) << r.err;
        EXPECT_TRUE (lines[0].contains (says)) << r.err;
        EXPECT_FALSE (r.err.contains ("clipped blocks")) << r.err;
    }

    juce::String in, out;
};

TEST_F (RenderFaults, SpecialFilesAreRefusedAndLeftAsTheyAre)
{
    ASSERT_EQ (::mkfifo (path ("fifo").toRawUTF8(), 0644), 0);
    ASSERT_TRUE (folder.getChildFile ("folder").createDirectory());
    ASSERT_TRUE (folder.getChildFile ("folder/keep.txt").replaceWithText ("keep"));
    ASSERT_EQ (::symlink (path ("nowhere.wav").toRawUTF8(), path ("dangling.wav").toRawUTF8()), 0);

    // A socket file is refused like the FIFO, unopened (nobody can open one, root
    // included); the renderer used to crash on one.
    const int sock = ::socket (AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE (sock, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const auto socketPath = path ("in.sock");
    ASSERT_LT ((size_t) socketPath.getNumBytesAsUTF8(), sizeof (address.sun_path));
    std::strcpy (address.sun_path, socketPath.toRawUTF8());
    ASSERT_EQ (::bind (sock, (const sockaddr*) &address, sizeof (address)), 0);

    struct Case
    {
        const char* what;
        juce::StringArray args;
        const char* says;
    };
    std::vector<Case> cases = {
        { "input a FIFO (opening it would wait for a writer)", { "--in", path ("fifo"), "--out", out }, "not a regular file" },
        { "input a folder", { "--in", path ("folder"), "--out", out }, "not a regular file" },
        { "input a socket", { "--in", socketPath, "--out", out }, "cannot read input" },
        { "state a FIFO", { "--in", in, "--out", out, "--state", path ("fifo") }, "not a regular file" },
        { "output a FIFO", { "--in", in, "--out", path ("fifo") }, "not a regular file" },
        { "output a folder", { "--in", in, "--out", path ("folder") }, "not a regular file" },
        { "output a link to nothing", { "--in", in, "--out", path ("dangling.wav") }, "a link to nothing" },
    };
    // Root reads whatever the permission bits say; elsewhere a file without them is
    // another input that cannot be opened.
    if (::geteuid() != 0)
    {
        folder.getChildFile ("locked.wav").replaceWithData (bytesOf (folder.getChildFile ("in.wav")).getData(), 100);
        ASSERT_EQ (::chmod (path ("locked.wav").toRawUTF8(), 0), 0);
        cases.push_back ({ "input without read permission", { "--in", path ("locked.wav"), "--out", out }, "Permission denied" });
    }

    const auto before = listing (folder);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        expectOneErrorLine (run (c.args), 1, c.says);
        EXPECT_EQ (listing (folder), before);
        struct stat info;
        ASSERT_EQ (::stat (path ("fifo").toRawUTF8(), &info), 0);
        EXPECT_TRUE (S_ISFIFO (info.st_mode));
        EXPECT_EQ (folder.getChildFile ("folder/keep.txt").loadFileAsString(), "keep");
        EXPECT_FALSE (folder.getChildFile ("nowhere.wav").exists());
    }
    ::close (sock);
    ::unlink (socketPath.toRawUTF8()); // a folder's recursive delete passes sockets by
}

TEST_F (RenderFaults, OutputNamingAnInputIsAUsageErrorHoweverSpelt)
{
    ASSERT_TRUE (folder.getChildFile ("sub").createDirectory());
    ASSERT_EQ (::symlink ("in.wav", path ("link.wav").toRawUTF8()), 0);
    ASSERT_EQ (::link (in.toRawUTF8(), path ("hard.wav").toRawUTF8()), 0);
    ASSERT_TRUE (folder.getChildFile ("state.bin").replaceWithText ("<state/>"));
    const auto input = bytesOf (folder.getChildFile ("in.wav"));

    const juce::File here = folder;
    struct Case
    {
        const char* what;
        juce::StringArray args;
    };
    const Case cases[] = {
        { "the same absolute path", { "--in", in, "--out", in } },
        { "relative against absolute", { "--in", in, "--out", "in.wav" } },
        { "with ./", { "--in", "in.wav", "--out", "./in.wav" } },
        { "through another folder", { "--in", in, "--out", "sub/../in.wav" } },
        { "a symbolic link to the input", { "--in", in, "--out", "link.wav" } },
        { "a hard link to the input", { "--in", "hard.wav", "--out", in } },
        { "the state file", { "--in", in, "--out", "state.bin", "--state", path ("state.bin") } },
    };
    const auto before = listing (folder);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        expectOneErrorLine (run (c.args, { here }), 2, "--out names the");
        EXPECT_EQ (bytesOf (folder.getChildFile ("in.wav")), input);
        EXPECT_EQ (folder.getChildFile ("state.bin").loadFileAsString(), "<state/>");
        EXPECT_EQ (listing (folder), before);
    }

    // A link to some other file is followed: the link stays, the file gets the render.
    ASSERT_TRUE (folder.getChildFile ("earlier.wav").replaceWithText ("earlier"));
    ASSERT_EQ (::symlink ("earlier.wav", path ("to-earlier.wav").toRawUTF8()), 0);
    const auto r = run ({ "--in", in, "--out", path ("to-earlier.wav"), "--ir-root", folder.getFullPathName() });
    ASSERT_EQ (r.exitCode, 0) << r.err;
    EXPECT_TRUE (folder.getChildFile ("to-earlier.wav").isSymbolicLink());
    EXPECT_EQ (fixture::readWav (folder.getChildFile ("earlier.wav")).getNumSamples(), 4000);
}

//------------------------------------------------------------------------------
// A write that fails part-way: exit 1, the temporary file gone, an earlier output of that
// name kept as it was.
class FailedWrite : public RenderFaults
{
protected:
    // Renders into target over an earlier file with room bytes left for the output (room is
    // asked once the earlier file stands): once far too little, so that a write in the
    // middle fails, and once a kilobyte too little, so that only the last bytes, written as
    // the file is closed, find no space.
    void expectEarlierOutputKept (const juce::File& target, const std::function<juce::int64()>& room,
                                  const Launch& launch = {})
    {
        const auto measured = run ({ "--in", in, "--out", path ("measure.wav"), "--ir-root", folder.getFullPathName() });
        ASSERT_EQ (measured.exitCode, 0) << measured.err;
        const auto headerBytes = folder.getChildFile ("measure.wav").getSize() - 4000 * 8; // 2 floats a frame
        ASSERT_TRUE (folder.getChildFile ("measure.wav").deleteFile());

        for (const juce::int64 excess : { 300000, 1000 })
        {
            SCOPED_TRACE ("the output " + juce::String (excess) + " bytes larger than the room");
            ASSERT_TRUE (target.replaceWithText ("an earlier render"));
            const int frames = (int) ((room() + excess - headerBytes) / 8);
            ASSERT_TRUE (fixture::writeWav (folder.getChildFile ("second.wav"), { testSignal (frames, 220.0, 44100.0, 0.0) },
                                            44100.0, 16));
            const auto before = listing (target.getParentDirectory());
            const auto r = run ({ "--in", path ("second.wav"), "--out", target.getFullPathName(), "--ir-root",
                                  folder.getFullPathName(), "--block", "16" },
                                launch);
            expectOneErrorLine (r, 1, "cannot write output");
            EXPECT_EQ (target.loadFileAsString(), "an earlier render");
            EXPECT_EQ (listing (target.getParentDirectory()), before);
        }
    }

    void TearDown() override
    {
        if (mounted != juce::File())
            ::umount2 (mounted.getFullPathName().toRawUTF8(), MNT_DETACH);
        Render::TearDown();
    }

    juce::File mounted;
};

TEST_F (FailedWrite, FullDiskOnATinyTmpfs)
{
    const auto small = folder.getChildFile ("small");
    ASSERT_TRUE (small.createDirectory());
    if (::mount ("tmpfs", small.getFullPathName().toRawUTF8(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror (errno) << "); FileSizeLimit covers the writer";
    mounted = small;
    const auto freeBytes = [&small]
    {
        struct statvfs info;
        return ::statvfs (small.getFullPathName().toRawUTF8(), &info) == 0
                   ? (juce::int64) info.f_bavail * (juce::int64) info.f_frsize
                   : (juce::int64) 0;
    };
    expectEarlierOutputKept (small.getChildFile ("out.wav"), freeBytes);
    EXPECT_TRUE (folder.getChildFile ("stderr.txt").loadFileAsString().contains ("No space left on device"));
}

// Where mounting is not allowed, a limit on the size of the files the renderer writes
// makes its writes fail the same way (it ignores SIGXFSZ, so the write reports the error).
TEST_F (FailedWrite, FileSizeLimit)
{
    constexpr rlim_t limit = 64 * 1024;
    expectEarlierOutputKept (folder.getChildFile ("out.wav"), [] { return (juce::int64) limit; }, { {}, limit });
    EXPECT_TRUE (folder.getChildFile ("stderr.txt").loadFileAsString().contains ("File too large"));
}

TEST_F (RenderFaults, InterruptedRenderLeavesNoTemporaryFile)
{
    // A minute of input in blocks of one sample, seconds of work: the render is still
    // running when the signal comes.
    ASSERT_TRUE (fixture::writeWav (folder.getChildFile ("long.wav"), { testSignal (60 * 44100, 330.0, 44100.0, 0.0) },
                                    44100.0, 16));
    for (int signalNumber : { SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU })
    {
        SCOPED_TRACE (::strsignal (signalNumber));
        ASSERT_TRUE (folder.getChildFile ("out.wav").replaceWithText ("an earlier render"));
        const auto before = listing (folder);

        // The signal comes as soon as the output is being written, into whatever new file.
        const pid_t pid = start ({ "--in", path ("long.wav"), "--out", out, "--ir-root", folder.getFullPathName(),
                                   "--block", "1" });
        ASSERT_GT (pid, 0);
        const bool writing = waitForAChangeIn (folder, before);
        ::kill (pid, signalNumber);
        const auto r = finish (pid);
        ASSERT_TRUE (writing) << "no temporary output appeared\n" << r.err;

        EXPECT_EQ (r.signal, signalNumber) << "exit code " << r.exitCode << "\n" << r.err;
        EXPECT_EQ (listing (folder), before);
        EXPECT_EQ (folder.getChildFile ("out.wav").loadFileAsString(), "an earlier render");
    }
}

// An input cut short while it is read (another program rewriting it) would otherwise
// be rendered with its missing part as silence and reported as done.
TEST_F (RenderFaults, InputCutShortDuringTheRenderIsAFileError)
{
    ASSERT_TRUE (fixture::writeWav (folder.getChildFile ("long.wav"), { testSignal (60 * 44100, 330.0, 44100.0, 0.0) },
                                    44100.0, 16));
    ASSERT_TRUE (folder.getChildFile ("out.wav").replaceWithText ("an earlier render"));
    const auto before = listing (folder);

    const pid_t pid = start ({ "--in", path ("long.wav"), "--out", out, "--ir-root", folder.getFullPathName(), "--block", "1" });
    ASSERT_GT (pid, 0);
    const bool writing = waitForAChangeIn (folder, before);
    ASSERT_EQ (::truncate (path ("long.wav").toRawUTF8(), 10000), 0);
    const auto r = finish (pid);
    ASSERT_TRUE (writing) << "no temporary output appeared\n" << r.err;

    expectOneErrorLine (r, 1, "(it became shorter while it was read)");
    EXPECT_EQ (listing (folder), before);
    EXPECT_EQ (folder.getChildFile ("out.wav").loadFileAsString(), "an earlier render");
}

// The output's folder renamed while the render writes into it: the render fails (the
// path asked for leads nowhere now) or is ended by a signal, and either way the folder,
// under its new name, holds what it held before.
TEST_F (RenderFaults, OutputFolderRenamedDuringTheRenderKeepsNoTemporaryFile)
{
    ASSERT_TRUE (fixture::writeWav (folder.getChildFile ("long.wav"), { testSignal (10 * 44100, 330.0, 44100.0, 0.0) },
                                    44100.0, 16));
    const auto renders = folder.getChildFile ("renders");
    const auto moved = folder.getChildFile ("renders-moved");

    for (const int signalNumber : { 0, SIGTERM })
    {
        SCOPED_TRACE (signalNumber == 0 ? "runs to its end" : "ended by SIGTERM");
        moved.deleteRecursively();
        ASSERT_TRUE (renders.createDirectory());
        ASSERT_TRUE (renders.getChildFile ("out.wav").replaceWithText ("an earlier render"));
        const auto before = listing (renders);

        const pid_t pid = start ({ "--in", path ("long.wav"), "--out", renders.getChildFile ("out.wav").getFullPathName(),
                                   "--ir-root", folder.getFullPathName(), "--block", "1" });
        ASSERT_GT (pid, 0);
        const bool writing = waitForAChangeIn (renders, before);
        ASSERT_EQ (::rename (renders.getFullPathName().toRawUTF8(), moved.getFullPathName().toRawUTF8()), 0);
        if (signalNumber != 0)
            ::kill (pid, signalNumber);
        const auto r = finish (pid);
        ASSERT_TRUE (writing) << "no temporary output appeared\n" << r.err;

        if (signalNumber != 0)
        {
            EXPECT_EQ (r.signal, signalNumber) << "exit code " << r.exitCode << "\n" << r.err;
        }
        else
        {
            expectOneErrorLine (r, 1, "its folder was moved or replaced during the write");
        }
        EXPECT_EQ (listing (moved), before);
        EXPECT_FALSE (renders.exists());
    }
}

TEST_F (RenderFaults, InputShorterThanItsHeaderRendersTheFramesItHolds)
{
    struct Case
    {
        const char* what;
        int channels, framesHeld, extraBytes;
        juce::uint32 dataBytes;
    };
    const Case cases[] = {
        { "4 KB declaring 4 GB", 1, 2000, 0, 0xfffffff0u },
        { "cut inside a frame", 2, 1000, 3, 3000 * 4 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto samples = pcm16 (c.framesHeld, c.channels);
        juce::MemoryBlock held (samples);
        held.append (samples.getData(), (size_t) c.extraBytes); // part of one more frame
        const auto damaged = rawWav (1, c.channels, 44100, 16, held, c.dataBytes);
        const auto whole = rawWav (1, c.channels, 44100, 16, samples, (juce::uint32) samples.getSize());
        ASSERT_TRUE (folder.getChildFile ("damaged.wav").replaceWithData (damaged.getData(), damaged.getSize()));
        ASSERT_TRUE (folder.getChildFile ("whole.wav").replaceWithData (whole.getData(), whole.getSize()));

        const auto r = run ({ "--in", path ("damaged.wav"), "--out", out, "--ir-root", folder.getFullPathName(), "--block", "300" });
        const auto reference = run ({ "--in", path ("whole.wav"), "--out", path ("reference.wav"), "--ir-root",
                                      folder.getFullPathName(), "--block", "300" });
        ASSERT_EQ (r.exitCode, 0) << r.err;
        ASSERT_EQ (reference.exitCode, 0) << reference.err;

        const auto lines = juce::StringArray::fromLines (r.err.trimEnd());
        ASSERT_EQ (lines.size(), 2) << r.err;
        const auto declared = (juce::int64) c.dataBytes / (2 * c.channels);
        EXPECT_EQ (lines[0], "korvanes-render: the input holds " + juce::String (c.framesHeld) + " frames, fewer than the "
                                 + juce::String (declared) + " its header declares; rendered " + juce::String (c.framesHeld));
        EXPECT_EQ (lines[1], reference.err.trimEnd());

        EXPECT_LT (folder.getChildFile ("out.wav").getSize(), 20000);
        EXPECT_EQ (bytesOf (folder.getChildFile ("out.wav")), bytesOf (folder.getChildFile ("reference.wav")));
    }
}

// Formats JUCE's reader would turn into silence, rates the output's header cannot hold,
// and a metadata chunk that makes the reader allocate gigabytes.
TEST_F (RenderFaults, UnreadableFormatsAndAbsurdRatesAreFileErrors)
{
    const auto samples = pcm16 (500, 1);
    const wavchunks::Chunk data { "data", blobbytes::bytesOf (samples) };
    juce::MemoryOutputStream hugeBext;
    hugeBext.write ("bext", 4);
    hugeBext.writeInt ((int) 0xfffffff0u);
    hugeBext.writeRepeatedByte (0, 64);

    struct Case
    {
        const char* what;
        juce::MemoryBlock file;
        const char* says;
    };
    const Case cases[] = {
        { "12-bit PCM", rawWav (1, 1, 44100, 12, samples, (juce::uint32) samples.getSize()), "12-bit PCM" },
        { "20-bit PCM", rawWav (1, 2, 44100, 20, samples, (juce::uint32) samples.getSize()), "20-bit PCM" },
        { "16-bit float", rawWav (3, 1, 44100, 16, samples, (juce::uint32) samples.getSize()), "16-bit float" },
        { "64-bit float", rawWav (3, 1, 44100, 64, samples, (juce::uint32) samples.getSize()), "cannot read 64-bit float samples" },
        { "A-law", rawWav (6, 1, 44100, 8, samples, (juce::uint32) samples.getSize()), "cannot read A-law samples" },
        { "mu-law", rawWav (7, 1, 44100, 8, samples, (juce::uint32) samples.getSize()), "cannot read mu-law samples" },
        { "Microsoft ADPCM", rawWav (2, 1, 44100, 4, samples, (juce::uint32) samples.getSize()), "cannot read ADPCM samples" },
        { "IMA ADPCM", rawWav (0x11, 1, 44100, 4, samples, (juce::uint32) samples.getSize()), "cannot read ADPCM samples" },
        { "MPEG in an extensible header", wavOfChunks ({ wavchunks::extensibleFmtChunk (16, 0x55, 44100), data }),
          "cannot read format 0x0055 samples" },
        { "64-bit float in an extensible header", wavOfChunks ({ wavchunks::extensibleFmtChunk (64, 3, 44100), data }),
          "cannot read 64-bit float samples" },
        { "a rate whose byte rate overflows", rawWav (1, 1, 268435456, 16, samples, (juce::uint32) samples.getSize()),
          "sample rate too high" },
        { "a rate beyond 2^31", rawWav (1, 1, 4000000000u, 16, samples, (juce::uint32) samples.getSize()), "not a WAV file" },
        { "a bext chunk declaring 4 GB", rawWav (1, 1, 44100, 16, samples, (juce::uint32) samples.getSize(),
                                                 hugeBext.getMemoryBlock()),
          "damaged WAV file" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (folder.getChildFile ("odd.wav").replaceWithData (c.file.getData(), c.file.getSize()));
        const auto before = listing (folder);
        expectOneErrorLine (run ({ "--in", path ("odd.wav"), "--out", out, "--ir-root", folder.getFullPathName() }), 1, c.says);
        EXPECT_EQ (listing (folder), before);
    }

    // The highest rate whose byte rate fits still renders, and says so in its header. (Its
    // responses are recorded at that rate too: no resampling reaches it from 44.1 kHz.)
    const auto fastest = rawWav (1, 1, 268435455, 16, samples, (juce::uint32) samples.getSize());
    ASSERT_TRUE (folder.getChildFile ("fastest.wav").replaceWithData (fastest.getData(), fastest.getSize()));
    const auto fastLibrary = folder.getChildFile ("fast");
    for (const char* name : { "Korvane JJ CENTRE45 0.wav", "Korvane JJ FRED45 0.wav" })
        ASSERT_TRUE (fixture::writeWav (fastLibrary.getChildFile ("IRs_Korvanes/44100").getChildFile (name),
                                        { std::vector<float> (50, 0.01f) }, 268435455.0));
    const auto r = run ({ "--in", path ("fastest.wav"), "--out", out, "--ir-root", fastLibrary.getFullPathName() });
    ASSERT_EQ (r.exitCode, 0) << r.err;
    double rate = 0.0;
    EXPECT_EQ (fixture::readWav (folder.getChildFile ("out.wav"), &rate).getNumSamples(), 500);
    EXPECT_EQ (rate, 268435455.0);
}

// Files JUCE's reader takes for inputs of no frames, although they hold samples it never
// reaches: a file error that says why, not an empty render.
TEST_F (RenderFaults, InputWhoseSamplesAreNeverReachedIsAFileError)
{
    const wavchunks::Chunk data { "data", blobbytes::bytesOf (pcm16 (500, 1)) };
    const auto fmt = wavchunks::fmtChunk (1, 16, 1, 0, 44100);
    const wavchunks::Chunk junk { "JUNK", wavchunks::Bytes (64, 0), 0xfffffff0 };

    struct Case
    {
        const char* what;
        juce::MemoryBlock file;
        const char* says;
    };
    const Case cases[] = {
        { "an empty unknown chunk before the data", wavOfChunks ({ fmt, { "abcd", {} }, data }),
          "(its chunks end at an empty \"abcd\" chunk at byte 36, before any data chunk)" },
        { "the format after the data", wavOfChunks ({ data, fmt }),
          "(its data chunk comes before its format chunk)" },
        { "a RIFF size that ends before the data", wavOfChunks ({ fmt, data }, 4 + 8 + 16),
          "(the size in its header ends it at byte 36, before any data chunk)" },
        { "a RIFF size of 0, before the format", wavOfChunks ({ fmt, data }, 0),
          "(the size in its header ends it at byte 12, before any data chunk)" },
        { "an empty unknown chunk before the format", wavOfChunks ({ { "abcd", {} }, fmt, data }),
          "(its chunks end at an empty \"abcd\" chunk at byte 12, before any data chunk)" },
        { "a JUNK chunk claiming gigabytes", wavOfChunks ({ fmt, junk, data }),
          "(its \"JUNK\" chunk at byte 36 runs past the end of the file, before any data chunk)" },
        { "no data chunk", wavOfChunks ({ fmt }), "(it has no data chunk)" },
        { "no format chunk", wavOfChunks ({ data }), "(it has no format chunk)" },
    };
    const auto before = listing (folder);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (folder.getChildFile ("odd.wav").replaceWithData (c.file.getData(), c.file.getSize()));
        const auto r = run ({ "--in", path ("odd.wav"), "--out", out, "--ir-root", folder.getFullPathName() });
        expectOneErrorLine (r, 1, "no samples found in the WAV file ");
        EXPECT_TRUE (r.err.contains (c.says)) << r.err;
        ASSERT_TRUE (folder.getChildFile ("odd.wav").deleteFile());
        EXPECT_EQ (listing (folder), before);
    }

    // A data chunk of no samples is an input of no frames, rendered as such.
    const auto empty = wavOfChunks ({ fmt, { "data", {} } });
    ASSERT_TRUE (folder.getChildFile ("empty.wav").replaceWithData (empty.getData(), empty.getSize()));
    const auto r = run ({ "--in", path ("empty.wav"), "--out", out, "--ir-root", folder.getFullPathName() });
    EXPECT_EQ (r.exitCode, 0) << r.err;
    EXPECT_EQ (fixture::readWav (folder.getChildFile ("out.wav")).getNumSamples(), 0);
}

TEST_F (RenderFaults, MissingResponseLibraryIsAFileError)
{
    // The root one level too deep, and a library without the input's rate.
    const auto tooDeep = folder.getChildFile ("IRs_Korvanes");
    const auto partial = folder.getChildFile ("partial");
    ASSERT_TRUE (partial.getChildFile ("IRs_Korvanes/44100").createDirectory());
    ASSERT_TRUE (partial.getChildFile ("IRs_Korvanes/96000").createDirectory());
    ASSERT_TRUE (fixture::writeWav (folder.getChildFile ("in48.wav"), { testSignal (2000, 440.0, 48000.0, 0.0) }, 48000.0));

    struct Case
    {
        const char* what;
        juce::String input, root, missing;
    };
    const Case cases[] = {
        { "--ir-root one level too deep", in, tooDeep.getFullPathName(), tooDeep.getFullPathName() + "/IRs_Korvanes/44100/" },
        { "no folder for the rate", path ("in48.wav"), partial.getFullPathName(), partial.getFullPathName() + "/IRs_Korvanes/48000/" },
    };
    const auto before = listing (folder);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto r = run ({ "--in", c.input, "--out", out, "--ir-root", c.root });
        expectOneErrorLine (r, 1, "");
        EXPECT_EQ (r.err, "korvanes-render: no response library at " + c.missing + "\n");
        EXPECT_EQ (listing (folder), before);
    }
}

// A render in which no response could be loaded at all is silence, not a render: exit 1
// after the lines that name the files, and no output. (One microphone loading is enough;
// see the test below.)
TEST_F (RenderFaults, NothingLoadedFromTheLibraryIsAFileError)
{
    const auto rateFolder = folder.getChildFile ("IRs_Korvanes/44100");
    const auto says = [&rateFolder] (const char* name)
    { return "korvanes-render: response could not be loaded, its microphone played silence: " + rateFolder.getFullPathName() + "/" + name; };

    struct Case
    {
        const char* what;
        std::function<void()> prepare;
        juce::StringArray extra;
        juce::StringArray lines; // before the closing error
    };
    const Case cases[] = {
        { "an empty rate folder",
          [&] { ASSERT_TRUE (rateFolder.deleteRecursively() && rateFolder.createDirectory()); },
          {},
          { says ("Korvane JJ CENTRE45 0.wav"), says ("Korvane JJ FRED45 0.wav") } },
        { "every file loaded is damaged, at every load",
          [&] {
              for (const char* name : { "Korvane JJ CENTRE45 0.wav", "Korvane JJ FRED45 0.wav", "Korvane JJ EDGE 0.wav" })
                  ASSERT_TRUE (rateFolder.getChildFile (name).replaceWithText ("RIFF but no wave"));
          },
          { "--at", "1024:mic1_position=1" },
          { says ("Korvane JJ CENTRE45 0.wav"), says ("Korvane JJ FRED45 0.wav"), says ("Korvane JJ EDGE 0.wav") } },
        { "positions that name no file", {}, { "--set", "mic1_position=5", "--set", "mic2_position=5" },
          { "korvanes-render: warning: --set mic1_position=5: outside the range 0 to 4; written as given",
            "korvanes-render: warning: --set mic2_position=5: outside the range 0 to 4; written as given",
            says ("Korvane JJ  0.wav") } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        fixture::writeLibrary (folder, responseLength);
        if (c.prepare)
            c.prepare();
        ASSERT_TRUE (folder.getChildFile ("out.wav").replaceWithText ("an earlier render"));
        const auto before = listing (folder);

        juce::StringArray args { "--in", in, "--out", out, "--ir-root", folder.getFullPathName(), "--block", "256" };
        args.addArray (c.extra);
        const auto r = run (args);
        EXPECT_EQ (r.exitCode, 1) << r.err;
        auto expected = c.lines;
        expected.add ("korvanes-render: no response could be loaded from " + rateFolder.getFullPathName() + "/");
        EXPECT_EQ (juce::StringArray::fromLines (r.err.trimEnd()), expected) << r.err;
        EXPECT_EQ (listing (folder), before);
        EXPECT_EQ (folder.getChildFile ("out.wav").loadFileAsString(), "an earlier render");
    }
}

// At a rate no response can be brought to, every load fails however sound the files: the
// closing line names the rate as the cause, for a render and for an exported response.
TEST_F (RenderFaults, RateNoResponseCanBeBroughtToIsNamed)
{
    fixture::writeLibrary (folder, responseLength);
    for (const int rate : { 500, 2000000 })
    {
        SCOPED_TRACE (rate);
        ASSERT_TRUE (fixture::writeWav (folder.getChildFile ("odd-rate.wav"), { testSignal (3000, 100.0, rate, 0.0) }, rate, 16));
        const juce::StringArray ways[] = {
            { "--in", path ("odd-rate.wav"), "--out", out, "--ir-root", folder.getFullPathName() },
            { "--export-ir", out, "--rate", juce::String (rate), "--ir-root", folder.getFullPathName() },
        };
        for (const auto& args : ways)
        {
            const auto r = run (args);
            EXPECT_EQ (r.exitCode, 1) << r.err;
            const auto lines = juce::StringArray::fromLines (r.err.trimEnd());
            EXPECT_TRUE (lines[lines.size() - 1].endsWith ("(at " + juce::String (rate)
                                                           + " Hz: responses are brought only to rates from 1000 to 1536000 Hz)"))
                << r.err;
            EXPECT_FALSE (folder.getChildFile ("out.wav").exists());
        }
    }
}

// --state takes state files only: anything else is a file error that says why, where the
// restore itself would have ignored it and rendered the defaults.
TEST_F (RenderFaults, StateThatIsNotAStateFileIsAFileError)
{
    const auto blob = [] (const std::string& xml)
    {
        const auto bytes = blobbytes::blobFromXml (xml);
        return juce::MemoryBlock (bytes.data(), bytes.size());
    };
    const juce::String settingsText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES/>\n");
    const juce::MemoryBlock settingsXml (settingsText.toRawUTF8(), settingsText.getNumBytesAsUTF8());

    struct Case
    {
        const char* what;
        juce::MemoryBlock bytes;
        const char* why;
    };
    const Case cases[] = {
        { "an empty file", {}, "it is empty" },
        { "a WAV file", bytesOf (folder.getChildFile ("in.wav")), "it does not begin with \"VC2!\"" },
        { "the settings file", settingsXml, "it does not begin with \"VC2!\"" },
        { "a blob whose text is not XML", blob ("<Root><eco_mode>1</eco_mode>"), "its text is not XML" },
        { "a blob the restore refuses as unsafe", blob ("<!DOCTYPE Root><Root/>"), "its text is not XML that can be read safely" },
        { "another plug-in's state", blob ("<PARAMETERS><PARAM id=\"balance\" value=\"1\"/></PARAMETERS>"),
          "none of its elements is a setting" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto state = folder.getChildFile ("odd.state");
        ASSERT_TRUE (state.deleteFile() && state.create().wasOk());
        ASSERT_TRUE (c.bytes.isEmpty() || state.replaceWithData (c.bytes.getData(), c.bytes.getSize()));
        const auto before = listing (folder);
        const auto r = run ({ "--in", in, "--out", out, "--ir-root", folder.getFullPathName(), "--state", state.getFullPathName() });
        expectOneErrorLine (r, 1, "");
        EXPECT_EQ (r.err, "korvanes-render: not a state file: " + juce::String (c.why) + ": " + state.getFullPathName() + "\n");
        EXPECT_EQ (listing (folder), before);
    }

    // Every part of a state file is optional but the header and the root; the restore
    // takes names in any case and skips elements it does not know beside them.
    for (const char* xml : { "<Root/>", "<Root><BALANCE>1</BALANCE><extra>2</extra></Root>" })
    {
        SCOPED_TRACE (xml);
        const auto bare = blob (xml);
        ASSERT_TRUE (folder.getChildFile ("bare.state").replaceWithData (bare.getData(), bare.getSize()));
        EXPECT_EQ (run ({ "--in", in, "--out", out, "--ir-root", folder.getFullPathName(), "--state", path ("bare.state") }).exitCode, 0);
    }
}

// --set writes any raw value, as the processor takes it, but says on standard error when
// the value is one a user could not set, one line for each.
TEST_F (RenderFaults, SetWithAnOddValueWarnsAndWritesIt)
{
    struct Case
    {
        const char* set;
        const char* says; // empty: no warning
    };
    const Case cases[] = {
        { "balance=0.5", "" },
        { "mic1_position=2.5", "" },
        { "balance=nan", "not a finite number" },
        { "balance=-inf", "not a finite number" },
        { "mic1_position=5", "outside the range 0 to 4" },
        { "balance=-1.5", "outside the range -1 to 1" },
        { "mic1_is_activated=0.5", "a switch is 0 or 1" },
        { "has_clipped=0", "has_clipped is an indicator, not a setting" },
        { "mic1_load_new_IR=2", "mic1_load_new_IR is a request flag, not a setting; outside the range 0 to 1" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.set);
        const auto r = run ({ "--in", in, "--out", out, "--ir-root", folder.getFullPathName(), "--set", c.set });
        EXPECT_EQ (r.exitCode, 0) << r.err;
        const auto lines = juce::StringArray::fromLines (r.err.trimEnd());
        ASSERT_GE (lines.size(), 1) << r.err;
        EXPECT_TRUE (lines[lines.size() - 1].startsWith ("clipped blocks: ")) << r.err;
        if (*c.says == 0)
        {
            EXPECT_FALSE (r.err.contains ("warning")) << r.err;
        }
        else
        {
            EXPECT_EQ (lines[0], "korvanes-render: warning: --set " + juce::String (c.set) + ": " + c.says + "; written as given");
        }
    }

    // The value is written as given: NaN balance plays silence, as the processor does.
    const auto r = run ({ "--in", in, "--out", out, "--ir-root", folder.getFullPathName(), "--set", "balance=nan" });
    ASSERT_EQ (r.exitCode, 0) << r.err;
    EXPECT_EQ (fixture::readWav (folder.getChildFile ("out.wav")).getMagnitude (0, 4000), 0.0f);
}

// Output names up to the longest the folder takes: the hidden temporary name is longer.
TEST_F (RenderFaults, OutputNamesUpToTheLongestLegalOneWork)
{
    for (const int length : { 242, 255 })
    {
        SCOPED_TRACE (length);
        const auto target = folder.getChildFile (juce::String::repeatedString ("o", length - 4) + ".wav");
        const auto r = run ({ "--in", in, "--out", target.getFullPathName(), "--ir-root", folder.getFullPathName() });
        ASSERT_EQ (r.exitCode, 0) << r.err;
        EXPECT_EQ (fixture::readWav (target).getNumSamples(), 4000);
        EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false, "*.tmp").size(), 0);
    }
}

TEST_F (RenderFaults, ResponsesThatFailToLoadAreNamedOnceEachBeforeTheClosingLine)
{
    // Mic 2's default response is missing; Mic 1 is moved to a damaged one, back to a good
    // one and to the damaged one again.
    const auto rateFolder = folder.getChildFile ("IRs_Korvanes/44100");
    ASSERT_TRUE (rateFolder.getChildFile ("Korvane JJ FRED45 0.wav").deleteFile());
    ASSERT_TRUE (rateFolder.getChildFile ("Korvane JJ BETWEEN 0.wav").replaceWithText ("RIFF but no wave"));
    const auto x = testSignal (4000, 440.0, 44100.0, 0.0);
    ASSERT_TRUE (fixture::writeWav (folder.getChildFile ("in.wav"), { x }, 44100.0));

    const auto r = run ({ "--in", in, "--out", out, "--ir-root", folder.getFullPathName(), "--block", "256", "--at",
                          "1024:mic1_position=3", "--at", "2048:mic1_position=4", "--at", "3072:mic1_position=3" });
    ASSERT_EQ (r.exitCode, 0) << r.err;
    const auto lines = juce::StringArray::fromLines (r.err.trimEnd());
    const juce::String says ("korvanes-render: response could not be loaded, its microphone played silence: ");
    ASSERT_EQ (lines.size(), 3) << r.err;
    EXPECT_EQ (lines[0], says + rateFolder.getFullPathName() + "/Korvane JJ FRED45 0.wav");
    EXPECT_EQ (lines[1], says + rateFolder.getFullPathName() + "/Korvane JJ BETWEEN 0.wav");
    EXPECT_EQ (lines[2], "clipped blocks: 0 of 16");
    // The engine's own log lines still reach standard output, one per failed load.
    int logged = 0;
    for (const auto& line : juce::StringArray::fromLines (r.out))
        logged += line.startsWith ("IR could not be loaded: ") ? 1 : 0;
    EXPECT_EQ (logged, 3) << r.out;

    // Until the first move, Mic 1's half alone sounds.
    const auto h1 = normalisedResponse ("Korvane JJ CENTRE45 0.wav", 0);
    std::vector<double> h (h1.size());
    for (size_t k = 0; k < h.size(); ++k)
        h[k] = 6.0 * 0.5 * h1[k];
    const auto expected = convolve (x, h);
    const auto y = fixture::readWav (folder.getChildFile ("out.wav"));
    ASSERT_EQ (y.getNumSamples(), 4000);
    double worst = 0.0, loudest = 0.0;
    for (int n = 0; n < 1024; ++n)
    {
        worst = std::max (worst, std::abs ((double) y.getSample (0, n) - expected[(size_t) n]));
        loudest = std::max (loudest, std::abs (expected[(size_t) n]));
    }
    EXPECT_LT (worst, 2e-6);
    EXPECT_GT (loudest, 0.01);
}
} // namespace
