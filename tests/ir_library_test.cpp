/*
 * Checks the path from microphone settings to a loaded impulse response in three stages: naming
 * the file, choosing the rate folder, then reading and scaling the WAV. The first groups call
 * static functions of IREngine with tables of inputs, while the last ones drive an engine in the
 * order it needs: setLibraryRoot, updateIRLocation, loadMicIR. Files are built in memory and
 * written under a TempFolder, so the real library is not needed. What the engine prints is part of
 * its contract here, so CaptureStdout objects compare the log text exactly, including its absence
 * after a good load.
 */
#include <gtest/gtest.h>

#include "support/BufferOf.h"
#include "support/CaptureStdout.h"
#include "support/FailedLoad.h"
#include "support/TempFolder.h"
#include "support/WavChunks.h"
#include "support/WavFixture.h"

#include <cmath>
#include <iostream>
#include <limits>
#include <sstream>

#include "engine/IREngine.h"

namespace
{
using wavchunks::chunkOffset;
using wavchunks::putLE32;

// Used both as settings for the naming tests and as sample values inside float WAV files.
constexpr float nanValue = std::numeric_limits<float>::quiet_NaN();
constexpr float infValue = std::numeric_limits<float>::infinity();
} // namespace

// ---- file names -----------------------------------------------------------------------

struct NameCase
{
    float position, distance, tilt;
    const char* expected;
};

TEST (IRFileName, FollowsPositionDistanceAndTilt)
{
    const NameCase cases[] = {
        // the library's eighteen names
        { 0, 0, 0, "Korvane JJ FRED45 0.wav" },
        { 0, 1, 0, "Korvane JJ FRED45-HALF.wav" },
        { 0, 2, 0, "Korvane JJ FRED45-1.wav" },
        { 1, 0, 0, "Korvane JJ EDGE 0.wav" },
        { 1, 1, 0, "Korvane JJ EDGE-HALF.wav" },
        { 1, 2, 0, "Korvane JJ EDGE-1.wav" },
        { 2, 0, 0, "Korvane JJ BBAE 0.wav" },
        { 2, 1, 0, "Korvane JJ BBAE-half.wav" },
        { 2, 2, 0, "Korvane JJ BBAE-1.wav" },
        { 3, 0, 0, "Korvane JJ BETWEEN 0.wav" },
        { 3, 1, 0, "Korvane JJ BETWEEN-HALF.wav" },
        { 3, 2, 0, "Korvane JJ BETWEEN-1.wav" },
        { 4, 0, 0, "Korvane JJ CENTRE 0.wav" },
        { 4, 1, 0, "Korvane JJ CENTRE-HALF.wav" },
        { 4, 2, 0, "Korvane JJ CENTRE-1.wav" },
        { 4, 0, 1, "Korvane JJ CENTRE45 0.wav" },
        { 4, 1, 1, "Korvane JJ CENTRE45-HALF.wav" },
        { 4, 2, 1, "Korvane JJ CENTRE45-1.wav" },
        // the tilt counts only at the centre, and any non-zero value turns it on
        { 0, 0, 1, "Korvane JJ FRED45 0.wav" },
        { 3, 2, 1, "Korvane JJ BETWEEN-1.wav" },
        { 4, 0, 0.5f, "Korvane JJ CENTRE45 0.wav" },
        { 4, 0, -1, "Korvane JJ CENTRE45 0.wav" },
        // truncation toward zero
        { 2.9f, 1.5f, 0, "Korvane JJ BBAE-half.wav" },
        { 4.99f, 0.99f, 1, "Korvane JJ CENTRE45 0.wav" },
        { -0.5f, -0.5f, 0, "Korvane JJ FRED45 0.wav" },
        { 1.5f, 2.7f, 0, "Korvane JJ EDGE-1.wav" },
        // values outside the ranges leave their part out
        { 5, 0, 0, "Korvane JJ  0.wav" },
        { -1, 1, 0, "Korvane JJ -HALF.wav" },
        { 5, 1, 0, "Korvane JJ -HALF.wav" },
        { 3, 3, 0, "Korvane JJ BETWEEN.wav" },
        { 3, -1, 0, "Korvane JJ BETWEEN.wav" },
        { nanValue, 0, 1, "Korvane JJ  0.wav" },
        { infValue, 0, 0, "Korvane JJ  0.wav" },
        { -infValue, 2, 0, "Korvane JJ -1.wav" },
        { 1e30f, 0, 0, "Korvane JJ  0.wav" },
        { -1e30f, 0, 0, "Korvane JJ  0.wav" },
        { 2, nanValue, 0, "Korvane JJ BBAE.wav" },
        { 2, infValue, 0, "Korvane JJ BBAE.wav" },
        { 2, 1e30f, 0, "Korvane JJ BBAE.wav" },
        { 2, -1e30f, 0, "Korvane JJ BBAE.wav" },
        { 4, 2, nanValue, "Korvane JJ CENTRE45-1.wav" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (IREngine::irFileName (c.position, c.distance, c.tilt), juce::String (c.expected))
            << "position " << c.position << " distance " << c.distance << " tilt " << c.tilt;
}

// ---- library location -----------------------------------------------------------------

TEST (IRLocation, RateFolderByTruncatedRate)
{
    // Just two truncated rates, 48000 and 96000, have folders besides 44100, which serves as the
    // fallback for the rest. 47999.999 therefore falls back, since it truncates to 47999 and is
    // not rounded up. The trailing slash belongs to the name, because callers append the file name
    // directly.
    const std::pair<double, const char*> cases[] = {
        { 44100.0, "44100/" },
        { 48000.0, "48000/" },
        { 96000.0, "96000/" },
        { 48000.999, "48000/" },
        { 44100.9, "44100/" },
        { 88200.0, "44100/" },
        { 192000.0, "44100/" },
        { 22050.0, "44100/" },
        { 47999.999, "44100/" },
        { 0.0, "44100/" },
        { -48000.0, "44100/" },
        { std::numeric_limits<double>::quiet_NaN(), "44100/" },
        { std::numeric_limits<double>::infinity(), "44100/" },
        { -std::numeric_limits<double>::infinity(), "44100/" },
        { 48000.0 + 4294967296.0, "44100/" }, // wraps to 48000 in a 32-bit conversion
        { 1e300, "44100/" },
    };

    for (const auto& [rate, folder] : cases)
        EXPECT_EQ (IREngine::rateFolderName (rate), juce::String (folder)) << "rate " << rate;
}

// The log shows the rate as it was given while the folder uses the truncated one: 44100.9 is
// printed in full but leads to 44100/. In the expected texts % stands for the temporary root,
// which is known only at run time.
TEST (IRLocation, UpdateSetsFolderAndLogsIt)
{
    TempFolder temp;
    IREngine engine;
    // The location stays empty until the first updateIRLocation.
    EXPECT_TRUE (engine.getIRLocation().isEmpty());
    engine.setLibraryRoot (temp.folder);

    const std::pair<double, const char*> cases[] = {
        { 48000.0, "\nSample Rate: 48000\n\nLocation of IRs: %/IRs_Korvanes/48000/\n" },
        { 96000.0, "\nSample Rate: 96000\n\nLocation of IRs: %/IRs_Korvanes/96000/\n" },
        { 44100.9, "\nSample Rate: 44100.9\n\nLocation of IRs: %/IRs_Korvanes/44100/\n" },
        { 88200.0, "\nSample Rate: 88200\n\nLocation of IRs: %/IRs_Korvanes/44100/\n" },
        { 192000.0, "\nSample Rate: 192000\n\nLocation of IRs: %/IRs_Korvanes/44100/\n" },
        { std::numeric_limits<double>::quiet_NaN(), "\nSample Rate: nan\n\nLocation of IRs: %/IRs_Korvanes/44100/\n" },
    };

    for (const auto& [rate, expected] : cases)
    {
        // A fresh capture for each rate keeps the previous rate's lines out of the comparison.
        CaptureStdout capture;
        engine.updateIRLocation (rate);
        const auto root = temp.folder.getFullPathName();
        EXPECT_EQ (capture.text(), juce::String (expected).replace ("%", root).toStdString());
        EXPECT_EQ (engine.getIRLocation(),
                   root + "/IRs_Korvanes/" + IREngine::rateFolderName (rate));
    }
}

// The root may be changed on a live engine. Each change here is followed by updateIRLocation,
// which builds the location string that is then checked.
TEST (IRLocation, DefaultsToTheExecutablesFolder)
{
    const auto exeFolder =
        juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory().getFullPathName();

    IREngine engine;
    CaptureStdout capture;
    engine.updateIRLocation (48000.0);
    EXPECT_EQ (engine.getIRLocation(), exeFolder + "/IRs_Korvanes/48000/");

    engine.setLibraryRoot (juce::File ("/tmp"));
    engine.updateIRLocation (48000.0);
    EXPECT_EQ (engine.getIRLocation(), "/tmp/IRs_Korvanes/48000/");

    // A default-constructed File clears the chosen root, so the location goes back to the
    // executable's folder and does not keep /tmp.
    engine.setLibraryRoot (juce::File());
    engine.updateIRLocation (96000.0);
    EXPECT_EQ (engine.getIRLocation(), exeFolder + "/IRs_Korvanes/96000/");
}

// ---- reading and normalising ----------------------------------------------------------

TEST (ReadIRFile, MonoIsScaledSoItsAbsoluteSumIsOne)
{
    TempFolder temp;
    // 1952 samples of magnitude 2^-9 and 48 of 2^-8: an absolute sum of exactly 4
    std::vector<float> samples (2000);
    // Every third sample is negative, so a gain taken from the plain sum instead of the absolute
    // one would give different values.
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = (i % 3 == 0 ? -1.0f : 1.0f) * (i < 1952 ? 1.0f / 512.0f : 1.0f / 256.0f);
    const auto file = temp.write ("mono.wav", fixture::wavBytes (bufferOf ({ samples })));

    CaptureStdout capture;
    const auto loaded = IREngine::readIRFile (file.getFullPathName());
    EXPECT_EQ (capture.text(), "");

    ASSERT_EQ (loaded.getNumChannels(), 1);
    ASSERT_EQ (loaded.getNumSamples(), 2000);
    double absSum = 0.0;
    for (int i = 0; i < 2000; ++i)
    {
        // Exact comparison works because the samples and the divisor 4 are powers of two: 1/512
        // becomes 1/2048 with no rounding.
        EXPECT_EQ (loaded.getSample (0, i), samples[(size_t) i] / 4.0f);
        absSum += std::abs (loaded.getSample (0, i));
    }
    // Also exact: 1952/2048 + 48/1024 = 0.953125 + 0.046875 = 1.
    EXPECT_EQ (absSum, 1.0);
}

TEST (ReadIRFile, EveryChannelTakesTheGainOfChannelZero)
{
    TempFolder temp;
    // channel 0 sums to 2; channels 1 and 2 are louder and are not normalised on their own
    const auto file = temp.write (
        "three.wav",
        fixture::wavBytes (
            bufferOf ({ { 0.5f, -1.0f, 0.25f, 0.25f }, { 1.0f, 1.0f, -1.0f, 1.0f }, { 0, 0, 0, 0.5f } })));

    const auto loaded = IREngine::readIRFile (file.getFullPathName());
    ASSERT_EQ (loaded.getNumChannels(), 3);
    ASSERT_EQ (loaded.getNumSamples(), 4);
    // Everything is halved, the gain being 1/2 from channel 0. Channel 1 has an absolute sum of 4,
    // so normalising it by itself would give 0.25 where 0.5 is expected. A shared gain keeps the
    // level balance between channels.
    const float expected[3][4] = { { 0.25f, -0.5f, 0.125f, 0.125f },
                                   { 0.5f, 0.5f, -0.5f, 0.5f },
                                   { 0, 0, 0, 0.25f } };
    for (int ch = 0; ch < 3; ++ch)
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ (loaded.getSample (ch, i), expected[ch][i]) << ch << "," << i;
}

// Dividing by a tiny or zero sum would blow up noise or give infinities, so below an absolute sum
// of one hundredth in channel 0 a fixed division by 100 takes over. "quiet" sums to 0.006, so
// 0.001 becomes 0.00001. "loud enough" sums to 0.01125, so 0.005 becomes 0.005 / 0.01125 = 0.444.
// In "zeros" the loud second channel does not affect the choice, but is still divided.
TEST (ReadIRFile, NearlySilentFilesAreDividedByOneHundred)
{
    TempFolder temp;
    struct Case
    {
        const char* name;
        std::vector<float> ch0, ch1, expected0, expected1;
    };
    const Case cases[] = {
        { "zeros", { 0, 0, 0, 0 }, { 0.5f, -0.5f, 1.0f, 0 }, { 0, 0, 0, 0 }, { 0.005f, -0.005f, 0.01f, 0 } },
        { "quiet", { 0.001f, -0.002f, 0.003f, 0 }, { 0, 0, 0, 0 }, { 0.00001f, -0.00002f, 0.00003f, 0 }, { 0, 0, 0, 0 } },
        // just above one hundredth: normalised by its own sum
        { "loud enough", { 0.005f, 0.00625f, 0, 0 }, { 0, 0, 0, 0 }, { 0.4444444f, 0.5555556f, 0, 0 }, { 0, 0, 0, 0 } },
    };

    for (const auto& c : cases)
    {
        const auto file = temp.write (juce::String (c.name) + ".wav", fixture::wavBytes (bufferOf ({ c.ch0, c.ch1 })));
        CaptureStdout capture;
        const auto loaded = IREngine::readIRFile (file.getFullPathName());
        EXPECT_EQ (capture.text(), "") << c.name;
        ASSERT_EQ (loaded.getNumChannels(), 2) << c.name;
        ASSERT_EQ (loaded.getNumSamples(), 4) << c.name;
        for (int i = 0; i < 4; ++i)
        {
            // A tolerance is needed here because these decimal fractions have no exact float form.
            EXPECT_NEAR (loaded.getSample (0, i), c.expected0[(size_t) i], 1e-6f) << c.name << " " << i;
            EXPECT_NEAR (loaded.getSample (1, i), c.expected1[(size_t) i], 1e-6f) << c.name << " " << i;
        }
    }
}

TEST (ReadIRFile, IntegerFilesAreConvertedByTheReader)
{
    TempFolder temp;
    // The absolute sum is 0.5 + 0.25 + 0.25 = 1, so the gain is 1 and the checks below see the
    // 16-bit conversion alone.
    const auto file = temp.write ("pcm16.wav", fixture::wavBytes (bufferOf ({ { 0.5f, -0.25f, 0.25f } }), 48000.0, 16));
    const auto loaded = IREngine::readIRFile (file.getFullPathName());
    ASSERT_EQ (loaded.getNumSamples(), 3);
    EXPECT_FLOAT_EQ (loaded.getSample (0, 0), 0.5f);
    EXPECT_FLOAT_EQ (loaded.getSample (0, 1), -0.25f);
    EXPECT_FLOAT_EQ (loaded.getSample (0, 2), 0.25f);
}

TEST (ReadIRFile, UnknownChunksBeforeTheDataAreSkipped)
{
    TempFolder temp;
    auto bytes = fixture::wavBytes (bufferOf ({ { 0.5f, 0.5f } }));
    // The offset points at the chunk's four-letter id; its size field follows 4 bytes later and
    // its contents 8 bytes later.
    const int data = chunkOffset (bytes, "data");
    ASSERT_GT (data, 0);

    // an odd-sized chunk with its pad byte, inserted before "data"
    const uint8_t extra[] = { 'x', 'y', 'z', 'w', 3, 0, 0, 0, 1, 2, 3, 0 };
    juce::MemoryBlock patched;
    patched.append (bytes.getData(), (size_t) data);
    patched.append (extra, sizeof (extra));
    patched.append (static_cast<const char*> (bytes.getData()) + data, bytes.getSize() - (size_t) data);
    // The RIFF size at offset 4 counts the bytes after the first 8, so it has to grow with the 12
    // inserted ones. The chunk's own size says 3, without the pad byte; a reader that forgot the
    // pad would look for the next id one byte too early.
    putLE32 (patched, 4, (uint32_t) patched.getSize() - 8);

    const auto file = temp.write ("extra.wav", patched);
    CaptureStdout capture;
    const auto loaded = IREngine::readIRFile (file.getFullPathName());
    EXPECT_EQ (capture.text(), "");
    ASSERT_EQ (loaded.getNumSamples(), 2);
    EXPECT_EQ (loaded.getSample (0, 0), 0.5f);
}

// Each entry damages a copy of one valid file in a single way, or breaks one limit, so a failure
// points at one check. The outcome must be the same for all of them: the two-zero buffer and a log
// line with the path.
TEST (ReadIRFile, FilesThatCannotBeUsedGiveTwoZerosAndALogLine)
{
    TempFolder temp;

    std::vector<float> samples (1000, 0.01f);
    // 1000 mono samples at 16 bits make 2000 bytes of sample data, the figure the damaged sizes
    // below are set against.
    const auto good = fixture::wavBytes (bufferOf ({ samples }), 48000.0, 16);
    const int data = chunkOffset (good, "data");
    const int fmt = chunkOffset (good, "fmt ");
    ASSERT_GT (data, 0);
    ASSERT_GT (fmt, 0);

    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
    };
    std::vector<Case> cases;

    cases.push_back ({ "not a wav.wav", juce::MemoryBlock ("just some text, no RIFF here", 28) });
    cases.push_back ({ "empty.wav", juce::MemoryBlock() });

    juce::MemoryBlock truncated (good);
    // The header still promises 2000 bytes while 500 are gone. A partly present response is
    // refused as a whole and not shortened.
    truncated.setSize (good.getSize() - 500);
    cases.push_back ({ "truncated.wav", truncated });

    juce::MemoryBlock overlong (good);
    // The data size now claims 4002 bytes where 2000 exist.
    putLE32 (overlong, data + 4, 2000 * 2 + 2);
    cases.push_back ({ "overlong.wav", overlong });

    juce::MemoryBlock absurd (good);
    // A claim of almost 2 GiB, which must end in the ordinary failure and not in an allocation of
    // that size.
    putLE32 (absurd, data + 4, 0x7ffffff0u);
    cases.push_back ({ "absurd length.wav", absurd });

    juce::MemoryBlock noChannels (good);
    // Past the 8 bytes of id and size come the 2-byte format tag and then the channel count. The
    // count is little-endian and was 1, so clearing its low byte makes it 0.
    static_cast<uint8_t*> (noChannels.getData())[fmt + 8 + 2] = 0;
    cases.push_back ({ "zero channels.wav", noChannels });

    juce::MemoryBlock headerOnly (good);
    // Cutting at the offset of "data" removes the id as well, leaving a header with no samples to
    // find.
    headerOnly.setSize ((size_t) data);
    cases.push_back ({ "no data chunk.wav", headerOnly });

    // genuine files beyond the limits: one sample too long, one channel too many
    {
        // Eight-bit samples keep this very long file small. The buffer is cleared because
        // AudioBuffer does not zero the memory it allocates.
        juce::AudioBuffer<float> longMono (1, IREngine::maxIRFileSamples + 1);
        longMono.clear();
        cases.push_back ({ "too long.wav", fixture::wavBytes (longMono, 48000.0, 8) });
        juce::AudioBuffer<float> wide (IREngine::maxIRFileChannels + 1, 16);
        wide.clear();
        cases.push_back ({ "too wide.wav", fixture::wavBytes (wide, 48000.0, 16) });
    }

    // a float file whose first channel cannot be normalised
    cases.push_back ({ "infinite.wav", fixture::wavBytes (bufferOf ({ { 0.5f, infValue, 0.5f } })) });
    cases.push_back ({ "nan.wav", fixture::wavBytes (bufferOf ({ { 0.5f, nanValue, 0.5f } })) });
    // Both samples are finite, but their sum of 6e38 is beyond the largest float, about 3.4e38, so
    // no usable gain comes out.
    cases.push_back ({ "overflowing.wav", fixture::wavBytes (bufferOf ({ { 3e38f, 3e38f } })) });

    for (const auto& c : cases)
    {
        const auto path = temp.write (c.name, c.bytes).getFullPathName();
        CaptureStdout capture;
        const auto loaded = IREngine::readIRFile (path);
        SCOPED_TRACE (c.name);
        expectFailedLoad (loaded);
        EXPECT_EQ (capture.text(), failureLog (path));
    }

    // the limits themselves still load
    {
        juce::AudioBuffer<float> longest (1, IREngine::maxIRFileSamples);
        longest.clear();
        // One audible sample gives a sum well above the near-silence threshold, so the file at the
        // limit takes the normal scaling route.
        longest.setSample (0, 0, 0.5f);
        const auto path = temp.write ("longest.wav", fixture::wavBytes (longest, 48000.0, 8)).getFullPathName();
        const auto loaded = IREngine::readIRFile (path);
        EXPECT_EQ (loaded.getNumSamples(), IREngine::maxIRFileSamples);
    }
}

// A path that cannot be opened ends like a damaged file, and the log repeats the path exactly as
// it was passed.
TEST (ReadIRFile, MissingFilesAndEmptyPathsFail)
{
    TempFolder temp;
    const juce::String paths[] = { temp.folder.getChildFile ("absent.wav").getFullPathName(),
                                   temp.folder.getFullPathName(), // a folder, not a file
                                   "" };

    for (const auto& path : paths)
    {
        CaptureStdout capture;
        const auto loaded = IREngine::readIRFile (path);
        SCOPED_TRACE (path);
        expectFailedLoad (loaded);
        EXPECT_EQ (capture.text(), failureLog (path));
    }
}

// ---- loading a microphone -------------------------------------------------------------

TEST (LoadMicIR, ReadsTheNamedFileFromTheRateFolder)
{
    TempFolder temp;
    temp.write ("IRs_Korvanes/48000/Korvane JJ CENTRE45 0.wav", fixture::wavBytes (bufferOf ({ { 0.5f, 0.5f } })));
    // Channel 0 sums to 2, so both channels are halved; this is why sample 1 of channel 1 is
    // expected to be 0.5 below.
    temp.write ("IRs_Korvanes/48000/Korvane JJ BBAE-half.wav",
                fixture::wavBytes (bufferOf ({ { 1.0f, 0.0f, 1.0f }, { 1.0f, 1.0f, 1.0f } })));
    temp.write ("IRs_Korvanes/44100/Korvane JJ CENTRE45 0.wav", fixture::wavBytes (bufferOf ({ { 0.25f } })));

    IREngine engine;
    engine.setLibraryRoot (temp.folder);
    // Microphones are numbered from 1 in loadMicIR but from 0 in getMicIR, so Mic 1 is read back
    // with index 0. Before a load the buffers are empty, which differs from the two samples of a
    // failed load.
    EXPECT_EQ (engine.getMicIR (0).getNumSamples(), 0);
    EXPECT_EQ (engine.getMicIR (1).getNumSamples(), 0);

    CaptureStdout capture;
    // Has to come before the loads, since it sets the folder in which they look up their names.
    engine.updateIRLocation (48000.0);
    engine.loadMicIR (1, 4.0f, 0.0f, 1.0f);
    engine.loadMicIR (2, 2.0f, 1.0f, 0.0f);

    ASSERT_EQ (engine.getMicIR (0).getNumSamples(), 2);
    EXPECT_EQ (engine.getMicIR (0).getSample (0, 1), 0.5f);
    ASSERT_EQ (engine.getMicIR (1).getNumChannels(), 2);
    ASSERT_EQ (engine.getMicIR (1).getNumSamples(), 3);
    EXPECT_EQ (engine.getMicIR (1).getSample (1, 1), 0.5f);

    // another rate: the same name from the 44100 folder replaces Mic 1 only
    engine.updateIRLocation (44100.0);
    engine.loadMicIR (1, 4.0f, 0.0f, 1.0f);
    ASSERT_EQ (engine.getMicIR (0).getNumSamples(), 1);
    // The single sample 0.25 is normalised to 1, which also tells this file from the 48000 one of
    // the same name.
    EXPECT_EQ (engine.getMicIR (0).getSample (0, 0), 1.0f);
    // Changing the rate does not reload by itself: Mic 2 keeps its response from the 48000 folder
    // until its own next load.
    EXPECT_EQ (engine.getMicIR (1).getNumSamples(), 3);
}

TEST (LoadMicIR, AMissingFileLeavesTwoZerosAndNamesThePath)
{
    TempFolder temp;
    temp.write ("IRs_Korvanes/44100/Korvane JJ FRED45 0.wav", fixture::wavBytes (bufferOf ({ { 0.5f, 0.5f, 0.5f } })));

    IREngine engine;
    engine.setLibraryRoot (temp.folder);
    {
        // The inner scope ends this capture, so the location lines do not mix with the failure
        // line compared later.
        CaptureStdout capture;
        engine.updateIRLocation (44100.0);
    }
    // A good load first, so that the check after the failure proves the old response was replaced
    // and not left playing.
    engine.loadMicIR (2, 0.0f, 0.0f, 0.0f);
    ASSERT_EQ (engine.getMicIR (1).getNumSamples(), 3);

    CaptureStdout capture;
    // Position 5 is out of range, so its part of the name is left out and the result, with two
    // spaces, matches no file.
    engine.loadMicIR (2, 5.0f, 0.0f, 0.0f);
    expectFailedLoad (engine.getMicIR (1));
    EXPECT_EQ (capture.text(), failureLog (engine.getIRLocation() + "Korvane JJ  0.wav"));
}

TEST (LoadMicIR, OtherMicNumbersAreIgnored)
{
    TempFolder temp;
    // The file these settings name does exist, so a load that went ahead would leave 2 samples
    // behind and be noticed.
    temp.write ("IRs_Korvanes/44100/Korvane JJ FRED45 0.wav", fixture::wavBytes (bufferOf ({ { 0.5f, 0.5f } })));

    IREngine engine;
    engine.setLibraryRoot (temp.folder);
    CaptureStdout capture;
    engine.updateIRLocation (44100.0);
    const std::string before = capture.text();

    // 0 and 3 lie just outside the valid numbers 1 and 2. The extreme values catch index
    // arithmetic done before the range check, as subtracting 1 from the smallest int overflows.
    for (int mic : { 0, 3, -1, std::numeric_limits<int>::min(), std::numeric_limits<int>::max() })
        engine.loadMicIR (mic, 0.0f, 0.0f, 0.0f);

    EXPECT_EQ (capture.text(), before);
    EXPECT_EQ (engine.getMicIR (0).getNumSamples(), 0);
    EXPECT_EQ (engine.getMicIR (1).getNumSamples(), 0);
    // Reading is tolerant too: an index outside 0 and 1 gives an empty buffer.
    EXPECT_EQ (engine.getMicIR (-1).getNumSamples(), 0);
    EXPECT_EQ (engine.getMicIR (2).getNumSamples(), 0);
}
