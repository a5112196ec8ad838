/*
 * Checks that impulse responses served from memory match what a fresh read from disk gives, and
 * that stale copies are noticed. The first tests drive IRFileCache alone with a byte-per-sample
 * decoder and count its calls in decodeCalls. The rest go through IREngine: the fixture writes a
 * library into a temporary folder, updateIRLocation reads the rate's folder ahead, and loadMicIR
 * then takes the copy or goes back to the file. Order matters in those tests, since a file changed
 * before setRate is what the cache reads, while one changed afterwards tests whether the copy is
 * still accepted.
 */
#include <gtest/gtest.h>

#include "support/BufferOf.h"
#include "support/CaptureStdout.h"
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
#include "engine/IRFileCache.h"

namespace
{
namespace fs = std::filesystem;

// Builds a decaying ramp with alternating sign, so sample 0 has the full scale: length 64 and
// scale 0.5 give 0.5, -0.492, 0.484 and so on. The length alone sets the file size, which lets
// callers keep or change the size at will.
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
    // Truncating keeps the same directory entry and file identity, unlike a rename over the path,
    // which puts another file there. The tests rely on that difference.
    std::ofstream out (file.getFullPathName().toStdString(), std::ios::binary | std::ios::trunc);
    out.write (static_cast<const char*> (bytes.getData()), (std::streamsize) bytes.getSize());
    // ASSERT_TRUE needs a void function and leaves only this helper on failure; the calling test
    // goes on.
    ASSERT_TRUE (out.good()) << file.getFullPathName();
}

fs::path fsPath (const juce::File& file) { return fs::path (file.getFullPathName().toStdString()); }

// Compares bit for bit, without tolerance, because a cached load has to repeat the file's own
// conversion and scaling exactly. The sizes are asserted first so that memcmp never runs past the
// shorter buffer.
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
    // Positions 0 to 3 have tilt 0 only and position 4 has tilts 0 and 1, each with three
    // distances: 4 * 3 + 2 * 3 = 18. The tuple order is position, distance, tilt, which differs
    // from the nesting of the loops.
    std::vector<std::tuple<float, float, float>> settings;
    for (int position = 0; position <= 4; ++position)
        for (int tilt = 0; tilt <= (position == 4 ? 1 : 0); ++tilt)
            for (int distance = 0; distance <= 2; ++distance)
                settings.emplace_back ((float) position, (float) distance, (float) tilt);
    return settings;
}

// ---- the cache on its own, with a decoder that turns each byte into one sample --------

int decodeCalls = 0;

// Fails for a file that cannot be read, is empty or starts with '!', and leaves result alone then.
// The '!' gives tests a file that exists but does not decode.
bool byteDecoder (const juce::String& path, juce::AudioBuffer<float>& result)
{
    // Counted before anything can fail, so failed attempts count too. Tests reset it to 0 before
    // the fill they measure.
    ++decodeCalls;
    juce::MemoryBlock bytes;
    if (! juce::File (path).loadFileAsData (bytes) || bytes.getSize() == 0 || bytes[0] == '!')
        return false;
    result.setSize (1, (int) bytes.getSize());
    // Going through uint8_t keeps bytes above 127 positive where char is signed.
    for (int i = 0; i < (int) bytes.getSize(); ++i)
        result.setSample (0, i, (float) (uint8_t) bytes[(size_t) i]);
    return true;
}

juce::String writeBytes (const TempFolder& temp, const char* name, const juce::String& text)
{
    // EXPECT_TRUE rather than ASSERT_TRUE below, since a function that returns a value cannot use
    // the fatal form.
    const auto file = temp.folder.getChildFile (name);
    EXPECT_TRUE (file.replaceWithText (text));
    return file.getFullPathName();
}
} // namespace

TEST (IRFileCache, KeepsFilesUpToItsByteLimitAndLeavesTheRestToBeReadOnDemand)
{
    TempFolder temp;
    // 100 bytes each: 400 bytes of samples each
    const juce::StringArray paths { writeBytes (temp, "a", juce::String::repeatedString ("a", 100)),
                                    writeBytes (temp, "b", juce::String::repeatedString ("b", 100)),
                                    writeBytes (temp, "c", juce::String::repeatedString ("c", 100)) };

    // Pairs of byte limit and files held. The limit is inclusive and a file is held whole or not
    // at all: 400 takes one file, while 1199 stops at two because the third would bring the total
    // to 1200.
    const std::pair<size_t, int> cases[] = { { 0, 0 }, { 399, 0 }, { 400, 1 }, { 1199, 2 }, { 1200, 3 },
                                              { IRFileCache::defaultMaxBytes, 3 } };
    for (const auto& [budget, held] : cases)
    {
        SCOPED_TRACE (budget);
        IRFileCache cache (budget);
        cache.fill (paths, byteDecoder);
        EXPECT_EQ (cache.getNumFiles(), held);
        EXPECT_EQ (cache.getNumBytes(), (size_t) held * 400);
        for (int i = 0; i < paths.size(); ++i)
        {
            // A one-sample marker of -1, a value byteDecoder cannot produce, shows whether a
            // refused copyTo wrote to the buffer. Files are held in the order of paths, so those
            // with an index below held must succeed.
            juce::AudioBuffer<float> copy (1, 1);
            copy.setSample (0, 0, -1.0f);
            EXPECT_EQ (cache.copyTo (paths[i], copy), i < held) << paths[i];
            if (i < held)
                EXPECT_EQ (copy.getNumSamples(), 100);
            else
                EXPECT_EQ (copy.getSample (0, 0), -1.0f) << "left untouched";
        }
    }
}

TEST (IRFileCache, RefillKeepsUnchangedCopiesAndReadsChangedAndNewFiles)
{
    TempFolder temp;
    const auto a = writeBytes (temp, "a", "first");
    const auto b = writeBytes (temp, "b", "second");
    const auto c = writeBytes (temp, "c", "third");
    const auto d = writeBytes (temp, "d", "fourth");

    IRFileCache cache;
    decodeCalls = 0;
    cache.fill (juce::StringArray { a, b, c }, byteDecoder);
    EXPECT_EQ (decodeCalls, 3);

    // "changed" has 7 bytes and "second" had 6, so the change shows in the size even if both
    // writes fall within one tick of the file clock.
    writeInPlace (juce::File (b), juce::MemoryBlock ("changed", 7));
    decodeCalls = 0;
    cache.fill (juce::StringArray { a, b, d }, byteDecoder);
    EXPECT_EQ (decodeCalls, 2) << "b changed and d is new; a is kept";
    EXPECT_TRUE (cache.holds (a));
    EXPECT_TRUE (cache.holds (b));
    EXPECT_FALSE (cache.holds (c)) << "no longer asked for";
    EXPECT_TRUE (cache.holds (d));
    // "first", "changed" and "fourth" make 5 + 7 + 6 = 18 samples, or 72 bytes. The total must
    // drop both c and the old copy of b.
    EXPECT_EQ (cache.getNumBytes(), (5 + 7 + 6) * sizeof (float));

    juce::AudioBuffer<float> copy;
    ASSERT_TRUE (cache.copyTo (b, copy));
    EXPECT_EQ (copy.getNumSamples(), 7);
    // The old copy of b would begin with 's', so this tells a fresh read from a stale one.
    EXPECT_EQ (copy.getSample (0, 0), (float) 'c');
}

TEST (IRFileCache, FilesThatCannotBeDecodedAreNotHeld)
{
    TempFolder temp;
    const auto good = writeBytes (temp, "good", "fine");
    // Besides the file the decoder refuses, the list has a path that does not exist and a folder.
    // None of them may stop the fill or count as held.
    const juce::StringArray paths { good, writeBytes (temp, "bad", "!not usable"),
                                    temp.folder.getChildFile ("absent").getFullPathName(),
                                    temp.folder.getFullPathName(), "" };

    IRFileCache cache;
    cache.fill (paths, byteDecoder);
    EXPECT_EQ (cache.getNumFiles(), 1);
    for (const auto& path : paths)
        EXPECT_EQ (cache.holds (path), path == good) << path;
}

// ---- the engine's loads through the cache ---------------------------------------------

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
        // Written after writeLibrary so that the stereo version is the one left in the folder.
        // Settings 2, 1, 0 load it, and the memory test at the end relies on its two channels.
        const auto file = rateFolder (48000).getChildFile ("Korvane JJ BBAE-half.wav");
        const auto bytes = fixture::wavBytes (bufferOf ({ left, right }), 48000.0, 24);
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        // No folder is read ahead until a test calls setRate, so tests can still alter files
        // before the cache sees them.
        engine.setLibraryRoot (temp.folder);
    }

    juce::File rateFolder (int rate) const
    {
        return temp.folder.getChildFile ("IRs_Korvanes").getChildFile (juce::String (rate));
    }

    // Returns everything updateIRLocation printed, so a test can show that reading ahead adds no
    // lines of its own.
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

    // Plain concatenation: the location must already end in a separator, so call this only after
    // setRate.
    juce::String pathOf (const char* name) const { return engine.getIRLocation() + name; }

    // Loads Mic 1 with the file name's settings and returns what was logged.
    std::string load (float position, float distance, float tilt, int mic = 1)
    {
        // An empty result means the load reported no failure. The mic number counts from 1 here,
        // while getMicIR counts from 0.
        CaptureStdout capture;
        engine.loadMicIR (mic, position, distance, tilt);
        return capture.text();
    }

    TempFolder temp;
    // Declared after temp, so the engine is destroyed first, while the temporary folder object
    // still exists.
    IREngine engine;
};

TEST_F (CachedLibrary, ALoadGivesExactlyWhatReadingTheFileGives)
{
    const auto log = setRate (48000.0);
    EXPECT_EQ (log, expectedRateLog (48000.0)) << "reading ahead logs nothing";
    EXPECT_EQ (engine.getFileCache().getNumFiles(), 18);

    for (const auto& [position, distance, tilt] : librarySettings())
        for (int mic : { 1, 2 })
        {
            // Each of the 18 files is loaded into both microphones. The holds check comes first,
            // since without it a load that fell back to the disk would pass as well.
            const auto path = engine.getIRLocation() + IREngine::irFileName (position, distance, tilt);
            SCOPED_TRACE (path + " mic " + juce::String (mic));
            EXPECT_TRUE (engine.getFileCache().holds (path));
            EXPECT_EQ (load (position, distance, tilt, mic), "");
            expectSameBuffer (engine.getMicIR (mic - 1), IREngine::readIRFile (path));
        }
}

TEST_F (CachedLibrary, AFileWithItsSizeAndTimeUnchangedIsTakenFromTheCopy)
{
    setRate (48000.0);
    // The file for settings 1, 0, 0. In these names distance 0 ends in " 0", distance 1 in "-half"
    // and distance 2 in "-1".
    const auto file = rateFolder (48000).getChildFile ("Korvane JJ EDGE 0.wav");
    const auto before = IREngine::readIRFile (file.getFullPathName());
    const auto time = fs::last_write_time (fsPath (file));

    // Same size, other samples, the old time put back: judged by size and time alone.
    auto bytes = fixture::wavBytes (bufferOf ({ std::vector<float> (64, 0.25f) }));
    ASSERT_EQ (bytes.getSize(), (size_t) file.getSize());
    writeInPlace (file, bytes);
    // Has to follow the write, which sets a new time. Writing in place matters too: a file renamed
    // over this one is read again even with equal size and time.
    fs::last_write_time (fsPath (file), time);

    EXPECT_EQ (load (1, 0, 0), "");
    expectSameBuffer (engine.getMicIR (0), before);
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
    // Each case uses a different file, so one setRate serves them all and every copy is still the
    // original when its case starts. The earlier time is there because any difference must count,
    // not just a newer file.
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
        ASSERT_TRUE (engine.getFileCache().holds (file.getFullPathName()));
        const auto cached = IREngine::readIRFile (file.getFullPathName());
        const auto time = fs::last_write_time (fsPath (file));

        const auto bytes = monoWav (c.newLength, 0.5f);
        // Keeps the cases honest: length 64 must match the old size exactly, so that only time or
        // identity can give the change away, and the other lengths must not.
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
        // Always set from the old time, after the write or rename. With a shift of 0s the time is
        // the same again, leaving size or file identity as the only sign.
        fs::last_write_time (fsPath (file), time + std::chrono::duration_cast<fs::file_time_type::duration> (c.timeShift));

        EXPECT_EQ (load (c.position, c.distance, c.tilt), "");
        const auto now = IREngine::readIRFile (file.getFullPathName());
        ASSERT_EQ (now.getNumSamples(), c.newLength);
        // If old and new began with the same sample, a stale copy could go unnoticed by the
        // comparison below.
        ASSERT_NE (now.getSample (0, 0), cached.getSample (0, 0)) << "the fixture must differ from the old file";
        expectSameBuffer (engine.getMicIR (0), now);
    }
}

TEST_F (CachedLibrary, ARemovedFileFailsLikeAMissingOne)
{
    setRate (48000.0);
    const auto file = rateFolder (48000).getChildFile ("Korvane JJ CENTRE-1.wav");
    ASSERT_TRUE (engine.getFileCache().holds (file.getFullPathName()));
    ASSERT_TRUE (file.deleteFile());

    // Loading twice shows that the failure repeats with its log line, and that the copy still in
    // memory from setRate is not used in place of the deleted file.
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
        // Done before setRate, so the read-ahead itself meets the missing and the unreadable file:
        // 18 - 2 = 16 remain held.
        ASSERT_TRUE (c.remove ? file.deleteFile() : file.replaceWithText ("not a wave file"));
    }

    const auto log = setRate (48000.0);
    EXPECT_EQ (log, expectedRateLog (48000.0)) << "failures are reported by the loads";
    EXPECT_EQ (engine.getFileCache().getNumFiles(), 16);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_FALSE (engine.getFileCache().holds (pathOf (c.name)));
        for (int attempt = 0; attempt < 2; ++attempt)
        {
            EXPECT_EQ (load (c.position, c.distance, c.tilt), failureLog (pathOf (c.name)));
            expectFailedLoad (engine.getMicIR (0));
        }

        // Mended later: the next load reads it.
        const auto bytes = monoWav (40, 0.5f);
        // setRate is not called again, so the load has to find the mended file by itself. Its 40
        // samples differ from the 64 of the library's usual files.
        ASSERT_TRUE (rateFolder (48000).getChildFile (c.name).replaceWithData (bytes.getData(), bytes.getSize()));
        EXPECT_EQ (load (c.position, c.distance, c.tilt), "");
        EXPECT_EQ (engine.getMicIR (0).getNumSamples(), 40);
        expectSameBuffer (engine.getMicIR (0), IREngine::readIRFile (pathOf (c.name)));
    }
}

TEST_F (CachedLibrary, AnotherRateReadsItsOwnFolder)
{
    // The folder is not always named after the rate: 22050 uses the 44100 folder, though the log
    // still gives 22050. Coming last, it also returns to a folder whose copies were dropped in
    // between.
    const std::pair<double, int> rates[] = { { 44100.0, 44100 }, { 48000.0, 48000 }, { 96000.0, 96000 },
                                             { 22050.0, 44100 } };
    for (const auto& [rate, folder] : rates)
    {
        SCOPED_TRACE (rate);
        const auto log = setRate (rate);
        EXPECT_EQ (log, expectedRateLog (rate));
        EXPECT_EQ (engine.getFileCache().getNumFiles(), 18);

        for (const auto& [position, distance, tilt] : librarySettings())
        {
            // Checks the same name under all three folders. Exactly one may be held, so a change
            // of rate must release the previous folder's copies rather than add to them.
            const auto name = IREngine::irFileName (position, distance, tilt);
            for (int other : { 44100, 48000, 96000 })
                EXPECT_EQ (engine.getFileCache().holds (rateFolder (other).getChildFile (name).getFullPathName()),
                           other == folder)
                    << name << " in " << other;

            EXPECT_EQ (load (position, distance, tilt), "");
            expectSameBuffer (engine.getMicIR (0),
                              IREngine::readIRFile (rateFolder (folder).getChildFile (name).getFullPathName()));
        }
    }
}

TEST_F (CachedLibrary, ACopyIntoAMicrophoneReusesItsMemory)
{
    const auto longFile = rateFolder (48000).getChildFile ("Korvane JJ EDGE-1.wav");
    const auto bytes = monoWav (4096, 0.5f);
    ASSERT_TRUE (longFile.replaceWithData (bytes.getData(), bytes.getSize()));
    setRate (48000.0);

    // The longest file goes first, so that the microphone gets a block of 4096 floats, 16384
    // bytes, which later loads can fit into.
    load (1, 2, 0);
    ASSERT_EQ (engine.getMicIR (0).getNumSamples(), 4096);
    // The samples of later loads must lie in this memory (the channel list before the
    // samples may grow by a few pointers).
    const auto start = reinterpret_cast<uintptr_t> (engine.getMicIR (0).getReadPointer (0)) - 64;
    // The 64 undoes the allowance subtracted from start, so the range ends exactly where the 4096
    // samples do.
    const auto end = start + 64 + 4096 * sizeof (float);
    const auto inPlace = [&] (const juce::AudioBuffer<float>& ir)
    {
        for (int ch = 0; ch < ir.getNumChannels(); ++ch)
        {
            // Compared as integers because ordering pointers into unrelated blocks has no
            // dependable result in C++. The whole channel must fit, not just its first sample.
            const auto first = reinterpret_cast<uintptr_t> (ir.getReadPointer (ch));
            if (first < start || first + (size_t) ir.getNumSamples() * sizeof (float) > end)
                return false;
        }
        return true;
    };

    // shorter and with more channels, but within the memory the microphone already has
    load (2, 1, 0);
    // The stereo file needs 2 * 300 * 4 = 2400 bytes of samples, far below the 16384 available.
    ASSERT_EQ (engine.getMicIR (0).getNumChannels(), 2);
    EXPECT_TRUE (inPlace (engine.getMicIR (0)));
    load (0, 0, 0);
    EXPECT_TRUE (inPlace (engine.getMicIR (0)));
    expectSameBuffer (engine.getMicIR (0), IREngine::readIRFile (pathOf ("Korvane JJ FRED45 0.wav")));
}
