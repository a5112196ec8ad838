#include <gtest/gtest.h>

#include "support/BufferOf.h"
#include "support/CaptureStdout.h"
#include "support/CoarseTimesDisk.h"
#include "support/FailedLoad.h"
#include "support/WavFixture.h"
#include "support/TempFolder.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <tuple>
#include <vector>

#include "engine/IREngine.h"
#include "engine/IRLibrary.h"

namespace
{
namespace fs = std::filesystem;

juce::MemoryBlock monoWav (int length, float scale)
{
    std::vector<float> samples ((size_t) length);
    for (int i = 0; i < length; ++i)
        samples[(size_t) i] = scale * (float) (length - i) / (float) length * (i % 2 == 0 ? 1.0f : -1.0f);
    return fixture::wavBytes (bufferOf ({ samples }));
}

// Rewrites a file where it is (the same file on disk, as an editor saving in place does).
void writeInPlace (const juce::File& file, const juce::MemoryBlock& bytes)
{
    std::ofstream out (file.getFullPathName().toStdString(), std::ios::binary | std::ios::trunc);
    out.write (static_cast<const char*> (bytes.getData()), (std::streamsize) bytes.getSize());
    ASSERT_TRUE (out.good()) << file.getFullPathName();
}

fs::path fsPath (const juce::File& file) { return fs::path (file.getFullPathName().toStdString()); }

void expectSameBuffer (const juce::AudioBuffer<float>& actual, const juce::AudioBuffer<float>& expected)
{
    ASSERT_EQ (actual.getNumChannels(), expected.getNumChannels());
    ASSERT_EQ (actual.getNumSamples(), expected.getNumSamples());
    for (int ch = 0; ch < expected.getNumChannels(); ++ch)
        EXPECT_EQ (std::memcmp (actual.getReadPointer (ch), expected.getReadPointer (ch),
                                sizeof (float) * (size_t) expected.getNumSamples()),
                   0)
            << "channel " << ch;
}

// The settings that name the 18 files of a rate folder.
std::vector<std::tuple<float, float, float>> librarySettings()
{
    std::vector<std::tuple<float, float, float>> settings;
    for (int position = 0; position <= 4; ++position)
        for (int tilt = 0; tilt <= (position == 4 ? 1 : 0); ++tilt)
            for (int distance = 0; distance <= 2; ++distance)
                settings.emplace_back ((float) position, (float) distance, (float) tilt);
    return settings;
}

int usableKeys (const IRLibrary& library)
{
    int n = 0;
    for (int key = 0; key < IRLibrary::numKeys; ++key)
        n += library.holdsUsable (key) ? 1 : 0;
    return n;
}
} // namespace

// ---- the read-ahead on its own ---------------------------------------------------------

TEST (IRLibraryReadAhead, KeepsFilesUpToItsByteLimitAndLeavesTheRestToBeReadWhenLoaded)
{
    TempFolder temp;
    fixture::writeLibrary (temp.folder, 100); // 400 bytes of samples a file
    // The 10 names of no file are held too, as failures of two samples (8 bytes) each.
    const std::pair<size_t, int> cases[] = { { 0, 0 }, { 399, 0 }, { 400, 1 }, { 1280, 3 }, { 8000, 18 },
                                             { IRLibrary::defaultReadAheadBytes, 18 } };
    for (const auto& [budget, held] : cases)
    {
        SCOPED_TRACE (budget);
        IRLibrary library (budget);
        library.setRoot (temp.folder);
        library.open (44100.0);
        EXPECT_LE (library.getHeldBytes(), budget);
        EXPECT_GE (usableKeys (library), held);
        if (budget >= 8000)
        {
            EXPECT_EQ (library.getNumHeld(), IRLibrary::numKeys);
            EXPECT_EQ (library.getLongestResponse(), 100);
        }

        // What was not read ahead is read by the load (not realtime) and then held.
        const int key = IRLibrary::keyFor (3, 2, 0);
        library.noteLoad (key);
        EXPECT_TRUE (library.holdsUsable (key));
    }
}

// Realtime, the background thread's checks of the whole folder keep to the limit too: a
// file left out is read when a load asks for it, not by the next check of every file.
TEST (IRLibraryReadAhead, TheBackgroundChecksKeepToItsByteLimit)
{
    TempFolder temp;
    fixture::writeLibrary (temp.folder, 100); // 400 bytes of samples a file
    const auto background = [] (IRLibrary& library, bool checkAll)
    {
        library.refresh (checkAll);
        library.publish();
        library.takeFreshCopies();
        library.collectRetired();
    };

    for (const size_t budget : { (size_t) 0, (size_t) 400, (size_t) 1280 })
    {
        SCOPED_TRACE (budget);
        IRLibrary library (budget);
        library.setRoot (temp.folder);
        library.setRealtime (true);
        library.open (44100.0);
        const auto heldAfterOpen = library.getHeldBytes();
        const int numHeldAfterOpen = library.getNumHeld();

        for (int round = 0; round < 3; ++round)
            background (library, true);
        EXPECT_EQ (library.getHeldBytes(), heldAfterOpen);
        EXPECT_EQ (library.getNumHeld(), numHeldAfterOpen);

        const auto isHeld = [&library] (int k)
        {
            auto* held = library.acquire (k);
            library.release (held);
            return held != nullptr;
        };
        int key = 0;
        while (key < IRLibrary::numKeys && isHeld (key))
            ++key;
        ASSERT_LT (key, IRLibrary::numKeys) << "some file is left out";
        const auto load = library.noteLoad (key);
        background (library, false);
        EXPECT_TRUE (library.holdsUsable (key)) << IRLibrary::fileNameOfKey (key);
        EXPECT_EQ (library.checkLoad (key, load, 0), IRLibrary::LoadCheck::stale) << "served again from the copy";
    }
}

TEST (IRLibraryReadAhead, OpeningAgainKeepsUnchangedCopiesAndReadsChangedOnes)
{
    TempFolder temp;
    fixture::writeLibrary (temp.folder);
    IRLibrary library;
    library.setRoot (temp.folder);
    library.open (48000.0);

    const int kept = IRLibrary::keyFor (1, 0, 0), changed = IRLibrary::keyFor (2, 1, 0);
    auto* keptBefore = library.acquire (kept);
    auto* changedBefore = library.acquire (changed);
    ASSERT_TRUE (keptBefore != nullptr && changedBefore != nullptr);

    writeInPlace (juce::File (library.pathOf (changed)), monoWav (70, 0.5f));
    library.open (48000.0);
    auto* keptAfter = library.acquire (kept);
    auto* changedAfter = library.acquire (changed);
    EXPECT_EQ (keptAfter, keptBefore);
    EXPECT_NE (changedAfter, changedBefore);
    EXPECT_EQ (changedAfter->samples.getNumSamples(), 70);
    // A copy somebody still holds stays as it was.
    EXPECT_EQ (changedBefore->samples.getNumSamples(), 64);

    // Another session rate reads everything again (the copies are at the session rate).
    library.open (44100.0);
    auto* keptAtOtherRate = library.acquire (kept);
    EXPECT_NE (keptAtOtherRate, keptBefore);
    for (auto* r : { keptBefore, changedBefore, keptAfter, changedAfter, keptAtOtherRate })
        library.release (r);
}

// On a disk that keeps whole seconds, a file rewritten in place within the second it was
// read keeps the stamp it had then. Such a rewrite was missed for good: every check, and
// even opening the folder again, kept the old copy.
TEST (IRLibraryReadAhead, ARewriteWithinTheSecondOfTheReadIsNotMissed)
{
    CoarseTimesDisk disk;
    if (! disk.isMounted())
        GTEST_SKIP() << disk.whyNot();
    fixture::writeLibrary (disk.getFolder());
    const int key = IRLibrary::keyFor (1, 0, 0);
    const auto first = monoWav (64, 0.5f), second = monoWav (64, -0.25f);
    ASSERT_EQ (first.getSize(), second.getSize());

    for (const bool realtime : { false, true })
    {
        SCOPED_TRACE (realtime ? "realtime: the background check of every file" : "a load that reads at once");
        IRLibrary library;
        library.setRoot (disk.getFolder());
        library.setRealtime (realtime);
        library.open (48000.0);
        const juce::File file (library.pathOf (key));

        // What a load of key is served after the checks it triggers.
        const auto serve = [&]
        {
            library.noteLoad (key);
            library.refresh (true);
            library.publish();
            library.takeFreshCopies();
            library.collectRetired();
            auto* held = library.acquire (key);
            juce::AudioBuffer<float> samples (held->samples);
            const auto version = held->version;
            library.release (held);
            return std::make_pair (samples, version);
        };
        const auto fileNow = [&]
        {
            juce::AudioBuffer<float> decoded;
            EXPECT_TRUE (IRLibrary::decode (file.getFullPathName(), 48000.0, decoded));
            return decoded;
        };

        bool sameStamp = false;
        for (int attempt = 0; attempt < 4 && ! sameStamp; ++attempt)
        {
            // Early in a second, so that both writes fall into it.
            juce::Thread::sleep ((int) (1050 - juce::Time::currentTimeMillis() % 1000));
            writeInPlace (file, first);
            expectSameBuffer (serve().first, fileNow());
            const auto read = IRLibrary::Stamp::of (file.getFullPathName());
            writeInPlace (file, second);
            sameStamp = IRLibrary::Stamp::of (file.getFullPathName()) == read;
        }
        ASSERT_TRUE (sameStamp) << "the disk keeps finer times than seconds";

        const auto [samples, version] = serve();
        expectSameBuffer (samples, fileNow());
        EXPECT_EQ (serve().second, version) << "looking again finds nothing new: no new copy";
    }
}

// ---- the engine's loads through the read-ahead -----------------------------------------

class CachedLibrary : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fixture::writeLibrary (temp.folder);
        // One stereo 24-bit file: the reader's conversion and the gain shared by channels.
        std::vector<float> left (300), right (300);
        for (size_t i = 0; i < left.size(); ++i)
        {
            left[i] = 0.7f * std::sin (0.3f * (float) i) / (1.0f + 0.05f * (float) i);
            right[i] = 0.9f * std::cos (0.2f * (float) i) / (1.0f + 0.02f * (float) i);
        }
        const auto file = rateFolder (48000).getChildFile ("Korvane JJ BBAE-half.wav");
        const auto bytes = fixture::wavBytes (bufferOf ({ left, right }), 48000.0, 24);
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        engine.setLibraryRoot (temp.folder);
    }

    juce::File rateFolder (int rate) const
    {
        return temp.folder.getChildFile ("IRs_Korvanes").getChildFile (juce::String (rate));
    }

    std::string setRate (double rate)
    {
        CaptureStdout capture;
        engine.updateIRLocation (rate);
        return capture.text();
    }

    // The two lines updateIRLocation writes for rate, once the location is set.
    std::string expectedRateLog (double rate) const
    {
        std::ostringstream text;
        text << "\nSample Rate: " << rate << "\n\nLocation of IRs: " << engine.getIRLocation() << "\n";
        return text.str();
    }

    juce::String pathOf (const char* name) const { return engine.getIRLocation() + name; }

    // Loads Mic 1 with the file name's settings and returns what was logged.
    std::string load (float position, float distance, float tilt, int mic = 1)
    {
        CaptureStdout capture;
        engine.loadMicIR (mic, position, distance, tilt);
        return capture.text();
    }

    TempFolder temp;
    IREngine engine;
};

TEST_F (CachedLibrary, ALoadGivesExactlyWhatReadingTheFileGives)
{
    const auto log = setRate (48000.0);
    EXPECT_EQ (log, expectedRateLog (48000.0)) << "reading ahead logs nothing";
    EXPECT_EQ (usableKeys (engine.getLibrary()), 18);

    for (const auto& [position, distance, tilt] : librarySettings())
        for (int mic : { 1, 2 })
        {
            const auto path = engine.getIRLocation() + IREngine::irFileName (position, distance, tilt);
            SCOPED_TRACE (path + " mic " + juce::String (mic));
            EXPECT_TRUE (engine.getLibrary().holdsUsable (IRLibrary::keyFor (position, distance, tilt)));
            EXPECT_EQ (load (position, distance, tilt, mic), "");
            expectSameBuffer (engine.getMicIR (mic - 1), IREngine::readIRFile (path));
        }
}

TEST_F (CachedLibrary, AFileRewrittenWithItsSizeAndTimePutBackIsReadAgain)
{
    setRate (48000.0);
    const auto file = rateFolder (48000).getChildFile ("Korvane JJ EDGE 0.wav");
    const auto time = fs::last_write_time (fsPath (file));

    // Same size, other samples, the old modification time put back (as cp -p or touch -d
    // would): the change time still tells.
    auto bytes = fixture::wavBytes (bufferOf ({ std::vector<float> (64, 0.25f) }));
    ASSERT_EQ (bytes.getSize(), (size_t) file.getSize());
    writeInPlace (file, bytes);
    fs::last_write_time (fsPath (file), time);

    EXPECT_EQ (load (1, 0, 0), "");
    expectSameBuffer (engine.getMicIR (0), IREngine::readIRFile (file.getFullPathName()));
    EXPECT_EQ (engine.getMicIR (0).getSample (0, 10), 1.0f / 64.0f);
}

TEST_F (CachedLibrary, AFileChangedAfterTheFolderWasReadIsReadAgain)
{
    struct Case
    {
        const char* name;
        float position, distance, tilt;
        int newLength;
        std::chrono::nanoseconds timeShift;
        bool replaceByRename;
    };
    using namespace std::chrono_literals;
    const Case cases[] = {
        { "other samples, one millisecond later", 0, 0, 0, 64, 1ms, false },
        { "other samples, one second earlier", 0, 1, 0, 64, -1s, false },
        { "longer, same time", 1, 1, 0, 80, 0s, false },
        { "shorter, same time", 3, 2, 0, 32, 0s, false },
        { "another file renamed over it, same size and time", 4, 0, 1, 64, 0s, true },
    };

    setRate (48000.0);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = rateFolder (48000).getChildFile (IREngine::irFileName (c.position, c.distance, c.tilt));
        ASSERT_TRUE (engine.getLibrary().holdsUsable (IRLibrary::keyFor (c.position, c.distance, c.tilt)));
        const auto cached = IREngine::readIRFile (file.getFullPathName());
        const auto time = fs::last_write_time (fsPath (file));

        const auto bytes = monoWav (c.newLength, 0.5f);
        ASSERT_EQ (bytes.getSize() == (size_t) file.getSize(), c.newLength == 64);
        if (c.replaceByRename)
        {
            const auto side = file.getSiblingFile ("replacement.tmp");
            ASSERT_TRUE (side.replaceWithData (bytes.getData(), bytes.getSize()));
            fs::rename (fsPath (side), fsPath (file));
        }
        else
        {
            writeInPlace (file, bytes);
        }
        fs::last_write_time (fsPath (file), time + std::chrono::duration_cast<fs::file_time_type::duration> (c.timeShift));

        EXPECT_EQ (load (c.position, c.distance, c.tilt), "");
        const auto now = IREngine::readIRFile (file.getFullPathName());
        ASSERT_EQ (now.getNumSamples(), c.newLength);
        ASSERT_NE (now.getSample (0, 0), cached.getSample (0, 0)) << "the fixture must differ from the old file";
        expectSameBuffer (engine.getMicIR (0), now);
    }
}

TEST_F (CachedLibrary, ARemovedFileFailsLikeAMissingOne)
{
    setRate (48000.0);
    const auto file = rateFolder (48000).getChildFile ("Korvane JJ CENTRE-1.wav");
    ASSERT_TRUE (engine.getLibrary().holdsUsable (IRLibrary::keyFor (4, 2, 0)));
    ASSERT_TRUE (file.deleteFile());

    for (int attempt = 0; attempt < 2; ++attempt)
    {
        EXPECT_EQ (load (4, 2, 0), failureLog (file.getFullPathName()));
        expectFailedLoad (engine.getMicIR (0));
    }
}

TEST_F (CachedLibrary, FilesThatFailedWhenTheFolderWasReadFailOnEveryLoadWithTheirLine)
{
    struct Case
    {
        const char* name;
        float position, distance, tilt;
        bool remove;
    };
    const Case cases[] = {
        { "Korvane JJ FRED45-1.wav", 0, 2, 0, true },
        { "Korvane JJ BETWEEN 0.wav", 3, 0, 0, false }, // there, but not a WAV file
    };
    for (const auto& c : cases)
    {
        const auto file = rateFolder (48000).getChildFile (c.name);
        ASSERT_TRUE (c.remove ? file.deleteFile() : file.replaceWithText ("not a wave file"));
    }

    const auto log = setRate (48000.0);
    EXPECT_EQ (log, expectedRateLog (48000.0)) << "failures are reported by the loads";
    EXPECT_EQ (usableKeys (engine.getLibrary()), 16);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_FALSE (engine.getLibrary().holdsUsable (IRLibrary::keyFor (c.position, c.distance, c.tilt)));
        for (int attempt = 0; attempt < 2; ++attempt)
        {
            EXPECT_EQ (load (c.position, c.distance, c.tilt), failureLog (pathOf (c.name)));
            expectFailedLoad (engine.getMicIR (0));
        }

        // Mended later: the next load reads it.
        const auto bytes = monoWav (40, 0.5f);
        ASSERT_TRUE (rateFolder (48000).getChildFile (c.name).replaceWithData (bytes.getData(), bytes.getSize()));
        EXPECT_EQ (load (c.position, c.distance, c.tilt), "");
        EXPECT_EQ (engine.getMicIR (0).getNumSamples(), 40);
        expectSameBuffer (engine.getMicIR (0), IREngine::readIRFile (pathOf (c.name)));
    }
}

TEST_F (CachedLibrary, AnotherRateReadsItsOwnFolder)
{
    // A rate without a folder of its own reads the 44.1 kHz one and brings its files to
    // the session rate; a rate with its own folder takes the files as they are.
    const std::pair<double, int> rates[] = { { 44100.0, 44100 }, { 48000.0, 48000 }, { 96000.0, 96000 },
                                             { 22050.0, 44100 } };
    for (const auto& [rate, folder] : rates)
    {
        SCOPED_TRACE (rate);
        const auto log = setRate (rate);
        EXPECT_EQ (log, expectedRateLog (rate));
        EXPECT_EQ (usableKeys (engine.getLibrary()), 18);
        EXPECT_TRUE (engine.getIRLocation().endsWith ("/" + juce::String (folder) + "/"));

        for (const auto& [position, distance, tilt] : librarySettings())
        {
            const auto name = IREngine::irFileName (position, distance, tilt);
            EXPECT_EQ (load (position, distance, tilt), "");
            const auto path = rateFolder (folder).getChildFile (name).getFullPathName();
            juce::AudioBuffer<float> expected;
            ASSERT_TRUE (IRLibrary::decode (path, rate, expected));
            expectSameBuffer (engine.getMicIR (0), expected);
            if (rate == (double) folder)
                expectSameBuffer (engine.getMicIR (0), IREngine::readIRFile (path));
        }
    }
}

TEST_F (CachedLibrary, ALoadRefersToTheLibrarysCopyWithoutCopyingIt)
{
    setRate (48000.0);
    load (1, 2, 0, 1);
    load (1, 2, 0, 2);
    EXPECT_EQ (engine.getMicIR (0).getReadPointer (0), engine.getMicIR (1).getReadPointer (0));

    // Reading the folder again keeps what a microphone plays alive until it loads anew.
    const auto before = juce::AudioBuffer<float> (engine.getMicIR (0));
    setRate (96000.0);
    expectSameBuffer (engine.getMicIR (0), before);
    load (1, 2, 0, 1);
    EXPECT_NE (engine.getMicIR (0).getReadPointer (0), engine.getMicIR (1).getReadPointer (0));
}

// Realtime, a load never touches a file: it takes the copy it has, and the background
// thread checks the file; a changed or missing one is read there and the load is served
// again from the fresh copy at a later block.
TEST_F (CachedLibrary, RealtimeAChangedOrNewFileIsServedAgainAtALaterBlock)
{
    struct Case
    {
        const char* name;
        float position, distance, tilt;
        bool existsAtFirst;
    };
    const Case cases[] = {
        { "Korvane JJ EDGE-1.wav", 1, 2, 0, true },  // changed after the read-ahead
        { "Korvane JJ  0.wav", 9, 0, 0, false },     // appeared after it (a position out of range)
    };

    engine.setRealtime (true);
    setRate (48000.0);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = rateFolder (48000).getChildFile (c.name);
        const auto old = engine.getLibrary().holdsUsable (IRLibrary::keyFor (c.position, c.distance, c.tilt));
        ASSERT_EQ (old, c.existsAtFirst);
        writeInPlace (file, monoWav (50, 0.5f));

        CaptureStdout capture;
        engine.loadMicIR (1, c.position, c.distance, c.tilt);
        if (c.existsAtFirst)
            EXPECT_EQ (engine.getMicIR (0).getNumSamples(), 64) << "the copy it had";
        else
            EXPECT_EQ (engine.getMicIR (0).getNumSamples(), 2) << "it failed when the folder was read";

        engine.serviceNow();
        EXPECT_EQ (engine.takeReloads(), 1) << "Mic 1 loads again";
        engine.loadMicIR (1, c.position, c.distance, c.tilt);
        EXPECT_EQ (engine.getMicIR (0).getNumSamples(), 50);
        EXPECT_EQ (engine.takeReloads(), 0);

        // A file that did not change is checked and answers nothing.
        engine.serviceNow();
        EXPECT_EQ (engine.takeReloads(), 0);
    }
    engine.setRealtime (false);
}

// The background thread makes a workspace for a longer response; when the host prepares
// for larger blocks before the audio thread has taken it, the preparation's larger one
// stays, and a rebuild at those blocks keeps its whole length.
TEST_F (CachedLibrary, ABackgroundWorkspaceOutgrownByAPreparationIsGivenBack)
{
    constexpr int largeBlock = 4096;
    engine.setRealtime (true);
    setRate (48000.0);
    engine.reserveConvolution (64, 0);

    writeInPlace (rateFolder (48000).getChildFile ("Korvane JJ EDGE-1.wav"), monoWav (6000, 0.5f));
    load (1, 2, 0);
    engine.serviceNow(); // reads the file and makes a workspace for it
    engine.reserveConvolution (largeBlock, 0);
    ASSERT_EQ (engine.takeReloads(), 1);

    load (1, 2, 0);
    const int length = engine.getMicIR (0).getNumSamples();
    ASSERT_GE (length, 6000);
    engine.createIRsum (1.0f, 0.0f, 0.0f, 0.0f, -1.0f, largeBlock, 0.0f);
    EXPECT_EQ (engine.getIRsum().getNumSamples(), (int) juce::nextPowerOfTwo (length + largeBlock - 1));
    engine.setRealtime (false);
}

// An eco rebuild measures the mix at once but shapes IRsum only when it is asked for. A
// workspace taken in between (here a preparation for larger blocks) must not change what
// IRsum then is: the response as that rebuild cut it, whose eco length the workspace of
// the time could not hold in full. What is played is the whole eco-shaped response all the
// same, as an engine that may allocate plays it: the shaped response needs only the
// microphone's samples, which the workspace holds.
TEST_F (CachedLibrary, AnEcoIRsumAskedForAfterTheWorkspaceGrewIsTheOneTheRebuildMade)
{
    constexpr int largeBlock = 4096;
    // Rising, so that the eco length is the whole 16384 that 6000 samples and such blocks
    // need, twice what a workspace made for blocks of 64 holds.
    std::vector<float> rising (6000);
    for (size_t i = 0; i < rising.size(); ++i)
        rising[i] = 0.5f * (float) (i + 1) / 6000.0f * (i % 2 == 0 ? 1.0f : -1.0f);
    writeInPlace (rateFolder (48000).getChildFile ("Korvane JJ EDGE-1.wav"), fixture::wavBytes (bufferOf ({ rising })));

    struct Result
    {
        juce::AudioBuffer<float> irsum, played;
    };
    enum Then { growFirst, ask, play };
    const auto rebuild = [&] (IREngine& e, bool realtime, Then then)
    {
        e.setLibraryRoot (temp.folder);
        e.setRealtime (realtime);
        CaptureStdout capture;
        e.updateIRLocation (48000.0);
        e.reserveConvolution (64, 0);
        e.loadMicIR (1, 1.0f, 2.0f, 0.0f);
        e.createIRsum (1.0f, 0.0f, 0.0f, 0.0f, -1.0f, largeBlock, 1.0f);
        Result r;
        if (then == play)
        {
            juce::AudioBuffer<float> impulse (2, 8192);
            impulse.clear();
            impulse.setSample (0, 0, 1.0f);
            e.process (impulse, 1, r.played);
        }
        if (then == growFirst)
            e.reserveConvolution (largeBlock, 0);
        r.irsum.makeCopyOf (e.getIRsum());
        e.setRealtime (false);
        return r;
    };

    IREngine other, heard, mayAllocate;
    const auto askedAtOnce = rebuild (other, true, ask).irsum;
    const auto askedAfterGrowth = rebuild (engine, true, growFirst).irsum;
    ASSERT_TRUE (engine.isEcoResponse());
    ASSERT_EQ (askedAtOnce.getNumSamples(), 8192) << "the eco length held as far as the workspace went";
    expectSameBuffer (askedAfterGrowth, askedAtOnce);

    const auto played = rebuild (heard, true, play).played;
    const auto expected = rebuild (mayAllocate, false, play).played;
    ASSERT_EQ (heard.getPlayedEcoLength(), 16384);
    ASSERT_GT (expected.getMagnitude (0, 0, 8192), 1e-4f);
    expectSameBuffer (played, expected);
}
