#include <gtest/gtest.h>

#include "support/AtSimdLevel.h"
#include "support/BufferOf.h"
#include "support/CaptureStdout.h"
#include "support/TempFolder.h"
#include "support/WavFixture.h"

#include <cmath>
#include <iostream>
#include <limits>
#include <optional>
#include <random>
#include <vector>
#include <algorithm>
#include <sstream>

#include "engine/EcoFade.h"
#include "engine/IREngine.h"

namespace
{
using Responses = std::array<juce::AudioBuffer<float>, 2>;

// A step of 0 gives a constant response, and a length of 0 an empty buffer that still has its one
// channel.
juce::AudioBuffer<float> ramp (int length, float start, float step)
{
    juce::AudioBuffer<float> buffer (1, length);
    for (int i = 0; i < length; ++i)
        buffer.setSample (0, i, start + step * (float) i);
    return buffer;
}

// The engine with Mic 1 and Mic 2 loaded from float WAV files of the given responses
// (normalised on loading, as always).
class LoadedEngine
{
public:
    // The checks here are EXPECT because gtest's ASSERT macros return from the function, which a
    // constructor does not allow.
    LoadedEngine (const juce::AudioBuffer<float>& mic1, const juce::AudioBuffer<float>& mic2)
    {
        // The folder name has to match the rate given to updateIRLocation below, or the files are
        // not found.
        const auto rateFolder = temp.folder.getChildFile ("IRs_Korvanes").getChildFile ("44100");
        EXPECT_TRUE (fixture::writeWav (rateFolder.getChildFile ("Korvane JJ FRED45 0.wav"), mic1, 44100.0));
        EXPECT_TRUE (fixture::writeWav (rateFolder.getChildFile ("Korvane JJ EDGE 0.wav"), mic2, 44100.0));

        CaptureStdout quiet;
        engine.setLibraryRoot (temp.folder);
        engine.updateIRLocation (44100.0);
        // The second argument selects the file: 0 finds the FRED45 response and 1 the EDGE one.
        // Microphones count from 1 here but from 0 in getMicIR.
        engine.loadMicIR (1, 0.0f, 0.0f, 0.0f);
        engine.loadMicIR (2, 1.0f, 0.0f, 0.0f);
    }

    // Solos and balance are fixed at 0, so with the default switches each microphone enters the
    // mix at gain 0.5.
    void rebuild (int blockLength, float eco = 0.0f, float mic1On = 1.0f, float mic2On = 1.0f)
    {
        CaptureStdout quiet;
        engine.createIRsum (mic1On, mic2On, 0.0f, 0.0f, 0.0f, blockLength, eco);
    }

    // Declared before the engine so that it is destroyed after it: the folder outlives the engine
    // that was pointed at it.
    TempFolder temp;
    IREngine engine;
};

// The two responses differ in length and by a factor of ten, so a sum shows which microphone went
// into it and with what gain.
const juce::AudioBuffer<float> h1 = bufferOf ({ { 1.0f, 2.0f, 3.0f, 4.0f } });
const juce::AudioBuffer<float> h2 = bufferOf ({ { 10.0f, 20.0f } });
} // namespace

// ---- mixing ---------------------------------------------------------------------------

TEST (MixMicIRs, BalanceGivesEachMicrophoneItsGain)
{
    struct Case
    {
        float balance, g1, g2;
    };
    // The gains are |1 - balance| / 2 and |1 + balance| / 2. Beyond -1..1 the magnitude counts, so
    // no microphone is inverted: balance 2 gives |-1| / 2 = 0.5 and 3 / 2 = 1.5.
    const Case cases[] = {
        { -1.0f, 1.0f, 0.0f }, { -0.5f, 0.75f, 0.25f }, { 0.0f, 0.5f, 0.5f },  { -0.0f, 0.5f, 0.5f },
        { 0.5f, 0.25f, 0.75f }, { 1.0f, 0.0f, 1.0f },   { 2.0f, 0.5f, 1.5f },  { -3.0f, 2.0f, 1.0f },
    };

    // One engine serves all cases, so each mix must replace the one before it and not add to it.
    IREngine engine;
    for (const auto& c : cases)
    {
        engine.mixMicIRs (Responses { h1, h2 }, 1.0f, 1.0f, 0.0f, 0.0f, c.balance);
        SCOPED_TRACE (c.balance);
        const auto& h = engine.getIRsum();
        ASSERT_EQ (h.getNumChannels(), 1);
        ASSERT_EQ (h.getNumSamples(), 4);
        // Past the end of the shorter response only Mic 1 contributes. At balance 0 the four
        // samples are 5.5, 11, 1.5 and 2.
        EXPECT_EQ (samplesOf (h), (std::vector<float> { c.g1 * 1 + c.g2 * 10, c.g1 * 2 + c.g2 * 20, c.g1 * 3, c.g1 * 4 }));
    }
}

// A solo counts only while its own microphone is on, and Mic 1 wins when both are on and soloed.
// The length follows the microphones that are on, not those that are heard, and with both off the
// mix has one channel and no samples.
TEST (MixMicIRs, OnOffAndSoloDecideWhoIsHeard)
{
    enum Heard { both, only1, only2, none };
    struct Case
    {
        float on1, on2, solo1, solo2;
        Heard heard;
        int length;
    };
    // h1 has 4 samples, h2 2; a microphone silenced by the other's solo still sets the length
    const Case cases[] = {
        { 1, 1, 0, 0, both, 4 },  { 1, 1, 1, 0, only1, 4 }, { 1, 1, 1, 1, only1, 4 }, { 1, 1, 0, 1, only2, 4 },
        { 1, 0, 0, 0, only1, 4 }, { 1, 0, 1, 1, only1, 4 }, { 1, 0, 0, 1, only1, 4 }, { 0, 1, 0, 0, only2, 2 },
        { 0, 1, 1, 0, only2, 2 }, { 0, 1, 1, 1, only2, 2 }, { 0, 0, 0, 0, none, 0 },  { 0, 0, 1, 1, none, 0 },
    };

    IREngine engine;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << c.on1 << c.on2 << c.solo1 << c.solo2);
        engine.mixMicIRs (Responses { h1, h2 }, c.on1, c.on2, c.solo1, c.solo2, 0.0f);
        const auto& h = engine.getIRsum();
        ASSERT_EQ (h.getNumChannels(), 1);
        ASSERT_EQ (h.getNumSamples(), c.length);

        // A microphone heard alone keeps its gain of 0.5 from balance 0; it is not raised to make
        // up for the missing one.
        std::vector<float> expected ((size_t) c.length, 0.0f);
        for (int i = 0; i < c.length; ++i)
        {
            if (c.heard == both || c.heard == only1)
                expected[(size_t) i] += 0.5f * h1.getSample (0, i);
            if ((c.heard == both || c.heard == only2) && i < 2)
                expected[(size_t) i] += 0.5f * h2.getSample (0, i);
        }
        EXPECT_EQ (samplesOf (h), expected);
    }
}

// Switch values are compared with 1 exactly, not rounded or tested against a threshold, so 0.5 and
// 1.0001 both mean off and the mix is empty.
TEST (MixMicIRs, OnlyExactlyOneSwitchesAMicrophoneOn)
{
    IREngine engine;
    engine.mixMicIRs (Responses { h1, h2 }, 0.5f, 1.0001f, 0.0f, 0.0f, 0.0f);
    EXPECT_EQ (engine.getIRsum().getNumSamples(), 0);
}

TEST (MixMicIRs, OnlyTheFirstChannelOfAResponseIsUsed)
{
    const auto stereo = bufferOf ({ { 1.0f, 1.0f, 1.0f }, { 100.0f, 100.0f, 100.0f } });
    const auto mono = bufferOf ({ { 2.0f } });

    IREngine engine;
    engine.mixMicIRs (Responses { mono, stereo }, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f);
    // Sample 0 is 0.5 * 2 + 0.5 * 1 = 1.5. Had the second channel been mixed in, the 100s would
    // show.
    EXPECT_EQ (samplesOf (engine.getIRsum()), (std::vector<float> { 1.5f, 0.5f, 0.5f }));
}

TEST (MixMicIRs, BalanceMinusOneSilencesALoneMic2)
{
    IREngine engine;
    engine.mixMicIRs (Responses { h1, h2 }, 0.0f, 1.0f, 0.0f, 0.0f, -1.0f);
    // Two zeros and not an empty mix: a microphone at zero gain is still on and still sets the
    // length.
    EXPECT_EQ (samplesOf (engine.getIRsum()), (std::vector<float> { 0.0f, 0.0f }));
}

TEST (MixMicIRs, NonFiniteValuesNeverReachTheResponse)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const auto withNaN = bufferOf ({ { nan, 1.0f } });

    IREngine engine;
    // 3e38 is itself finite, but the gain of about 1.5e38 times h2's 10 exceeds the float range,
    // so checking the balance alone would not be enough.
    for (float balance : { nan, inf, -inf, 3e38f })
    {
        engine.mixMicIRs (Responses { h1, h2 }, 1.0f, 1.0f, 0.0f, 0.0f, balance);
        for (float v : samplesOf (engine.getIRsum()))
            EXPECT_TRUE (std::isfinite (v)) << balance;
    }

    // a NaN sample of a silenced or zero-gain microphone stays out; one that is heard is zeroed
    engine.mixMicIRs (Responses { withNaN, h2 }, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f);
    // Zero times NaN is still NaN, so a zero-gain microphone has to be left out of the sum.
    // Otherwise sample 0 would be spoilt and could not come out as 10.
    EXPECT_EQ (samplesOf (engine.getIRsum()), (std::vector<float> { 10.0f, 20.0f }));
    engine.mixMicIRs (Responses { withNaN, h2 }, 1.0f, 1.0f, 0.0f, 1.0f, 0.0f);
    EXPECT_EQ (samplesOf (engine.getIRsum()), (std::vector<float> { 5.0f, 10.0f }));
    engine.mixMicIRs (Responses { withNaN, h2 }, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f);
    // The whole mixed sample becomes 0, including the 5 that Mic 2 brought to it, while the next
    // one is untouched: 0.5 * 1 + 0.5 * 20 = 10.5.
    EXPECT_EQ (samplesOf (engine.getIRsum()), (std::vector<float> { 0.0f, 10.5f }));
}

// ---- length, eco mode and gain --------------------------------------------------------

TEST (FitIRsumLength, NormalModeTakesThePowerOfTwoOfTheLinearConvolution)
{
    struct Case
    {
        int mixedLength, block, expectedLength;
    };
    // The length is the next power of two at or above L + B - 1. 1537 + 511 is exactly 2048 and
    // fits, while one sample more needs 4096. With L 0 and B 513 the sum is 512, shorter than the
    // block, hence 1024.
    const Case cases[] = {
        { 5000, 512, 8192 }, { 1537, 512, 2048 }, { 1538, 512, 4096 }, { 2, 512, 1024 }, { 3000, 64, 4096 },
        // no microphone: the block alone decides
        { 0, 512, 512 },     { 0, 1024, 1024 },
        // rare cases raised to what the convolver needs: at least 32 and the whole block
        { 0, 513, 1024 },    { 0, 1, 32 },       { 2, 1, 32 },       { 20, 13, 32 },     { 0, 0, 32 },
        { 0, -5, 32 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << "L " << c.mixedLength << " B " << c.block);
        IREngine engine;
        // For length 0 Mic 1 stays switched on with an empty response, which has to act like no
        // microphone at all.
        const auto mixed = ramp (c.mixedLength, 0.001f, 0.0001f);
        // Balance -1 gives Mic 1 a gain of exactly 1, so the samples below can be compared for
        // equality with only the factor 6 applied.
        engine.mixMicIRs (Responses { mixed, {} }, 1.0f, 0.0f, 0.0f, 0.0f, -1.0f);
        engine.fitIRsumLength (c.block, 0.0f);

        const auto& h = engine.getIRsum();
        ASSERT_EQ (h.getNumChannels(), 1);
        ASSERT_EQ (h.getNumSamples(), c.expectedLength);
        for (int i = 0; i < c.expectedLength; ++i)
            ASSERT_EQ (h.getSample (0, i), i < c.mixedLength ? mixed.getSample (0, i) * 6.0f : 0.0f) << i;
    }
}

TEST (FitIRsumLength, EcoModeKeepsThePowerOfTwoThatHoldsMostOfTheResponse)
{
    // 100 loud samples, then a long quiet tail: three quarters of the absolute sum lie in
    // the first samples
    juce::AudioBuffer<float> response (1, 5000);
    // The signs alternate so that only a sum of absolute values finds the energy: a signed sum
    // over the loud part would cancel to 0. The absolute total is 1.0 + 4900 * 0.00001 = 1.049,
    // three quarters of it about 0.787.
    for (int i = 0; i < 5000; ++i)
        response.setSample (0, i, i < 100 ? (i % 2 == 0 ? 0.01f : -0.01f) : 0.00001f);

    struct Case
    {
        int block, ecoLength;
    };
    // B 512: the usable part of 512 (one sample) holds less than 3/4, that of 1024 more: 1024.
    // B 4096: 4096 would leave no usable part; the eco length never drops below the block.
    // B 8: 64 leaves 57 usable samples holding 0.57 of 1.05, under 3/4; 128 holds more: 128.
    const Case cases[] = { { 512, 1024 }, { 4096, 8192 }, { 8, 128 }, { 1, 128 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.block);
        IREngine engine;
        engine.mixMicIRs (Responses { response, {} }, 1.0f, 0.0f, 0.0f, 0.0f, -1.0f);
        // The usable part of a length N is N - B + 1 samples. With B 1 all 64 samples of 64 are
        // usable but hold only 0.64, under 0.787, so 128 is chosen.
        engine.fitIRsumLength (c.block, 1.0f);

        const auto& h = engine.getIRsum();
        ASSERT_EQ (h.getNumSamples(), c.ecoLength);
        EXPECT_GE (h.getNumSamples(), c.block);

        // The last quarter fades linearly. For 128 the fade starts at 96 and reaches loud samples:
        // sample 99 is scaled by 1 - 3/32. For 8192 it starts at 6144, past the response, so
        // nothing in it is changed.
        const int fadeStart = c.ecoLength * 3 / 4;
        for (int i = 0; i < c.ecoLength; ++i)
        {
            const float original = i < 5000 ? response.getSample (0, i) * 6.0f : 0.0f;
            if (i < fadeStart)
                ASSERT_EQ (h.getSample (0, i), original) << i;
            else
                ASSERT_NEAR (h.getSample (0, i),
                             original * (1.0f - (float) (i - fadeStart) / (float) (c.ecoLength - fadeStart)),
                             std::abs (original) * 1e-4f)
                    << i;
        }
        // the fade starts at full level and ends one step above zero
        EXPECT_EQ (h.getSample (0, fadeStart), (fadeStart < 5000 ? response.getSample (0, fadeStart) : 0.0f) * 6.0f);
        // The last factor is one step of the fade, for 1024 samples 1 - 255/256 = 1/256.
        const float last = (c.ecoLength - 1 < 5000 ? response.getSample (0, c.ecoLength - 1) : 0.0f) * 6.0f
                           / (float) (c.ecoLength - fadeStart);
        // The tolerance scales with the value, so for 8192, where the response has already ended,
        // it is 0 and the sample must be exactly zero.
        EXPECT_NEAR (h.getSample (0, c.ecoLength - 1), last, std::abs (last) * 1e-3f);
    }
}

// The fade's gain is a chain of single-precision additions; for power-of-two lengths the
// engine computes each gain apart, and must land on the chain's every value.
TEST (EcoFade, GivesTheGainsOfTheChainOfSinglePrecisionSteps)
{
    for (int e : { 1, 2, 3, 4, 5, 7, 8, 31, 32, 100, 1000, 1024, 3000, 4096, 12345, 1 << 16, 1 << 20, 1 << 22 })
    {
        SCOPED_TRACE (e);
        std::vector<float> faded ((size_t) e, 1.0f), chained ((size_t) e, 1.0f);
        applyEcoFade (faded.data(), e);

        const int start = (int) ((float) e * 0.75f);
        const float step = 1.0f / (float) (e - start);
        float gain = 1.0f;
        for (int i = start; i < e; ++i)
        {
            chained[(size_t) i] *= gain;
            gain -= step;
        }
        for (int i = 0; i < e; ++i)
            ASSERT_EQ (faded[(size_t) i], chained[(size_t) i]) << i;

        // Given fewer samples present (a response shorter than the eco length), the fade
        // gives those the same gains and leaves what lies beyond them alone.
        for (int present : { 0, start / 2, start + 1, e - 1 })
        {
            SCOPED_TRACE (present);
            std::vector<float> part ((size_t) e, 1.0f);
            std::fill (part.begin() + present, part.end(), 7.0f);
            applyEcoFade (part.data(), e, present);
            for (int i = 0; i < e; ++i)
                ASSERT_EQ (part[(size_t) i], i < present ? chained[(size_t) i] : 7.0f) << i;
        }
    }
}

namespace
{
// The eco length by the rule itself: sums of |h| in single precision, one addition after
// the other in sample order; inDouble takes exact sums instead (not the rule).
int64_t ecoLengthByTheRule (const juce::AudioBuffer<float>& response, int block, bool inDouble = false)
{
    const float* h = response.getReadPointer (0);
    const int length = response.getNumSamples();
    int64_t full = 1;
    while (full < (int64_t) length + block - 1)
        full *= 2;
    int g = 0;
    while (((int64_t) 1 << g) < full)
        ++g;

    std::vector<double> prefix (1, 0.0);
    float sum = 0.0f;
    for (int i = 0; i < length; ++i)
    {
        sum += std::abs (h[i]);
        prefix.push_back (inDouble ? prefix.back() + std::abs ((double) h[i]) : (double) sum);
    }
    const double threshold = inDouble ? 0.75 * prefix.back() : (double) (0.75f * sum);

    int64_t found = full;
    for (int r = g - 1; r >= 1; --r)
    {
        const int64_t M = ((int64_t) 1 << r) - block + 1;
        if (M < 0 || threshold >= prefix[(size_t) std::clamp<int64_t> (M, 0, length)])
        {
            found = (int64_t) 1 << (r + 1);
            break;
        }
    }
    int64_t floor = 32;
    while (floor < block)
        floor *= 2;
    return std::max (found, floor);
}
} // namespace

class EcoLengthAtLevel : public AtSimdLevel
{
};

// A rebuild in every block cannot afford the rule's chain of single-precision additions,
// but must still find the length the rule gives, also where exact sums would decide
// otherwise, at every level of the fast sums.
TEST_P (EcoLengthAtLevel, EcoLengthIsTheOneOfSinglePrecisionSumsInSampleOrder)
{
    struct Case
    {
        const char* what;
        juce::AudioBuffer<float> response;
        int block;
        bool roundingDecides; // exact sums give another length
    };
    std::vector<Case> cases;

    // A loud first sample, then 4095 samples of a quarter of its unit in the last place,
    // which the sum in order drops, then a tail that puts three quarters of the sum in
    // order between that sum and the exact one.
    {
        juce::AudioBuffer<float> h (1, 4096 + 3995);
        for (int i = 0; i < h.getNumSamples(); ++i)
            h.setSample (0, i, i == 0 ? 1.0f : i < 4096 ? std::ldexp (1.0f, -25) : 700.0f * std::ldexp (1.0f, -23));
        cases.push_back ({ "rounding decides", h, 1, true });
    }
    // The same drop before limit 2048, then a sample that makes three quarters of the sum
    // in order exactly the sum before that limit: a tie, which holds.
    {
        juce::AudioBuffer<float> h (1, 5000);
        h.clear();
        h.setSample (0, 0, 1.0f);
        for (int i = 1; i < 2048; ++i)
            h.setSample (0, i, std::ldexp (1.0f, -25));
        h.setSample (0, 2048, 1.0f / 3.0f);
        cases.push_back ({ "a tie in order", h, 1, true });
    }
    // Blocks longer than most limits: those below 0 always hold.
    for (const int block : { 1000, 2049, 4096 })
    {
        juce::AudioBuffer<float> h (1, 3000);
        for (int i = 0; i < 3000; ++i)
            h.setSample (0, i, std::exp (-(float) i / 300.0f));
        cases.push_back ({ "limits below 0", h, block, false });
    }
    {
        juce::AudioBuffer<float> h (1, 64);
        for (int i = 0; i < 64; ++i)
            h.setSample (0, i, 1.0e38f);
        cases.push_back ({ "a sum in order overflows", h, 1, false });
    }
    {
        juce::AudioBuffer<float> h (1, 3000);
        h.clear();
        cases.push_back ({ "silence", h, 64, false });
    }
    {
        juce::AudioBuffer<float> h (1, 3000);
        for (int i = 0; i < 3000; ++i)
            h.setSample (0, i, i % 7 == 0 ? std::numeric_limits<float>::denorm_min() * (float) i : 0.0f);
        cases.push_back ({ "denormals alone", h, 32, false });
    }
    std::mt19937 rng (5);
    std::normal_distribution<float> noise;
    for (const int length : { 2000, 24000 })
        for (const int block : { 1, 32, 100, 256, 1024 })
            for (const float decay : { 2.0f, 6.0f, 20.0f })
            {
                juce::AudioBuffer<float> h (1, length);
                for (int i = 0; i < length; ++i)
                    h.setSample (0, i, noise (rng) * std::exp (-decay * (float) i / (float) length));
                cases.push_back ({ "decaying noise", h, block, false });
            }

    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << c.what << ", L " << c.response.getNumSamples() << " B " << c.block);
        const int64_t expected = ecoLengthByTheRule (c.response, c.block);
        if (c.roundingDecides)
        {
            ASSERT_NE (ecoLengthByTheRule (c.response, c.block, true), expected) << "the case no longer shows it";
        }

        IREngine engine;
        engine.mixMicIRs (Responses { c.response, {} }, 1.0f, 0.0f, 0.0f, 0.0f, -1.0f);
        engine.fitIRsumLength (c.block, 1.0f);
        EXPECT_EQ (engine.getIRsum().getNumSamples(), expected);
    }
}

// With a host's automation the balance moves a little in every block, and in eco mode each
// block must still play the length the rule gives its own mix: also where the steps carry
// the mix across a change of length, fine or coarse, and in both directions.
TEST_P (EcoLengthAtLevel, EcoLengthFollowsTheBalanceStepByStep)
{
    struct Case
    {
        const char* what;
        juce::AudioBuffer<float> mic1, mic2;
        bool flushDenormals = false; // as the audio thread does
    };
    std::vector<Case> cases;
    std::mt19937 rng (11);
    std::normal_distribution<float> noise;
    {
        // Mic 1 rings briefly, Mic 2 long and in the other polarity: the mix's length moves
        // with the balance, and some mixes cancel.
        juce::AudioBuffer<float> mic1 (1, 6000), mic2 (1, 9000);
        for (int i = 0; i < 6000; ++i)
            mic1.setSample (0, i, noise (rng) * std::exp (-(float) i / 300.0f));
        for (int i = 0; i < 9000; ++i)
            mic2.setSample (0, i, -std::abs (noise (rng)) * std::exp (-(float) i / 2500.0f));
        cases.push_back ({ "decaying noise", mic1, mic2 });
        cases.push_back ({ "decaying noise, denormals flushed", mic1, mic2, true });
    }
    {
        // Opposite polarities, Mic 2 louder before the limit of 2048 at B = 64 (1985
        // samples) and Mic 1 after it: over most of the range a step of the balance moves
        // every sample of the mix by as much as any bound of the step allows, those before
        // the limit one way and those after it the other.
        juce::AudioBuffer<float> mic1 (1, 6000), mic2 (1, 6000);
        for (int i = 0; i < 6000; ++i)
        {
            mic1.setSample (0, i, 1.0f);
            mic2.setSample (0, i, i < 2048 - 63 ? -3.0f : -0.2f);
        }
        cases.push_back ({ "the widest moves", mic1, mic2 });
    }

    std::vector<float> balances;
    for (int i = 0; i <= 3000; ++i) // -1 to 1, as a slow automation lane
        balances.push_back (-1.0f + 2.0f * (float) i / 3000.0f);
    for (int i = 0; i <= 200; ++i) // back, fifteen times faster
        balances.push_back (1.0f - 2.0f * (float) i / 200.0f);
    std::uniform_real_distribution<float> anywhere (-1.0f, 1.0f), nudge (-0.002f, 0.002f);
    for (int i = 0; i < 300; ++i) // jumps, each followed by a nudge
    {
        balances.push_back (anywhere (rng));
        balances.push_back (juce::jlimit (-1.0f, 1.0f, balances.back() + nudge (rng)));
    }
    // Values no host should send, each between two close ones.
    for (const float odd : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 1.0e30f,
                             3.0f, -3.0f })
        for (const float balance : { 0.1f, odd, 0.1001f })
            balances.push_back (balance);

    constexpr int block = 64;
    for (const auto& c : cases)
    {
        LoadedEngine loaded (c.mic1, c.mic2);
        auto& engine = loaded.engine;
        std::optional<juce::ScopedNoDenormals> flushed;
        if (c.flushDenormals)
            flushed.emplace();
        std::vector<int64_t> lengthsMet;
        CaptureStdout quiet;
        for (size_t step = 0; step < balances.size(); ++step)
        {
            const float balance = balances[step];
            SCOPED_TRACE (::testing::Message() << c.what << ", step " << step << ", balance " << balance);
            engine.createIRsum (1.0f, 1.0f, 0.0f, 0.0f, balance, block, 1.0f);

            IREngine reference;
            reference.mixMicIRs (Responses { engine.getMicIR (0), engine.getMicIR (1) }, 1.0f, 1.0f, 0.0f, 0.0f,
                                 balance);
            const int64_t expected = ecoLengthByTheRule (reference.getIRsum(), block);
            ASSERT_EQ (engine.getPlayedEcoLength(), expected);
            if (std::find (lengthsMet.begin(), lengthsMet.end(), expected) == lengthsMet.end())
                lengthsMet.push_back (expected);

            if (step % 101 == 0) // and IRsum, when read, is the one of this block's mix
            {
                reference.fitIRsumLength (block, 1.0f);
                ASSERT_EQ (samplesOf (engine.getIRsum()), samplesOf (reference.getIRsum()));
            }
        }
        EXPECT_GE (lengthsMet.size(), 3u) << c.what << ": the sweep no longer crosses changes of length";
    }
}

INSTANTIATE_TEST_SUITE_P (Simd, EcoLengthAtLevel, everySimdLevel(), simdLevelName);

TEST (FitIRsumLength, EcoModeOnlyWhenExactlyOneAndSomethingToShorten)
{
    juce::AudioBuffer<float> spike (1, 5000);
    spike.clear();
    // With the whole sum in sample 0, the single usable sample of 512 - 512 + 1 already passes the
    // three-quarter mark.
    spike.setSample (0, 0, 1.0f);

    struct Case
    {
        bool withResponse;
        float eco;
        int expectedLength;
    };
    const Case cases[] = {
        // a single spike: one usable sample holds it all, so the block length itself
        { true, 1.0f, 512 }, { true, 0.0f, 8192 }, { true, 0.5f, 8192 }, { true, 2.0f, 8192 },
        { false, 1.0f, 512 }, // nothing mixed: eco changes nothing
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << c.withResponse << " eco " << c.eco);
        IREngine engine;
        engine.mixMicIRs (Responses { spike, {} }, c.withResponse ? 1.0f : 0.0f, 0.0f, 0.0f, 0.0f, -1.0f);
        engine.fitIRsumLength (512, c.eco);
        EXPECT_EQ (engine.getIRsum().getNumSamples(), c.expectedLength);
        // Sample 0 lies well before the fade at 384, so eco mode leaves it at the plain gain of 6.
        EXPECT_EQ (engine.getIRsum().getSample (0, 0), c.withResponse ? 6.0f : 0.0f);
    }
}

// ---- the whole rebuild ----------------------------------------------------------------

TEST (CreateIRsum, MixesTheLoadedResponsesSizesThemAndLogs)
{
    LoadedEngine loaded (ramp (3000, 0.5f, 0.0f), ramp (5000, 0.25f, 0.0f));
    auto& engine = loaded.engine;
    ASSERT_EQ (engine.getMicIR (0).getNumSamples(), 3000);
    ASSERT_EQ (engine.getMicIR (1).getNumSamples(), 5000);

    // Starts after LoadedEngine has finished loading, so the captured text is that of createIRsum
    // alone.
    CaptureStdout capture;
    engine.createIRsum (1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 512, 0.0f);
    EXPECT_EQ (capture.text(), "\nnew IRsum was created\t\tChannels:\t1\n");
    EXPECT_EQ (engine.getBuiltBlockLength(), 512);

    const auto& h = engine.getIRsum();
    ASSERT_EQ (h.getNumChannels(), 1);
    // The longer response decides: 5000 + 511 = 5511, rounded up to 8192.
    ASSERT_EQ (h.getNumSamples(), 8192);
    for (int i = 0; i < 8192; ++i)
    {
        const float m1 = i < 3000 ? engine.getMicIR (0).getSample (0, i) : 0.0f;
        const float m2 = i < 5000 ? engine.getMicIR (1).getSample (0, i) : 0.0f;
        // The expected value uses the responses as the engine holds them, after normalising, not
        // the 0.5 and 0.25 written to the files.
        ASSERT_EQ (h.getSample (0, i), (0.5f * m1 + 0.5f * m2) * 6.0f) << i;
    }
}

TEST (CreateIRsum, BothMicrophonesOffGiveSilenceOfOneChannel)
{
    LoadedEngine loaded (ramp (100, 0.5f, 0.0f), ramp (100, 0.5f, 0.0f));

    CaptureStdout capture;
    // The solo of Mic 1 is set on purpose: it must not bring back a microphone that is off. Eco
    // mode has nothing to shorten, so the length is that of the block.
    loaded.engine.createIRsum (0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 256, 1.0f);
    EXPECT_EQ (capture.text(), "\nnew IRsum was created\t\tChannels:\t1\n");

    const auto& h = loaded.engine.getIRsum();
    ASSERT_EQ (h.getNumChannels(), 1);
    ASSERT_EQ (h.getNumSamples(), 256);
    for (float v : samplesOf (h))
        ASSERT_EQ (v, 0.0f);
}

// An eco rebuild shapes IRsum when it is read; a fit called before that must still find
// the response the rebuild made, as if it had been read in between.
TEST (CreateIRsum, AFitAfterAnEcoRebuildWorksOnWhatTheRebuildMade)
{
    const auto mic1 = ramp (3000, 1.0f, -0.0003f), mic2 = ramp (500, -0.5f, 0.001f);
    LoadedEngine read (mic1, mic2), notRead (mic1, mic2);
    read.rebuild (64, 1.0f);
    read.engine.getIRsum();
    notRead.rebuild (64, 1.0f);
    for (auto* loaded : { &read, &notRead })
        loaded->engine.fitIRsumLength (64, 1.0f);

    const auto expected = samplesOf (read.engine.getIRsum());
    ASSERT_FALSE (expected.empty());
    EXPECT_EQ (samplesOf (notRead.engine.getIRsum()), expected);
}

TEST (CreateIRsum, NoRebuildCutsTheTailWhateverIRsumsLength)
{
    // The first build (response 100 samples, block 512) gives N 1024; the second one's
    // IRsum is longer, as long or shorter (blocks of 32), or eco-shaped: the tail of the
    // first block plays on in full every time.
    struct Case
    {
        int secondBlock;
        float eco;
    };
    // Without eco, block 1024 gives 2048 samples, 512 gives 1024 again and 128 gives 256. With eco
    // and block 32, 64 leaves 33 usable samples of 100, too few, and 128 leaves 97.
    const Case cases[] = { { 1024, 0.0f }, { 512, 0.0f }, { 128, 0.0f }, { 32, 0.0f }, { 0, 0.0f }, { 32, 1.0f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << c.secondBlock << " eco " << c.eco);
        LoadedEngine loaded (ramp (100, 0.5f, 0.0f), ramp (100, 0.5f, 0.0f));
        auto& engine = loaded.engine;
        loaded.rebuild (512);
        ASSERT_EQ (engine.getIRsum().getNumSamples(), 1024);
        // Taken before the rebuild, because the tail must still sound with the old response after
        // IRsum has been replaced.
        const auto h = samplesOf (engine.getIRsum());

        // leave a tail behind: a constant block, whose response runs 99 samples past it
        juce::AudioBuffer<float> block (2, 512);
        for (int i = 0; i < 512; ++i)
        {
            // Opposite signs on the two channels make a mix-up between them visible; the check
            // below reads the negative one.
            block.setSample (0, i, 0.01f);
            block.setSample (1, i, -0.01f);
        }
        engine.process (block, 2);

        // after the rebuild, a silent block carries only what is left of that tail
        loaded.rebuild (c.secondBlock, c.eco);
        // 128 samples cover the 99 samples of tail and 29 more that must be silent. As the input
        // is zero, the new response adds nothing of its own.
        juce::AudioBuffer<float> silent (2, 128);
        silent.clear();
        const auto after = engine.process (silent, 2);
        ASSERT_EQ (after.getNumChannels(), 2);
        for (int i = 0; i < 128; ++i)
        {
            double tail = 0.0;
            // At i = 0 the sum takes k from 1 to 99, at i = 98 only k = 99, and from i = 99 on it
            // is empty, so the expected value is 0.
            for (int k = i + 1; k < 100; ++k)
                tail += -0.01 * (double) h[(size_t) k]; // input samples 512 + i - k, all in the block
            // A tolerance is needed here because the engine convolves in float, while the expected
            // tail is summed directly in double.
            ASSERT_NEAR (after.getSample (1, i), tail, 1e-6) << i;
        }
    }
}
