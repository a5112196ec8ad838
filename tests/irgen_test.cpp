/*
 * Most of these tests share one cabinet library, generated once into a temporary folder and kept
 * in static members, so they read its files but must not change them. WAV files come back as
 * double-precision samples, and the small measuring functions turn those into levels, corner
 * frequencies and onset times by evaluating a DFT or walking the first lobe. Spectral limits are
 * set relative to the mid level of the same response, so overall gain drops out. The last test
 * stands apart from the shared library and runs the built command-line tool as a child process.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <vector>

#include "../tools/korvanes-irgen/CabinetModel.h"
#include "support/TempFolder.h"
#include "support/WavFixture.h"

// The demo library generator: file set and format, determinism, and the acoustic traits
// that the library is meant to show, measured on the files as written.

namespace
{
// Rows are indexed by Row and columns by distance index 0 to 2. The names are compared
// case-sensitively, so the lower-case "half" in the BBAE row matters.
const char* const expectedNames[6][3] = {
    { "Korvane JJ FRED45 0.wav", "Korvane JJ FRED45-HALF.wav", "Korvane JJ FRED45-1.wav" },
    { "Korvane JJ EDGE 0.wav", "Korvane JJ EDGE-HALF.wav", "Korvane JJ EDGE-1.wav" },
    { "Korvane JJ BBAE 0.wav", "Korvane JJ BBAE-half.wav", "Korvane JJ BBAE-1.wav" },
    { "Korvane JJ BETWEEN 0.wav", "Korvane JJ BETWEEN-HALF.wav", "Korvane JJ BETWEEN-1.wav" },
    { "Korvane JJ CENTRE 0.wav", "Korvane JJ CENTRE-HALF.wav", "Korvane JJ CENTRE-1.wav" },
    { "Korvane JJ CENTRE45 0.wav", "Korvane JJ CENTRE45-HALF.wav", "Korvane JJ CENTRE45-1.wav" },
};

// The order must match the rows of expectedNames. The enum is unscoped so that its values pass
// straight in as int row indices.
enum Row { fred = 0, edge, bbae, between, centre, centre45 };

// Each rate is also the name of the subfolder that holds its 18 files.
const int rates[] = { 44100, 48000, 96000 };

// The length doubles with the rate from 48 to 96 kHz, so both last about 42.7 ms; 2048 samples at
// 44.1 kHz last about 46.4 ms.
int expectedLength (int rate) { return rate == 96000 ? 4096 : 2048; }

struct WavFile
{
    double sampleRate = 0.0;
    int channels = 0;
    int bits = 0;
    std::vector<double> samples;
};

// Channel 0 in double precision, for the level and onset measurements.
WavFile readWav (const juce::File& file)
{
    WavFile result;
    const auto buffer = fixture::readWav (file, &result.sampleRate, &result.bits);
    result.channels = buffer.getNumChannels();

    for (int i = 0; i < buffer.getNumSamples(); ++i)
        result.samples.push_back (buffer.getSample (0, i));

    return result;
}

// Double-precision DFT of x at one frequency, in dB.
double levelDb (const std::vector<double>& x, double fs, double f)
{
    // Radians per sample, so f can be any frequency and need not fall on a bin: 100 Hz at 48 kHz
    // gives about 0.0131.
    const double w = 2.0 * 3.14159265358979323846 * f / fs;
    double re = 0.0, im = 0.0;

    for (size_t n = 0; n < x.size(); ++n)
    {
        re += x[n] * std::cos (w * (double) n);
        im -= x[n] * std::sin (w * (double) n);
    }

    // The tiny addend keeps the logarithm finite: pure silence reads as -3000 dB instead of minus
    // infinity.
    return 10.0 * std::log10 (re * re + im * im + 1.0e-300);
}

// Average level over 200 Hz to 1 kHz: the reference for the tonal measurements.
double midLevelDb (const std::vector<double>& x, double fs)
{
    // Sixteen log-spaced points, from 200 Hz at i = 0 to 200 * 5 = 1000 Hz at i = 15. The mean is
    // taken over decibel values, not over power.
    double sum = 0.0;

    for (int i = 0; i < 16; ++i)
        sum += levelDb (x, fs, 200.0 * std::pow (5.0, i / 15.0));

    return sum / 16.0;
}

// The highest frequency at which the response still reaches 6 dB below its mid level,
// searched downwards from 16 kHz in 1/48-octave steps.
double highCornerHz (const std::vector<double>& x, double fs)
{
    const double threshold = midLevelDb (x, fs) - 6.0;

    // Searching from the top means a dip lower down cannot be mistaken for the corner. Each step
    // lowers f by about 1.4 %, which is the resolution of the result.
    for (double f = 16000.0; f > 500.0; f /= std::pow (2.0, 1.0 / 48.0))
        if (levelDb (x, fs, f) >= threshold)
            return f;

    return 0.0;
}

// Time in seconds at which the first lobe of the response reaches half its height,
// interpolated between samples.
double onsetSeconds (const std::vector<double>& x, double fs)
{
    double peak = 0.0;

    for (double s : x)
        peak = std::max (peak, std::abs (s));

    size_t lobe = 0;

    // Stops at the first local maximum above 30 % of the overall peak, so small ripples before the
    // main rise are passed over and a later, higher lobe is not waited for.
    while (lobe + 1 < x.size() && ! (std::abs (x[lobe]) > 0.3 * peak && std::abs (x[lobe + 1]) <= std::abs (x[lobe])))
        ++lobe;

    const double half = 0.5 * std::abs (x[lobe]);
    size_t i = 0;

    while (i < lobe && std::abs (x[i]) < half)
        ++i;

    // The first sample is already at half height, so there is no earlier one to interpolate from.
    // An all-zero response also ends here.
    if (i == 0)
        return 0.0;

    // Here a is below half and b is not, so the divisor is positive. For 0, 0.1, 0.5, 0.8, 0.6 the
    // lobe is 0.8 and half is 0.4, giving 1 + 0.3 / 0.4 = 1.75 samples.
    const double a = std::abs (x[i - 1]), b = std::abs (x[i]);
    return ((double) (i - 1) + (half - a) / (b - a)) / fs;
}

class IrGenTest : public ::testing::Test
{
protected:
    // One library for the whole suite: generating it takes a while.
    static void SetUpTestSuite()
    {
        library = std::make_unique<TempFolder>();
        juce::String error;
        generated = CabinetModel::writeLibrary (library->folder, error);
        generationError = error.toStdString();
    }

    static void TearDownTestSuite() { library.reset(); }

    // A fatal failure here keeps the test body from running, so no test measures a library that
    // was not written.
    void SetUp() override { ASSERT_TRUE (generated) << generationError; }

    static juce::File fileFor (int rate, int row, int distance)
    {
        return library->folder.getChildFile (juce::String (rate)).getChildFile (expectedNames[row][distance]);
    }

    static const std::vector<double>& samples (int rate, int row, int distance)
    {
        // Lives across tests, so each file is decoded once at most. Returned references stay valid
        // while more entries are added, because std::map does not move its elements; a container
        // that relocates them would break callers holding two responses.
        static std::map<std::tuple<int, int, int>, std::vector<double>> cache;
        const auto key = std::make_tuple (rate, row, distance);
        auto found = cache.find (key);

        if (found == cache.end())
            found = cache.emplace (key, readWav (fileFor (rate, row, distance)).samples).first;

        return found->second;
    }

    static std::unique_ptr<TempFolder> library;
    static bool generated;
    static std::string generationError;
};

std::unique_ptr<TempFolder> IrGenTest::library;
bool IrGenTest::generated = false;
std::string IrGenTest::generationError;

TEST_F (IrGenTest, WritesExactlyTheEighteenNamesPerRateAsMono24BitAtTheFolderRate)
{
    for (int rate : rates)
    {
        const auto rateFolder = library->folder.getChildFile (juce::String (rate));
        juce::StringArray found;

        // Folders are listed as well as files, so a stray subfolder fails the comparison too.
        for (const auto& entry : juce::RangedDirectoryIterator (rateFolder, false, "*", juce::File::findFilesAndDirectories))
            found.add (entry.getFile().getFileName());

        juce::StringArray expected;

        for (const auto& row : expectedNames)
            for (const char* name : row)
                expected.add (name);

        // Directory iteration has no guaranteed order, so both lists are sorted before they are
        // compared.
        found.sort (false);
        expected.sort (false);
        EXPECT_EQ (found, expected) << rate;

        for (int row = 0; row < 6; ++row)
            for (int distance = 0; distance < 3; ++distance)
            {
                SCOPED_TRACE (rate);
                SCOPED_TRACE (expectedNames[row][distance]);
                const auto wav = readWav (fileFor (rate, row, distance));
                EXPECT_EQ (wav.channels, 1);
                EXPECT_EQ (wav.bits, 24);
                EXPECT_EQ (wav.sampleRate, (double) rate);
                // Fatal, because the checks below index back from the end of the samples.
                ASSERT_EQ ((int) wav.samples.size(), expectedLength (rate));

                double peak = 0.0;

                for (double s : wav.samples)
                    peak = std::max (peak, std::abs (s));

                // A peak of -1 dB is a sample magnitude of about 0.891.
                EXPECT_NEAR (20.0 * std::log10 (peak), -1.0, 0.01);

                // Faded out: the last samples are silent, so the response ends without a click.
                for (int i = 1; i <= 8; ++i)
                    EXPECT_LT (std::abs (wav.samples[wav.samples.size() - (size_t) i]), 1.0e-4 * peak);
            }
    }
}

TEST_F (IrGenTest, SecondRunWritesIdenticalBytes)
{
    const TempFolder again;
    const auto& second = again.folder;
    juce::String error;
    ASSERT_TRUE (CabinetModel::writeLibrary (second, error)) << error;

    // A run over an existing library replaces the files rather than appending to them.
    ASSERT_TRUE (CabinetModel::writeLibrary (second, error)) << error;

    for (int rate : rates)
        for (const auto& row : expectedNames)
            for (const char* name : row)
            {
                // Whole files are compared, so header fields that vary between runs would fail as
                // well as differing samples.
                juce::MemoryBlock a, b;
                ASSERT_TRUE (library->folder.getChildFile (juce::String (rate)).getChildFile (name).loadFileAsData (a));
                ASSERT_TRUE (second.getChildFile (juce::String (rate)).getChildFile (name).loadFileAsData (b));
                EXPECT_TRUE (a == b) << rate << "/" << name;
            }
}

TEST_F (IrGenTest, LowResonancePeaksBetween80And120Hz)
{
    for (int rate : rates)
        for (int row = 0; row < 6; ++row)
            for (int distance = 0; distance < 3; ++distance)
            {
                const auto& x = samples (rate, row, distance);
                // The start value lies below the -3000 dB floor of levelDb, so the first frequency
                // always replaces it.
                double bestF = 0.0, best = -1.0e9;

                // The sweep is wider than the accepted 80 to 120 Hz, so a stronger peak outside
                // that band is found and fails the test.
                for (double f = 20.0; f <= 200.0; f += 1.0)
                {
                    const double level = levelDb (x, rate, f);

                    if (level > best)
                    {
                        best = level;
                        bestF = f;
                    }
                }

                EXPECT_GE (bestF, 80.0) << rate << " " << expectedNames[row][distance];
                EXPECT_LE (bestF, 120.0) << rate << " " << expectedNames[row][distance];
            }
}

TEST_F (IrGenTest, HighCornerFallsFromCentreToEdgeAndWithTiltOrOffAxis)
{
    struct Pair
    {
        Row brighter, darker;
    };

    // The first three pairs form a chain from centre to edge; the rest compare its ends and the 45
    // rows.
    const Pair pairs[] = {
        { centre, between }, { between, bbae }, { bbae, edge }, { centre, edge },
        { centre, centre45 }, { centre45, fred }, { edge, fred },
    };

    for (int rate : rates)
        for (int distance = 0; distance < 3; ++distance)
        {
            for (const auto& pair : pairs)
            {
                const double brighter = highCornerHz (samples (rate, pair.brighter, distance), rate);
                const double darker = highCornerHz (samples (rate, pair.darker, distance), rate);
                // The 5 % margin spans about three and a half search steps of highCornerHz, so a
                // difference of one step does not pass. With a brighter corner of 6000 Hz the
                // darker one must lie below 5700 Hz.
                EXPECT_LT (darker, brighter * 0.95)
                    << rate << ": " << expectedNames[pair.darker][distance] << " " << darker << " Hz vs "
                    << expectedNames[pair.brighter][distance] << " " << brighter << " Hz";
            }

            // The pairs only compare corners with each other; these absolute limits catch all of
            // them shifting together.
            const double centreCorner = highCornerHz (samples (rate, centre, distance), rate);
            const double edgeCorner = highCornerHz (samples (rate, edge, distance), rate);
            EXPECT_GT (centreCorner, 5500.0) << rate;
            EXPECT_LT (centreCorner, 8000.0) << rate;
            EXPECT_GT (edgeCorner, 2500.0) << rate;
            EXPECT_LT (edgeCorner, 4200.0) << rate;
        }
}

TEST_F (IrGenTest, DistanceDelaysTheOnsetAndReducesProximityBass)
{
    for (int rate : rates)
        for (int row = 0; row < 6; ++row)
        {
            const double onset0 = onsetSeconds (samples (rate, row, 0), rate);
            // Bass is taken relative to each file's own mid level, since every file is scaled to
            // the same peak.
            const double bass[] = {
                levelDb (samples (rate, row, 0), rate, 100.0) - midLevelDb (samples (rate, row, 0), rate),
                levelDb (samples (rate, row, 1), rate, 100.0) - midLevelDb (samples (rate, row, 1), rate),
                levelDb (samples (rate, row, 2), rate, 100.0) - midLevelDb (samples (rate, row, 2), rate),
            };

            // Only the difference from distance 0 counts, so a shared lead-in cancels. In
            // microseconds, 37 is about 1.8 samples at 48 kHz, which is why onsetSeconds
            // interpolates.
            EXPECT_NEAR ((onsetSeconds (samples (rate, row, 1), rate) - onset0) * 1.0e6, 37.0, 15.0)
                << rate << " " << expectedNames[row][1];
            EXPECT_NEAR ((onsetSeconds (samples (rate, row, 2), rate) - onset0) * 1.0e6, 74.0, 15.0)
                << rate << " " << expectedNames[row][2];

            EXPECT_GT (bass[0], bass[1] + 1.0) << rate << " " << expectedNames[row][0];
            EXPECT_GT (bass[1], bass[2] + 0.5) << rate << " " << expectedNames[row][1];
        }
}

TEST_F (IrGenTest, TheThreeRatesSoundAlike)
{
    // Same analogue model at every rate: the 44.1 and 96 kHz curves follow the 48 kHz one
    // wherever the response is within 20 dB of its mid level.
    for (int row = 0; row < 6; ++row)
        for (int distance = 0; distance < 3; ++distance)
        {
            const auto& reference = samples (48000, row, distance);
            const double referenceMid = midLevelDb (reference, 48000.0);

            for (int rate : { 44100, 96000 })
            {
                const auto& x = samples (rate, row, distance);
                // Each rate is levelled by its own mid level, because the DFT sum grows with the
                // number of samples per second.
                const double mid = midLevelDb (x, rate);

                for (double f = 40.0; f < 16000.0; f *= std::pow (2.0, 1.0 / 12.0))
                {
                    const double expected = levelDb (reference, 48000.0, f) - referenceMid;

                    // Ends the sweep at the first frequency this far down, so nothing above it is
                    // compared.
                    if (expected < -20.0)
                        break;

                    EXPECT_NEAR (levelDb (x, rate, f) - mid, expected, 0.5)
                        << rate << " " << expectedNames[row][distance] << " at " << f << " Hz";
                }
            }
        }
}

TEST (IrGenCommandLine, WritesTheLibraryOrFailsWithOneLine)
{
    const juce::File tool (KORVANES_BINARY_DIR "/tools/korvanes-irgen");
    ASSERT_TRUE (tool.existsAsFile()) << "build the korvanes-irgen target first";

    const TempFolder temp;
    const auto& work = temp.folder;
    // A regular file used as a parent folder makes the second case fail whatever the permissions
    // are.
    const auto blocker = work.getChildFile ("a-file");
    ASSERT_TRUE (blocker.replaceWithText ("not a folder"));

    struct Case
    {
        juce::String outDir;
        bool succeeds;
    };

    const Case cases[] = {
        { work.getChildFile ("library").getFullPathName(), true },
        { blocker.getChildFile ("library").getFullPathName(), false },
    };

    for (const auto& c : cases)
    {
        juce::ChildProcess process;
        ASSERT_TRUE (process.start (juce::StringArray { tool.getFullPathName(), c.outDir }));
        // Output is drained before the wait, so the child cannot stall on a full pipe.
        const auto output = process.readAllProcessOutput();
        process.waitForProcessToFinish (30000);

        EXPECT_EQ (process.getExitCode() == 0, c.succeeds) << output;
        EXPECT_EQ (juce::StringArray::fromLines (output.trim()).size(), 1) << output;
    }

    int files = 0;

    for (int rate : rates)
        files += work.getChildFile ("library").getChildFile (juce::String (rate))
                     .getNumberOfChildFiles (juce::File::findFiles, "*.wav");

    // 3 rates times 18 names.
    EXPECT_EQ (files, 54);
}
} // namespace
