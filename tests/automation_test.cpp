// Automation as a host makes it: changes at any block, blocks of any length (empty ones
// included). Every block must be convolved with the response that is current for it, and
// what earlier blocks started must ring on whole with the responses they met.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <random>
#include <vector>

#include "engine/BackgroundService.h"
#include "engine/IREngine.h"
#include "processor/HostParameter.h"
#include "processor/Speaker_KorvanesAudioProcessor.h"
#include "support/CaptureStdout.h"
#include "support/ConvolutionReference.h"
#include "support/RandomSignal.h"
#include "support/TempFolder.h"
#include "support/WavFixture.h"

namespace
{
using Settings = std::array<float, ParameterIndex::count>;
using Signal = std::vector<float>;

// One change a host makes: before the block that starts at or after sample.
struct Change
{
    int64_t sample;
    int index;
    float value;
};

Settings defaults()
{
    Settings s {};
    for (int i = 0; i < ParameterIndex::count; ++i)
        s[(size_t) i] = ParameterTable::rows[(size_t) i].defaultValue;
    return s;
}

// The response a block with these settings must be convolved with: IRsum as a rebuild
// builds it (mixing and shaping are tested on their own), from the same library files.
class ResponseModel
{
public:
    ResponseModel (const juce::File& root, double rate, int announcedBlock) : root (root), rate (rate), block (announcedBlock) {}

    const Signal& responseFor (const Settings& s)
    {
        using namespace ParameterIndex;
        const std::vector<float> key (s.begin(), s.end());
        if (auto found = cache.find (key); found != cache.end())
            return found->second;

        IREngine engine;
        engine.setLibraryRoot (root);
        CaptureStdout quiet;
        engine.updateIRLocation (rate);
        engine.loadMicIR (1, s[mic1_position], s[mic1_distance], s[mic1_centre_45]);
        engine.loadMicIR (2, s[mic2_position], s[mic2_distance], s[mic2_centre_45]);
        engine.createIRsum (s[mic1_is_activated], s[mic2_is_activated], s[solo1_is_selected], s[solo2_is_selected],
                            s[balance], block, s[eco_mode]);
        const auto& h = engine.getIRsum();
        Signal samples (h.getReadPointer (0), h.getReadPointer (0) + h.getNumSamples());
        while (! samples.empty() && samples.back() == 0.0f)
            samples.pop_back();
        return cache.emplace (key, std::move (samples)).first->second;
    }

private:
    juce::File root;
    double rate;
    int block;
    std::map<std::vector<float>, Signal> cache;
};

// The exact output, in double precision: each input sample meets the response of its block.
std::vector<double> exactOutput (const Signal& x, const std::vector<int64_t>& blockStarts,
                                 const std::vector<const Signal*>& responses)
{
    std::vector<double> y (x.size(), 0.0);
    for (size_t b = 0; b < blockStarts.size(); ++b)
    {
        const auto& h = *responses[b];
        const auto end = b + 1 < blockStarts.size() ? (size_t) blockStarts[b + 1] : x.size();
        for (size_t n = (size_t) blockStarts[b]; n < end; ++n)
            for (size_t k = 0; k < h.size() && n + k < x.size(); ++k)
                y[n + k] += (double) h[k] * (double) x[n];
    }
    return y;
}

// Plays the pattern of block lengths over total samples and says, for every block, where it
// starts and with which settings it is convolved (the changes due before it applied).
void planBlocks (const std::vector<int>& pattern, size_t total, const std::vector<Change>& changes,
                 std::vector<int64_t>& starts, std::vector<Settings>& settings)
{
    auto s = defaults();
    size_t next = 0;
    for (int64_t position = 0, b = 0; position < (int64_t) total; ++b)
    {
        for (; next < changes.size() && changes[next].sample <= position; ++next)
            s[(size_t) changes[next].index] = changes[next].value;
        const int length = (int) std::min<int64_t> (pattern[(size_t) b % pattern.size()], (int64_t) total - position);
        if (length > 0)
        {
            starts.push_back (position);
            settings.push_back (s);
        }
        position += length;
    }
}

juce::String blocksArgument (const std::vector<int>& pattern)
{
    juce::StringArray items;
    for (int b : pattern)
        items.add (juce::String (b));
    return items.joinIntoString (",");
}

// A 48 kHz library of slowly decaying tones, one pitch a file, so that a tail cut short
// or a response played late is a large error.
bool writeRingingLibrary (const juce::File& root, int length, double decaySamples)
{
    const auto names = fixture::libraryFileNames();
    for (int f = 0; f < names.size(); ++f)
    {
        std::vector<float> h ((size_t) length);
        for (int i = 0; i < length; ++i)
            h[(size_t) i] = (float) (std::exp (-i / decaySamples) * std::cos (0.05 * (f + 1) * i));
        if (! fixture::writeWav (root.getChildFile ("IRs_Korvanes/48000").getChildFile (names[f]), { h }, 48000.0))
            return false;
    }
    return true;
}

const juce::File renderer { KORVANES_BINARY_DIR "/tools/korvanes-render" };
} // namespace

// ---- the renderer against the exact result ----------------------------------------------

class ExactUnderAutomation : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (renderer.existsAsFile()) << "build korvanes-render first";
        fixture::writeLibrary (temp.folder, 1500);
        for (int ch = 0; ch < 2; ++ch)
            input.push_back (randomSignal (total, 7u + (unsigned) ch, 0.05f)); // never clipped
        ASSERT_TRUE (fixture::writeWav (temp.folder.getChildFile ("in.wav"), input, rate));
    }

    // Renders with the block pattern and the changes (sorted by sample) and returns the
    // largest error of either channel against the exact output, relative to its peak.
    double renderError (const std::vector<int>& pattern, const std::vector<Change>& changes)
    {
        juce::StringArray args { renderer.getFullPathName(), "--in", temp.folder.getChildFile ("in.wav").getFullPathName(),
                                 "--out", temp.folder.getChildFile ("out.wav").getFullPathName(), "--ir-root",
                                 temp.folder.getFullPathName(), "--blocks", blocksArgument (pattern) };
        for (const auto& c : changes)
        {
            args.add ("--at");
            args.add (juce::String (c.sample) + ":" + Speaker_KorvanesAudioProcessor::parameterName (c.index) + "="
                      + juce::String (c.value));
        }

        juce::ChildProcess process;
        EXPECT_TRUE (process.start (args, juce::ChildProcess::wantStdErr));
        const auto err = process.readAllProcessOutput();
        EXPECT_TRUE (process.waitForProcessToFinish (60000));
        EXPECT_EQ (process.getExitCode(), 0u) << err;
        EXPECT_TRUE (err.contains ("clipped blocks: 0 of")) << err;
        const auto output = fixture::readWav (temp.folder.getChildFile ("out.wav"));
        EXPECT_EQ (output.getNumSamples(), (int) total);
        if (output.getNumSamples() != (int) total)
            return 1.0;

        std::vector<int64_t> starts;
        std::vector<Settings> settings;
        planBlocks (pattern, total, changes, starts, settings);
        ResponseModel model (temp.folder, rate, *std::max_element (pattern.begin(), pattern.end()));
        std::vector<const Signal*> responses;
        for (const auto& s : settings)
            responses.push_back (&model.responseFor (s));

        double worst = 0.0;
        for (int ch = 0; ch < 2; ++ch)
        {
            const Signal y (output.getReadPointer (ch), output.getReadPointer (ch) + total);
            worst = std::max (worst, reference::relativeError (y, exactOutput (input[(size_t) ch], starts, responses)));
        }
        return worst;
    }

    static constexpr double rate = 48000.0;
    static constexpr size_t total = 9000;
    TempFolder temp;
    std::vector<Signal> input;
};

TEST_F (ExactUnderAutomation, RandomChangesAndHostBlockPatterns)
{
    using namespace ParameterIndex;
    struct Scenario
    {
        const char* name;
        std::vector<int> pattern;
        std::vector<int> kinds; // the parameters that change
        int every;              // a change at about every this many samples
        unsigned seed;
    };
    const Scenario scenarios[] = {
        { "balance every block of 32", { 32 }, { balance }, 32, 1 },
        { "balance every block of 64", { 64 }, { balance }, 64, 2 },
        { "balance in 1-sample and empty blocks", { 1, 0, 7, 0, 64, 13 }, { balance }, 20, 3 },
        { "on/off and solo with host splits", { 128, 1, 0, 127, 100, 28 }, { mic1_is_activated, mic2_is_activated, solo1_is_selected, solo2_is_selected, balance }, 60, 4 },
        { "eco mode with balance and switches", { 64, 0, 64 }, { eco_mode, balance, mic2_is_activated }, 90, 5 },
        { "positions: 16 changes within one response", { 16, 48 }, { mic1_position, mic2_position, mic1_distance }, 90, 6 },
        { "everything at once", { 256, 0, 3, 61, 1 }, { balance, mic1_is_activated, solo2_is_selected, mic2_position, eco_mode, mic1_centre_45 }, 70, 7 },
    };

    for (const auto& scenario : scenarios)
    {
        SCOPED_TRACE (scenario.name);
        std::mt19937 rng (scenario.seed);
        std::vector<Change> changes;
        for (int64_t at = scenario.every; at < (int64_t) total - 2000; at += scenario.every / 2 + (int64_t) (rng() % (unsigned) scenario.every))
        {
            const int index = scenario.kinds[rng() % scenario.kinds.size()];
            float value = 0.0f;
            if (index == balance)
                value = (float) ((int) (rng() % 17) - 8) / 8.0f; // exact through the host's 0..1 mapping
            else if (index == mic1_position || index == mic2_position)
                value = (float) (rng() % 5);
            else if (index == mic1_distance)
                value = (float) (rng() % 3);
            else
                value = (float) (rng() % 2);
            changes.push_back ({ at, index, value });
        }
        EXPECT_LT (renderError (scenario.pattern, changes), 1e-5);
    }
}

// ---- null tests in a realtime host ------------------------------------------------------

// The same response on both microphones: every balance from -1 to 1 gives the same sound,
// so automating it must change nothing at all.
class SameResponseOnBothMicrophones : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fixture::writeLibrary (temp.folder, 3000);
        const auto folder = temp.folder.getChildFile ("IRs_Korvanes/48000");
        ASSERT_TRUE (folder.getChildFile ("Korvane JJ CENTRE45 0.wav").copyFileTo (folder.getChildFile ("Korvane JJ FRED45 0.wav")));
        for (int ch = 0; ch < 2; ++ch)
            input.push_back (randomSignal (total, 20u + (unsigned) ch, 0.05f));
    }

    // Plays the input through a realtime processor in the block pattern; before each block
    // the hook may change parameters as a host does.
    std::vector<Signal> play (const std::vector<int>& pattern, const std::function<void (Speaker_KorvanesAudioProcessor&, int)>& hook)
    {
        Speaker_KorvanesAudioProcessor p;
        p.getEngine().setLibraryRoot (temp.folder);
        const int longest = *std::max_element (pattern.begin(), pattern.end());
        p.setPlayConfigDetails (2, 2, 48000.0, longest);
        CaptureStdout quiet;
        p.prepareToPlay (48000.0, longest);

        std::vector<Signal> output (2);
        juce::AudioBuffer<float> block;
        juce::MidiBuffer midi;
        for (size_t position = 0, b = 0; position < total; ++b)
        {
            const int length = (int) std::min<size_t> ((size_t) pattern[b % pattern.size()], total - position);
            hook (p, (int) b);
            block.setSize (2, length);
            for (int ch = 0; ch < 2; ++ch)
                block.copyFrom (ch, 0, input[(size_t) ch].data() + position, length);
            p.processBlock (block, midi);
            for (int ch = 0; ch < 2; ++ch)
                output[(size_t) ch].insert (output[(size_t) ch].end(), block.getReadPointer (ch), block.getReadPointer (ch) + length);
            position += (size_t) length;
        }
        return output;
    }

    static double nullError (const std::vector<Signal>& a, const std::vector<Signal>& b)
    {
        double worst = 0.0;
        for (size_t ch = 0; ch < 2; ++ch)
        {
            const std::vector<double> reference (b[ch].begin(), b[ch].end());
            worst = std::max (worst, reference::relativeError (a[ch], reference));
        }
        return worst;
    }

    static constexpr size_t total = 24000;
    TempFolder temp;
    std::vector<Signal> input;
};

TEST_F (SameResponseOnBothMicrophones, BalanceAutomatedEveryBlockChangesNothing)
{
    const std::vector<int> patterns[] = { { 32 }, { 64 }, { 1, 0, 5, 64, 0, 2 } };
    for (const auto& pattern : patterns)
    {
        SCOPED_TRACE (blocksArgument (pattern));
        const auto still = play (pattern, [] (auto&, int) {});
        std::mt19937 rng (9);
        const auto automated = play (pattern, [&rng] (Speaker_KorvanesAudioProcessor& p, int)
        {
            auto* parameter = p.getParameters()[ParameterIndex::balance];
            parameter->setValueNotifyingHost (std::uniform_real_distribution<float> (0.0f, 1.0f) (rng));
        });
        EXPECT_LT (nullError (automated, still), 1e-5);
    }
}

TEST_F (SameResponseOnBothMicrophones, AChangeInAnEmptyBlockChangesNothing)
{
    // A host passing a change in a call of no samples (as JUCE's VST3 wrapper does): an
    // IRsum built during it is as long as any other, and no tail is cut.
    const std::vector<int> pattern { 0, 64, 64, 64 };
    const auto still = play (pattern, [] (auto&, int) {});
    const auto changed = play (pattern, [] (Speaker_KorvanesAudioProcessor& p, int block)
    {
        if (block % 4 == 0 && block > 0)
            p.setParameterFromHost (ParameterIndex::balance, (block / 4) % 2 == 0 ? 0.25f : -0.5f);
    });
    EXPECT_LT (nullError (changed, still), 1e-5);
}

TEST_F (SameResponseOnBothMicrophones, EcoModeFallsSilentWhenNoMicrophoneIsHeard)
{
    // Mic 1 soloed with the balance all towards Mic 2: no microphone is heard. In eco mode
    // that silent mix measures as long as the longest transform, longer than any response;
    // the convolvers must still take it, and the output must fall silent once the tail
    // has rung out.
    constexpr int block = 64, change = 40;
    const auto output = play ({ block }, [] (Speaker_KorvanesAudioProcessor& p, int b)
    {
        if (b == 0)
            p.setParameterFromHost (ParameterIndex::eco_mode, 1.0f);
        if (b == change)
        {
            p.setParameterFromHost (ParameterIndex::solo1_is_selected, 1.0f);
            p.setParameterFromHost (ParameterIndex::balance, 1.0f);
        }
    });
    const size_t silentFrom = (size_t) (change + 1) * block + 3000;
    for (size_t ch = 0; ch < 2; ++ch)
    {
        ASSERT_GT (output[ch].size(), silentFrom);
        EXPECT_NE (output[ch][(size_t) change * block - 1], 0.0f);
        EXPECT_EQ (*std::max_element (output[ch].begin() + (long) silentFrom, output[ch].end(),
                                      [] (float a, float b) { return std::abs (a) < std::abs (b); }),
                   0.0f) << "channel " << ch;
    }
}

// ---- a realtime host: response changes faster than spare convolvers are made -----------

// In realtime use a new response needs a spare convolver, and the background thread makes
// those every few milliseconds, a couple at a time. Position changes in consecutive blocks
// (a recall, a stepped lane) use them up: a change that finds none is heard from a later
// block, once one is made, and meanwhile every tail rings on whole. A host that switches to
// offline processing (an export) gets every change at its own block, whatever the
// background thread's pace. So each block must be exactly its input convolved with the
// settings it played, and what it played changes only when the engine says the hand-over
// is done.
TEST (RealtimeResponseChanges, AChangeBeyondTheSparesWaitsInsteadOfCuttingATail)
{
    using namespace ParameterIndex;
    constexpr double rate = 48000.0;
    constexpr int block = 64, numBlocks = 120, length = 4000;
    const TempFolder temp;
    ASSERT_TRUE (writeRingingLibrary (temp.folder, length, 800.0));
    std::vector<Signal> input;
    for (int ch = 0; ch < 2; ++ch)
        input.push_back (randomSignal ((size_t) (block * numBlocks), 21u + (unsigned) ch, 0.05f));

    struct Case
    {
        const char* name;
        int offlineFrom, offlineTo; // blocks the host processes offline
    };
    const Case cases[] = {
        { "live, a background round every 8 blocks", -1, -1 },
        { "the host offline from before the changes, live again after", 5, 60 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Speaker_KorvanesAudioProcessor processor;
        processor.setNonRealtime (false);
        processor.getEngine().setLibraryRoot (temp.folder);
        processor.setPlayConfigDetails (2, 2, rate, block);
        CaptureStdout quiet;
        processor.prepareToPlay (rate, block);
        BackgroundService::runAllNow(); // the library read ahead, the spares made

        auto held = defaults(), played = defaults();
        std::vector<int64_t> starts;
        std::vector<Settings> settings;
        std::vector<Signal> output (2);
        int waited = 0;
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        for (int b = 0; b < numBlocks; ++b)
        {
            if (b >= 10 && b < 18) // a position change in each of eight blocks, both at once in one
            {
                held[mic1_position] = (float) (b % 5);
                processor.setParameterFromHost (mic1_position, held[mic1_position]);
                if (b == 13)
                {
                    held[mic2_distance] = 2.0f;
                    processor.setParameterFromHost (mic2_distance, held[mic2_distance]);
                }
            }
            const bool offline = b >= c.offlineFrom && b < c.offlineTo;
            processor.setNonRealtime (offline);
            if (b % 8 == 7 && ! offline) // the background thread's round, about every 10 ms of blocks
                BackgroundService::runAllNow();

            for (int ch = 0; ch < 2; ++ch)
                buffer.copyFrom (ch, 0, input[(size_t) ch].data() + b * block, block);
            processor.processBlock (buffer, midi);
            for (int ch = 0; ch < 2; ++ch)
                output[(size_t) ch].insert (output[(size_t) ch].end(), buffer.getReadPointer (ch), buffer.getReadPointer (ch) + block);

            EXPECT_EQ (processor.getEngine().isRealtime(), ! offline) << "block " << b;
            if (processor.getEngine().isHandOverPending())
                ++waited;
            else
                played = held;
            starts.push_back ((int64_t) b * block);
            settings.push_back (played);
        }
        // (Live, some changes wait: that depends on the background thread's pace, and the
        // convolvers' own test shows it; here what counts is that every block is exact.)
        if (c.offlineFrom >= 0)
        {
            EXPECT_EQ (waited, 0) << "offline, a change waited for a spare convolver";
        }
        EXPECT_EQ (played, held) << "a waiting change was never handed over";

        ResponseModel model (temp.folder, rate, block);
        std::vector<const Signal*> responses;
        for (const auto& s : settings)
            responses.push_back (&model.responseFor (s));
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_LT (reference::relativeError (output[(size_t) ch], exactOutput (input[(size_t) ch], starts, responses)), 1e-5)
                << "channel " << ch;
    }
}

TEST (RealtimeResponseChanges, AHeldUpBackgroundThreadDelaysAChangeByAtMostATenthOfASecond)
{
    using namespace ParameterIndex;
    constexpr double rate = 48000.0;
    constexpr int block = 64, length = 12000; // tails outlast the wait, so only the bound ends it
    const TempFolder temp;
    ASSERT_TRUE (writeRingingLibrary (temp.folder, length, 3000.0));

    Speaker_KorvanesAudioProcessor processor;
    processor.setNonRealtime (false);
    processor.getEngine().setLibraryRoot (temp.folder);
    processor.setPlayConfigDetails (2, 2, rate, block);
    CaptureStdout quiet;
    processor.prepareToPlay (rate, block);
    BackgroundService::runAllNow();

    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    auto play = [&] {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < block; ++i)
                buffer.setSample (ch, i, 0.01f * std::sin (0.01f * (float) i));
        processor.processBlock (buffer, midi);
    };
    play();
    BackgroundService::runAllNow(); // every spare made again after the first load

    // The one background thread held up inside another client's round, as a stalled
    // machine would hold it: no spare convolver comes while the changes below wait.
    struct Hold
    {
        std::mutex lock;
        std::condition_variable changed;
        bool entered = false, released = false;
    } hold;
    BackgroundService::add (&hold, [&hold] {
        std::unique_lock<std::mutex> l (hold.lock);
        hold.entered = true;
        hold.changed.notify_all();
        hold.changed.wait (l, [&hold] { return hold.released; });
    });
    {
        std::unique_lock<std::mutex> l (hold.lock);
        ASSERT_TRUE (hold.changed.wait_for (l, std::chrono::seconds (10), [&hold] { return hold.entered; }));
    }

    // A new position in every block until one finds no spare.
    int changes = 0;
    while (! processor.getEngine().isHandOverPending() && changes < 8)
    {
        processor.setParameterFromHost (mic1_position, (float) (++changes % 5));
        play();
    }
    const bool waiting = processor.getEngine().isHandOverPending();
    int blocksWaited = 0;
    while (processor.getEngine().isHandOverPending() && blocksWaited < 1000)
    {
        ++blocksWaited;
        play();
    }
    {
        const std::lock_guard<std::mutex> l (hold.lock);
        hold.released = true;
    }
    hold.changed.notify_all();
    BackgroundService::remove (&hold);

    ASSERT_TRUE (waiting) << "every change found a spare convolver: nothing was held up";
    EXPECT_GE (changes, 2) << "the spares made before were not there";
    // Due at the block that found no spare, the change sounds from the first block after a
    // tenth of a second of them: late, but not for good.
    const double lateSeconds = blocksWaited * block / rate;
    EXPECT_GE (lateSeconds, 0.1 - 1e-9) << blocksWaited << " blocks";
    EXPECT_LT (lateSeconds, 0.1 + block / rate) << blocksWaited << " blocks";
}
