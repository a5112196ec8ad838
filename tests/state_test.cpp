/*
 * Checks how a processor saves its settings with getStateInformation and takes them back with
 * setStateInformation. The first tests use processors that are not playing and compare saved
 * bytes, parameter values and the gui_needs_update flag. The fixture further down restores into a
 * prepared processor and then runs a block, because the block is what carries out the load and
 * rebuild requests a restore raises; the log of that block shows what was loaded or rebuilt. The
 * last test renders audio and compares a restore in the middle of playing with one made before the
 * start.
 */
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "processor/Speaker_KorvanesAudioProcessor.h"
#include "support/BlobBytes.h"
#include "support/CaptureStdout.h"
#include "support/Playback.h"
#include "support/ProcessorLog.h"
#include "support/TempFolder.h"
#include "support/WavFixture.h"

// JUCE marks the parameter calls by index, such as getParameter and setParameter, as deprecated,
// and these tests use them throughout. The matching end macro has to stay at the bottom of the
// file.
JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")

namespace
{
using namespace blobbytes;

// Hands an empty vector over as a null pointer with size 0, the way a host with no saved state
// might call.
void restore (Speaker_KorvanesAudioProcessor& p, const Bytes& blob)
{
    p.setStateInformation (blob.empty() ? nullptr : blob.data(), (int) blob.size());
}

// Bit patterns, so that negative zero and NaN compare as themselves.
bool sameFloat (float a, float b)
{
    // The second half is needed because a NaN that was written as the text "nan" and read back
    // need not have the bits it started with.
    return std::memcmp (&a, &b, sizeof (float)) == 0 || (std::isnan (a) && std::isnan (b));
}

// Values stand in index order, so a ParameterIndex constant can be used directly as a position in
// the result.
std::vector<float> allParameters (Speaker_KorvanesAudioProcessor& p)
{
    std::vector<float> values;
    for (int i = 0; i < Speaker_KorvanesAudioProcessor::numParameters; ++i)
        values.push_back (p.getParameter (i));
    return values;
}

// Compared byte for byte, so the order of the elements counts as much as their texts. The balance
// of a new processor is -0, not 0, and create_new_IRsum is saved while the two load requests are
// not.
const char* const defaultXml =
    "<Root><mic1_is_activated>1</mic1_is_activated><solo1_is_selected>0</solo1_is_selected>"
    "<mic2_is_activated>1</mic2_is_activated><solo2_is_selected>0</solo2_is_selected>"
    "<mic1_position>4</mic1_position><mic2_position>0</mic2_position>"
    "<mic1_distance>0</mic1_distance><mic2_distance>0</mic2_distance>"
    "<mic1_centre_45>1</mic1_centre_45><mic2_centre_45>1</mic2_centre_45>"
    "<balance>-0</balance><create_new_IRsum>1</create_new_IRsum><eco_mode>0</eco_mode></Root>";

TEST (StateBlob, FreshProcessorWritesTheDefaultBlobByteForByte)
{
    Speaker_KorvanesAudioProcessor p;
    // Starts with other content to show that saving replaces what the block held.
    juce::MemoryBlock blob ("previous content", 16);
    p.getStateInformation (blob);

    EXPECT_EQ (bytesOf (blob), blobFromXml (defaultXml));
}

TEST (StateBlob, ValueTexts)
{
    struct Case
    {
        float value;
        const char* text;
    };
    // Six significant digits without trailing zeros: 123456.7 rounds to 123457, while 1.0e6 would
    // need a seventh digit and changes to an exponent, which has at least two digits.
    const Case cases[] = {
        { 4.0f, "4" },
        { 0.5f, "0.5" },
        { 3.7f, "3.7" },
        { -0.0f, "-0" },
        { -1.0f, "-1" },
        { 0.1f, "0.1" },
        { 0.123456789f, "0.123457" },
        { 123456.7f, "123457" },
        { 1.0e6f, "1e+06" },
        { 1.0e-5f, "1e-05" },
        { 1.0e30f, "1e+30" },
        { std::numeric_limits<float>::infinity(), "inf" },
        { -std::numeric_limits<float>::infinity(), "-inf" },
        { std::numeric_limits<float>::quiet_NaN(), "nan" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        EXPECT_EQ (Speaker_KorvanesAudioProcessor::formatParameterValue (c.value), juce::String (c.text));
    }
}

TEST (StateBlob, RoundTripKeepsSixSignificantDigits)
{
    struct Case
    {
        int index;
        float written;
        float restored;
    };
    // Covers each parameter that a saved blob contains. Most values survive unchanged; those with
    // more than six digits are rounded by the text, so 1234567 is written as 1.23457e+06 and comes
    // back as 1234570.
    const Case cases[] = {
        { ParameterIndex::mic1_is_activated, 0.0f, 0.0f },
        { ParameterIndex::solo1_is_selected, 1.0f, 1.0f },
        { ParameterIndex::mic2_is_activated, 0.5f, 0.5f },
        { ParameterIndex::solo2_is_selected, 1.0f, 1.0f },
        { ParameterIndex::mic1_position, 2.0f, 2.0f },
        { ParameterIndex::mic2_position, 3.7f, 3.7f },
        { ParameterIndex::mic1_distance, 0.123456789f, 0.123457f },
        { ParameterIndex::mic2_distance, 1234567.0f, 1234570.0f },
        { ParameterIndex::mic1_centre_45, 0.0f, 0.0f },
        { ParameterIndex::mic2_centre_45, -2.5e-7f, -2.5e-7f },
        { ParameterIndex::balance, -0.3f, -0.3f },
        { ParameterIndex::create_new_IRsum, 0.0f, 0.0f },
        { ParameterIndex::eco_mode, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity() },
    };

    // All values go into one processor and one blob, so an element restored into the wrong
    // parameter shows up as a mismatch.
    Speaker_KorvanesAudioProcessor source;
    for (const auto& c : cases)
        source.setParameter (c.index, c.written);

    juce::MemoryBlock blob;
    source.getStateInformation (blob);

    Speaker_KorvanesAudioProcessor target;
    // Lowered first, so that finding it raised below can only be the work of the restore.
    target.gui_needs_update = false;
    target.setStateInformation (blob.getData(), (int) blob.getSize());

    EXPECT_TRUE (target.gui_needs_update);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (target.getParameterName (c.index));
        // The restore changed switches, so it asked for a rebuild after writing the
        // blob's own create_new_IRsum.
        const float restored = c.index == ParameterIndex::create_new_IRsum ? 1.0f : c.restored;
        EXPECT_TRUE (sameFloat (target.getParameter (c.index), restored)) << target.getParameter (c.index);
    }

    // Once a block has carried out the requests, the same blob again changes no setting,
    // so it raises nothing and the blob's own request value stays; saving then gives the
    // same bytes.
    target.setParameter (ParameterIndex::create_new_IRsum, 0.0f);
    target.setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_EQ (target.getParameter (ParameterIndex::create_new_IRsum), 0.0f);
    juce::MemoryBlock again;
    target.getStateInformation (again);
    // Rounding happens just once: 0.123457 already has six digits and is written as the same text
    // again.
    EXPECT_EQ (bytesOf (again), bytesOf (blob));
}

TEST (StateBlob, NegativeZeroAndNaNSurviveTheRoundTrip)
{
    Speaker_KorvanesAudioProcessor source;
    source.setParameter (ParameterIndex::mic1_position, std::numeric_limits<float>::quiet_NaN());

    juce::MemoryBlock blob;
    source.getStateInformation (blob);

    Speaker_KorvanesAudioProcessor target;
    // A new processor already has a balance of -0, so the target is moved to 0.7 first; otherwise
    // the check below would pass even if the balance were not restored.
    target.setParameter (ParameterIndex::balance, 0.7f);
    target.setStateInformation (blob.getData(), (int) blob.getSize());

    EXPECT_TRUE (std::isnan (target.getParameter (ParameterIndex::mic1_position)));
    EXPECT_TRUE (sameFloat (target.getParameter (ParameterIndex::balance), -0.0f));
}

// Restores of hand-made documents into a fresh processor: the listed parameters change,
// every other one keeps its default, and gui_needs_update is raised.
TEST (StateBlob, RestoreReadsElementsByName)
{
    struct Change
    {
        int index;
        float value;
    };
    // changes lists only the parameters that must differ from a new processor; an empty list means
    // the document must have no effect on any value.
    struct Case
    {
        const char* what;
        const char* xml;
        std::vector<Change> changes;
    };
    const float inf = std::numeric_limits<float>::infinity();

    // A value is read from all the text in its element, up to the first character that does not
    // fit a number. So 1<b>2</b> is "12" and gives 12, and the character data 3 followed by an
    // ampersand gives 3. Text with no number in it gives 0. 1e39 is beyond the largest float and
    // becomes infinity, while -1e-99999999999 vanishes to -0. In the two long digit strings the
    // zeros and the exponent cancel out, leaving 12.5 and 2.5, so neither part may be cut short or
    // overflow on its own.
    const Case cases[] = {
        { "another root tag", "<Other><mic2_position>3</mic2_position><balance>0.5</balance></Other>",
          { { ParameterIndex::mic2_position, 3.0f }, { ParameterIndex::balance, 0.5f } } },
        { "tag in upper case", "<Root><ECO_MODE>1</ECO_MODE></Root>", { { ParameterIndex::eco_mode, 1.0f } } },
        { "mixed case", "<Root><Mic1_Distance>2</Mic1_Distance></Root>", { { ParameterIndex::mic1_distance, 2.0f } } },
        { "load requests never take back pending ones (a new processor's)",
          "<Root><mic1_load_new_IR>0</mic1_load_new_IR><mic2_load_new_IR>0.25</mic2_load_new_IR></Root>", {} },
        { "clip indicator and eco marker are ignored",
          "<Root><has_clipped>1</has_clipped><eco_mode__was_toggled>0</eco_mode__was_toggled></Root>", {} },
        { "unknown elements are skipped", "<Root><volume>3</volume><mic1_positio>1</mic1_positio></Root>", {} },
        { "no children", "<Root/>", {} },
        { "last duplicate wins", "<Root><mic1_position>1</mic1_position><mic1_position>2</mic1_position></Root>",
          { { ParameterIndex::mic1_position, 2.0f } } },
        { "text that is not a number", "<Root><mic1_is_activated>on</mic1_is_activated></Root>",
          { { ParameterIndex::mic1_is_activated, 0.0f } } },
        { "a minus sign alone is not a number", "<Root><mic1_distance>-x</mic1_distance></Root>",
          { { ParameterIndex::mic1_distance, 0.0f } } },
        { "negative zero keeps its sign", "<Root><mic1_distance>-0.0</mic1_distance><mic2_distance> -0</mic2_distance></Root>",
          { { ParameterIndex::mic1_distance, -0.0f }, { ParameterIndex::mic2_distance, -0.0f } } },
        { "empty element", "<Root><mic2_centre_45/></Root>", { { ParameterIndex::mic2_centre_45, 0.0f } } },
        { "blanks and trailing junk", "<Root><mic1_position>  2.5abc</mic1_position></Root>",
          { { ParameterIndex::mic1_position, 2.5f } } },
        { "all text beneath the element", "<Root><mic2_distance>1<b>2</b></mic2_distance></Root>",
          { { ParameterIndex::mic2_distance, 12.0f } } },
        { "attributes are not looked at", "<Root x=\"1\"><solo2_is_selected y=\"0\">1</solo2_is_selected></Root>",
          { { ParameterIndex::solo2_is_selected, 1.0f } } },
        { "values are not clamped", "<Root><mic1_position>-7</mic1_position><balance>1e30</balance></Root>",
          { { ParameterIndex::mic1_position, -7.0f }, { ParameterIndex::balance, 1.0e30f } } },
        { "beyond the float range", "<Root><mic1_position>1e39</mic1_position><mic2_position>-1e300</mic2_position></Root>",
          { { ParameterIndex::mic1_position, inf }, { ParameterIndex::mic2_position, -inf } } },
        { "exponents and digit strings of any length",
          "<Root><mic1_position>1e99999999999999999999</mic1_position><mic2_position>-1e-99999999999</mic2_position>"
          "<mic1_distance>0.000000000000000000000000000000000000000000000000000000000000125e62</mic1_distance>"
          "<mic2_distance>25000000000000000000000000000000000000000000000000000e-52</mic2_distance></Root>",
          { { ParameterIndex::mic1_position, inf }, { ParameterIndex::mic2_position, -0.0f },
            { ParameterIndex::mic1_distance, 12.5f }, { ParameterIndex::mic2_distance, 2.5f } } },
        { "references, comments and character data",
          "<Root><mic1_position>&#x32;</mic1_position><!-- a comment --><mic2_position><![CDATA[3]]>&amp;</mic2_position>"
          "<balance a=\"&lt;\">&#45;0.5</balance></Root>",
          { { ParameterIndex::mic1_position, 2.0f }, { ParameterIndex::mic2_position, 3.0f },
            { ParameterIndex::balance, -0.5f } } },
        { "infinity text", "<Root><balance>-inf</balance></Root>", { { ParameterIndex::balance, -inf } } },
        { "with an XML declaration", "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Root><eco_mode>1</eco_mode></Root>",
          { { ParameterIndex::eco_mode, 1.0f } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Speaker_KorvanesAudioProcessor p;
        // Taken from the new processor itself, so the defaults are not repeated here and a changed
        // default does not break these cases.
        auto expected = allParameters (p);
        for (const auto& change : c.changes)
            expected[(size_t) change.index] = change.value;

        p.gui_needs_update = false;
        restore (p, blobFromXml (c.xml));

        // Holds for the documents without a known element too: an accepted blob raises the flag
        // even when no value changes.
        EXPECT_TRUE (p.gui_needs_update);
        const auto actual = allParameters (p);
        // Goes through all parameters and not just the listed ones, so a write to the wrong
        // parameter is caught.
        for (size_t i = 0; i < actual.size(); ++i)
            EXPECT_TRUE (sameFloat (actual[i], expected[i]))
                << p.getParameterName ((int) i) << ": " << actual[i] << " instead of " << expected[i];
    }
}

TEST (StateBlob, ARestoreRaisesRequestsButNeverTakesBackAPendingOne)
{
    // What the window shows is what is heard: a request raised before the restore (by the
    // editor, a host or prepareToPlay) is still carried out by the next block.
    struct Case
    {
        // held is the value before the restore, inBlob the one in the document, and after what
        // must remain.
        int index;
        float held, inBlob, after;
    };
    using namespace ParameterIndex;
    // The two kinds of request differ at 0.5. A held create_new_IRsum of 0.5 is pending and
    // outlives a 0 in the blob, whereas a load request of 0.5 is not pending and is overwritten by
    // the 0. A load request of 1 is not lowered by 0.5 either.
    const Case cases[] = {
        { create_new_IRsum, 1.0f, 0.0f, 1.0f },  { create_new_IRsum, 0.5f, 0.0f, 0.5f },
        { create_new_IRsum, 0.0f, 1.0f, 1.0f },  { create_new_IRsum, 0.0f, 0.0f, 0.0f },
        { mic1_load_new_IR, 1.0f, 0.0f, 1.0f },  { mic2_load_new_IR, 1.0f, 0.5f, 1.0f },
        { mic1_load_new_IR, 0.0f, 1.0f, 1.0f },  { mic2_load_new_IR, 0.5f, 0.0f, 0.0f }, // 0.5 is no request
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << Speaker_KorvanesAudioProcessor::parameterName (c.index) << " " << c.held
                                           << " <- " << c.inBlob);
        Speaker_KorvanesAudioProcessor p;
        // A new processor starts with requests raised, so all three are cleared before the one
        // under test gets its value.
        for (int request : { mic1_load_new_IR, mic2_load_new_IR, create_new_IRsum })
            p.setParameter (request, 0.0f);
        p.setParameter (c.index, c.held);

        // The document holds the request and no setting, so no changed setting can raise a request
        // and blur the result.
        const auto xml = "<Root><" + Speaker_KorvanesAudioProcessor::parameterName (c.index) + ">"
                         + juce::String (c.inBlob) + "</" + Speaker_KorvanesAudioProcessor::parameterName (c.index)
                         + "></Root>";
        restore (p, blobFromXml (xml.toStdString()));
        EXPECT_EQ (p.getParameter (c.index), c.after);
    }
}

TEST (StateBlob, NaNTextRestoresNaN)
{
    Speaker_KorvanesAudioProcessor p;
    // The default position is 4, so a NaN here must come from the text.
    restore (p, blobFromXml ("<Root><mic1_position>nan</mic1_position></Root>"));
    EXPECT_TRUE (std::isnan (p.getParameter (ParameterIndex::mic1_position)));
}

// A blob the reader refuses changes nothing, not even gui_needs_update (the refusals
// themselves are tested on the reader).
TEST (StateBlob, RefusedBlobsChangeNothing)
{
    // One blob for each of three grounds: no bytes at all, text that is not XML, and a length
    // field of 0 before text that would otherwise be read. The position of 2 in the last one
    // differs from the default 4, so a partial restore would be noticed.
    const Bytes refused[] = { {}, blobFromXml ("this is not XML at all"),
                              blobFromXml ("<Root><mic1_position>2</mic1_position></Root>", 0) };

    for (const auto& blob : refused)
    {
        Speaker_KorvanesAudioProcessor p;
        // Read before the restore from the same processor, which makes the comparison independent
        // of what the defaults are.
        const auto before = allParameters (p);
        p.gui_needs_update = false;

        restore (p, blob);

        EXPECT_FALSE (p.gui_needs_update);
        const auto after = allParameters (p);
        for (size_t i = 0; i < after.size(); ++i)
            EXPECT_TRUE (sameFloat (after[i], before[i])) << p.getParameterName ((int) i);
    }

    // A null pointer with a size, and a negative size, are refused as well.
    Speaker_KorvanesAudioProcessor p;
    // Both calls share this one lowered flag; if either of them were accepted, it would be raised
    // at the end.
    p.gui_needs_update = false;
    p.setStateInformation (nullptr, 100);
    const auto blob = blobFromXml ("<Root><mic1_position>2</mic1_position></Root>");
    p.setStateInformation (blob.data(), -5);
    EXPECT_FALSE (p.gui_needs_update);
    // 4 is the default, while the blob passed with the negative size holds 2.
    EXPECT_EQ (p.getParameter (ParameterIndex::mic1_position), 4.0f);
}

// A restore while the processor plays (the app's Load, a host's preset or undo recall, a
// host that restores a project after it has run blocks) is heard from the next block on:
// a microphone whose position, distance or tilt it changed is loaded again, and the
// combined response is rebuilt when it changed a switch, a solo, the balance or eco mode.
// A restore that changes nothing loads and rebuilds nothing.
class StateRestoreWhilePlaying : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The root has to be set before the processor is prepared and plays. The folder holds no
        // responses, so each attempt to load one fails and leaves a line in the log that the tests
        // can count.
        p.getEngine().setLibraryRoot (emptyLibraryRoot.folder);
        // Stays in scope until SetUp returns, so it covers the preparation and the first block.
        CaptureStdout quiet;
        p.prepareToPlay (44100.0, 256);
        processOneBlock(); // consumes the start-up requests
    }

    // Runs one block of the prepared size, 256 samples, and returns what the processor logged
    // during it. Pending requests are carried out and cleared on the way, so calling it also
    // changes the state that the next restore meets. Silence is enough, because these tests look
    // at the log and not at the sound.
    std::string processOneBlock()
    {
        juce::AudioBuffer<float> silence (2, 256);
        silence.clear();
        return processorlog::ofBlock (p, silence);
    }

    // With an empty library this is the number of responses the block tried to load.
    static int countLoadFailures (const std::string& log)
    {
        return processorlog::count (log, "IR could not be loaded");
    }
    // A rebuild prints this line once, so the count is the number of rebuilds. The leading newline
    // ties the match to the start of a line.
    static int countRebuilds (const std::string& log)
    {
        return processorlog::count (log, "\nbuffer.getNumChannels():\t");
    }

    // The blob of a processor with the defaults changed as given.
    static juce::MemoryBlock savedWith (std::initializer_list<std::pair<int, float>> changes)
    {
        // A separate processor, so that building a blob leaves the playing one untouched.
        Speaker_KorvanesAudioProcessor other;
        for (const auto& [index, value] : changes)
            other.setParameter (index, value);
        // With a 0 in the blob, a rebuild request seen after the restore must have been raised by
        // a changed setting and not copied from the document.
        other.setParameter (ParameterIndex::create_new_IRsum, 0.0f); // as saved after a block
        juce::MemoryBlock blob;
        other.getStateInformation (blob);
        return blob;
    }

    void restoreBlock (const juce::MemoryBlock& blob) { p.setStateInformation (blob.getData(), (int) blob.getSize()); }

    // Declared before the processor and therefore destroyed after it, so the folder is there for
    // as long as the processor that points to it.
    TempFolder emptyLibraryRoot;
    Speaker_KorvanesAudioProcessor p;
};

TEST_F (StateRestoreWhilePlaying, LoadRequestInTheBlobReloadsThatMicrophone)
{
    // No setting is in the document, so the request alone must cause the load.
    restore (p, blobFromXml ("<Root><mic1_load_new_IR>1</mic1_load_new_IR></Root>"));
    EXPECT_EQ (p.getParameter (ParameterIndex::mic1_load_new_IR), 1.0f);

    const auto log = processOneBlock();
    EXPECT_EQ (countLoadFailures (log), 1) << log;
    // The file name in the log is the one for the default position and tilt: the request loads the
    // current settings again.
    EXPECT_NE (log.find ("CENTRE45"), std::string::npos) << log;
    EXPECT_EQ (p.getParameter (ParameterIndex::mic1_load_new_IR), 0.0f);
}

TEST_F (StateRestoreWhilePlaying, AChangedPositionDistanceOrTiltReloadsThatMicrophone)
{
    using namespace ParameterIndex;
    // reloads1 and reloads2 are 0 or 1 for the two microphones, and file is a piece of a file name
    // that the log must contain.
    struct Case
    {
        const char* what;
        juce::MemoryBlock blob;
        int reloads1, reloads2;
        const char* file;
    };
    // Each blob differs from the defaults only in the settings named. The expected names follow
    // them: the default CENTRE45 turns into CENTRE45-HALF at distance 1 and into CENTRE 0 without
    // the tilt. In the last case two files are tried but one name is looked for; the failure count
    // covers the other.
    const Case cases[] = {
        { "mic 2 position", savedWith ({ { mic2_position, 3.0f } }), 0, 1, "BETWEEN" },
        { "mic 1 distance", savedWith ({ { mic1_distance, 1.0f } }), 1, 0, "CENTRE45-HALF" },
        { "mic 1 tilt", savedWith ({ { mic1_centre_45, 0.0f } }), 1, 0, "CENTRE 0" },
        { "both", savedWith ({ { mic1_position, 1.0f }, { mic2_distance, 2.0f } }), 1, 1, "EDGE 0" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Back to the defaults, which loads what changed last time.
        restoreBlock (savedWith ({}));
        // Carries out the requests raised by going back to the defaults. Without this block they
        // would still be pending and would be counted in the case that follows.
        processOneBlock();

        p.gui_needs_update = false;
        restoreBlock (c.blob);
        EXPECT_TRUE (p.gui_needs_update);
        // Checked before the block runs, since the block clears the requests. The microphone that
        // did not change must have none.
        EXPECT_EQ (p.getParameter (mic1_load_new_IR), c.reloads1 == 1 ? 1.0f : 0.0f);
        EXPECT_EQ (p.getParameter (mic2_load_new_IR), c.reloads2 == 1 ? 1.0f : 0.0f);

        const auto log = processOneBlock();
        EXPECT_EQ (countLoadFailures (log), c.reloads1 + c.reloads2) << log;
        EXPECT_NE (log.find (c.file), std::string::npos) << log;
        // One rebuild is enough even when both microphones were loaded in the same block.
        EXPECT_EQ (countRebuilds (log), 1) << log;
    }
}

TEST_F (StateRestoreWhilePlaying, AChangedSwitchSoloBalanceOrEcoModeRebuilds)
{
    using namespace ParameterIndex;
    // These settings affect how the two responses are combined and not which files are used, so a
    // rebuild is expected without any load.
    for (const int index : { mic1_is_activated, solo1_is_selected, mic2_is_activated, solo2_is_selected, balance,
                             eco_mode })
    {
        SCOPED_TRACE (p.getParameterName (index));
        restoreBlock (savedWith ({}));
        // Leaves no request pending from the change back, so those checked below come from the one
        // setting in this round.
        processOneBlock();

        // The switches are 0 or 1, so 1 minus the value flips them: a microphone goes from 1 to 0,
        // eco mode from 0 to 1. The balance is no switch and gets 0.5, which differs from its
        // default of -0.
        const float changed = index == balance ? 0.5f : 1.0f - p.getParameter (index);
        restoreBlock (savedWith ({ { index, changed } }));
        // The rebuild request is up although savedWith stores a 0 for it, and neither load request
        // may be up with it.
        EXPECT_EQ (p.getParameter (create_new_IRsum), 1.0f);
        EXPECT_EQ (p.getParameter (mic1_load_new_IR), 0.0f);
        EXPECT_EQ (p.getParameter (mic2_load_new_IR), 0.0f);

        const auto log = processOneBlock();
        EXPECT_EQ (countLoadFailures (log), 0) << log;
        EXPECT_EQ (countRebuilds (log), 1) << log;
    }
}

// Hosts restore the state they already hold when they open a project: nothing is loaded
// or rebuilt again, although the editor is told to look.
TEST_F (StateRestoreWhilePlaying, ARestoreThatChangesNothingReloadsNothing)
{
    // The second blob holds settings other than the defaults, so the comparison must be with what
    // the processor currently holds and not with the defaults.
    for (const auto& blob : { savedWith ({}), savedWith ({ { ParameterIndex::mic2_position, 2.0f },
                                                           { ParameterIndex::balance, 0.3f } }) })
    {
        // The first restore may well change something, and the block after it settles that. Only
        // the second restore of the same blob is under test.
        restoreBlock (blob);
        processOneBlock();

        p.gui_needs_update = false;
        restoreBlock (blob);
        EXPECT_TRUE (p.gui_needs_update);
        // An empty log means that neither a load nor a rebuild took place in the block.
        EXPECT_EQ (processOneBlock(), "");
    }

    // Negative zero and zero are the same balance.
    restore (p, blobFromXml ("<Root><balance>-0</balance></Root>"));
    // The balance was 0.3 after the loop, so this block carries out a real change. The restore
    // after it goes from -0 to 0, which a comparison by bits would take for another change and
    // answer with a rebuild.
    processOneBlock();
    restore (p, blobFromXml ("<Root><balance>0</balance></Root>"));
    EXPECT_EQ (processOneBlock(), "");
}

// The order of a host that runs blocks (which load the default responses) before it
// restores the saved state: prepare, play, restore, play. From the block after the
// restore on, the output is that of a processor that had the restored settings from the
// start; the signal is silent for a while before the restore, so that no tail of the old
// responses is left to tell the two apart.
TEST (StateRestoreAfterBlocks, TheRestoredSettingsAreHeard)
{
    using namespace ParameterIndex;
    const TempFolder root;
    // Real responses are needed here, unlike in the fixture above, because the sound itself is
    // compared.
    fixture::writeLibrary (root.folder);
    // The restore falls on sample 6 * 128 = 768, at the start of a block.
    constexpr int blockLength = 128, numBlocks = 12, restoreBlockIndex = 6;
    const auto input = playback::signalWithGap (blockLength, numBlocks, 3, restoreBlockIndex);

    // Both kinds of change are included: position and distance need another response to be loaded,
    // while the switch and the balance need the combined one to be rebuilt.
    const std::initializer_list<std::pair<int, float>> settings = {
        { mic1_position, 3.0f }, { mic1_distance, 1.0f }, { mic2_is_activated, 0.0f }, { balance, 0.5f },
    };
    juce::MemoryBlock state;
    {
        Speaker_KorvanesAudioProcessor source;
        for (const auto& [index, value] : settings)
            source.setParameter (index, value);
        source.getStateInformation (state);
    }

    Speaker_KorvanesAudioProcessor host;
    playback::prepare (host, root.folder, blockLength);
    // The callback is given the index of the block. The restore has to take effect before block 6
    // is processed, because the comparison starts with the first sample of that block.
    const auto played = playback::play (host, input, blockLength, [&] (int block)
    {
        if (block == restoreBlockIndex)
            host.setStateInformation (state.getData(), (int) state.getSize());
    });

    // The reference: restored before it is prepared, so it plays with the saved settings from the
    // first block on.
    Speaker_KorvanesAudioProcessor restoredFirst;
    restoredFirst.setStateInformation (state.getData(), (int) state.getSize());
    playback::prepare (restoredFirst, root.folder, blockLength);
    const auto expected = playback::play (restoredFirst, input, blockLength);

    // The control, which is never restored and plays the same input with the defaults throughout.
    Speaker_KorvanesAudioProcessor defaults;
    playback::prepare (defaults, root.folder, blockLength);
    const auto unchanged = playback::play (defaults, input, blockLength);

    const int restoreAt = restoreBlockIndex * blockLength;
    const int rest = input.getNumSamples() - restoreAt;
    // Exactly 0 is expected, as both processors have gone through the same steps with the same
    // input up to this sample.
    EXPECT_EQ (playback::maxDifference (played, unchanged, 0, restoreAt), 0.0f) << "before the restore";
    // Allows for a small rounding difference, since the two processors reached the same settings
    // by different routes.
    EXPECT_LT (playback::maxDifference (played, expected, restoreAt, rest), 1.0e-6f) << "after the restore";
    // Guards the check above: if the settings made no difference to the sound, that check would
    // pass even when the restore was ignored. The bound is a thousand times the tolerance used
    // there.
    EXPECT_GT (playback::maxDifference (unchanged, expected, restoreAt, rest), 1.0e-3f) << "the settings are audible";
}
} // namespace

JUCE_END_IGNORE_WARNINGS_GCC_LIKE
