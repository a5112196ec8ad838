#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "dsp/PartitionedConvolver.h"
#include "support/ConvolutionReference.h"
#include "support/RandomSignal.h"
#include "support/AtSimdLevel.h"

namespace
{
using Signal = std::vector<float>;

// A decaying random response whose last sample of `reach` is non-zero, followed by zeros.
Signal decayingResponse (int length, int reach, unsigned seed)
{
    Signal h ((size_t) length, 0.0f);
    const auto taps = randomSignal ((size_t) reach, seed);
    for (int i = 0; i < reach; ++i)
        h[(size_t) i] = taps[(size_t) i] * std::exp (-3.0f * (float) i / (float) reach) * 4.0f / std::sqrt ((float) reach);
    if (reach > 0)
        h[(size_t) reach - 1] = 0.25f / std::sqrt ((float) reach);
    return h;
}

using reference::directConvolution;
using reference::relativeError;

// Runs channels through the convolver in blocks whose lengths cycle through `blocks`;
// beforeEachCall, when given, is told where each call starts and how long it is, before it.
std::vector<Signal> run (PartitionedConvolver& convolver, const std::vector<Signal>& input, const std::vector<int>& blocks,
                         const std::function<void (size_t pos, int length)>& beforeEachCall = {})
{
    const size_t total = input[0].size();
    std::vector<Signal> output (input.size(), Signal (total, 0.0f));
    size_t pos = 0;
    for (size_t b = 0; pos < total; ++b)
    {
        const int length = (int) std::min<size_t> ((size_t) blocks[b % blocks.size()], total - pos);
        if (beforeEachCall)
            beforeEachCall (pos, length);
        std::vector<const float*> in;
        std::vector<float*> out;
        for (size_t c = 0; c < input.size(); ++c)
        {
            in.push_back (input[c].data() + pos);
            out.push_back (output[c].data() + pos);
        }
        convolver.process (in.data(), (int) in.size(), out.data(), (int) out.size(), length, false);
        pos += (size_t) length;
    }
    return output;
}


class PartitionedConvolverAtLevel : public AtSimdLevel
{
};

TEST_P (PartitionedConvolverAtLevel, MatchesDirectConvolution)
{
    struct Case
    {
        int length, reach, announcedBlock;
        std::vector<int> blocks;
        int channels;
    };
    const Case cases[] = {
        { 1, 1, 64, { 64 }, 1 },                          // a single tap
        { 100, 37, 32, { 32, 7, 1, 100 }, 2 },            // head only, blocks shorter and longer than it
        { 2048, 2048, 64, { 64 }, 2 },                    // head and doubling stages
        { 4096, 3000, 64, { 63, 65, 1, 200, 64 }, 1 },    // not a multiple of the partition
        { 24000, 24000, 64, { 64 }, 2 },                  // long recorded response, largest stage
        { 24000, 9000, 32, randomBlockLengths (3, 300, 37), 2 },    // trailing zeros, random blocks
        { 8192, 8192, 1024, { 1024, 512, 4096 }, 2 },     // large blocks
        { 16384, 16000, 1024, { 1024, 1000, 2048 }, 2 },  // large blocks, a long head alone
        { 5000, 5000, 1, { 1, 2, 3, 16, 17 }, 1 },        // tiny blocks
        { 3000, 3000, 256, { 65536 }, 1 },                // one block far longer than the response
        { 70000, 70000, 64, randomBlockLengths (4, 2000, 37), 1 },  // longer than the largest partition many times
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << "length " << c.length << " reach " << c.reach << " block " << c.announcedBlock);
        const auto h = decayingResponse (c.length, c.reach, 1);
        PartitionedConvolver convolver;
        ASSERT_TRUE (convolver.prepare (h.data(), c.length, c.channels, c.announcedBlock));
        EXPECT_EQ (convolver.getReach(), c.reach);

        const size_t total = (size_t) std::max (std::min (3 * c.reach, c.reach + 20000), 4000) + 777;
        std::vector<Signal> input;
        for (int ch = 0; ch < c.channels; ++ch)
            input.push_back (randomSignal (total, 10u + (unsigned) ch));

        const auto output = run (convolver, input, c.blocks);
        for (int ch = 0; ch < c.channels; ++ch)
            EXPECT_LT (relativeError (output[(size_t) ch], directConvolution (input[(size_t) ch], h)), 2e-6)
                << "channel " << ch;
    }
}

// Two responses, each weighted by a gain that changes at the start of some calls: every
// input sample meets the gains of its own call, whatever came before or after it. The
// changes come in bursts (every call), alone, and after long steady stretches (so that the
// blend follows the gains again), with muting (both gains 0) among them. In some cases the
// second channel is silent for stretches, as a mono source on a stereo input is (from the
// start, shorter than a block, and longer than the responses), or silent but for single
// clicks just before, on and just after a partition boundary, while the first one sounds.
TEST_P (PartitionedConvolverAtLevel, GainsChangingAtAnyCallStayExact)
{
    struct Case
    {
        int lengthA, lengthB, announcedBlock;
        std::vector<int> blocks;
        int channels;
        double changeChance; // per call
        enum Second
        {
            sounding,
            gaps,  // falls silent and wakes
            clicks // silent but for single samples
        } second = sounding;
    };
    const Case cases[] = {
        { 3000, 2000, 64, { 64 }, 2, 1.0 },                       // a change every call
        { 9000, 12000, 32, randomBlockLengths (5, 70, 23), 2, 0.2, Case::gaps }, // uneven calls, some changes
        { 6000, 3000, 64, { 64, 64, 64, 17 }, 2, 0.01, Case::gaps }, // steady gains
        { 5000, 0, 32, { 1 }, 2, 0.0, Case::clicks },               // no change; calls of one sample time silence exactly
        { 24000, 700, 128, { 1, 127, 3, 200 }, 1, 0.05 },         // rare changes, long steady stretches
        { 5000, 0, 64, { 64, 64, 1 }, 2, 0.5 },                   // one response only
        { 10000, 7000, 1024, { 1024, 1024, 1024, 333, 691 }, 2, 0.3 }, // whole head segments of several partitions, then a change inside one
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << "lengths " << c.lengthA << ", " << c.lengthB << " block " << c.announcedBlock);
        const auto hA = decayingResponse (c.lengthA, c.lengthA, 3);
        const auto hB = decayingResponse (c.lengthB, c.lengthB, 4);
        PartitionedConvolver convolver;
        ASSERT_TRUE (convolver.prepare (hA.data(), c.lengthA, hB.data(), c.lengthB, 0.5f, 0.5f, c.channels, c.announcedBlock));

        // The second channel's silent stretches, each followed by 1500 sounding samples.
        const size_t longest = (size_t) std::max (c.lengthA, c.lengthB);
        const size_t gaps[] = { longest + 200, 5, 700, longest + 3000 };
        const size_t clicks[] = { 2 * 4096 - 1, 5 * 4096, 8 * 4096 + 1 }; // 4096: a multiple of every partition here
        const size_t total = c.second == Case::gaps     ? 2 * longest + 3200 + 4 * 1500 + 705 + 3000
                             : c.second == Case::clicks ? clicks[2] + longest + 1000
                                                        : longest * 2 + 5000;
        std::vector<Signal> input;
        for (int ch = 0; ch < c.channels; ++ch)
            input.push_back (randomSignal (total, 40u + (unsigned) ch));
        if (c.second == Case::gaps)
        {
            size_t at = 0;
            for (const size_t silent : gaps)
            {
                std::fill_n (input[1].begin() + (long) at, silent, 0.0f);
                at += silent + 1500;
            }
        }
        if (c.second == Case::clicks)
        {
            std::fill (input[1].begin(), input[1].end(), 0.0f);
            for (const size_t at : clicks)
                input[1][at] = 0.8f;
        }

        // The gains of every sample, as the calls set them.
        std::vector<float> gainA (total), gainB (total);
        std::mt19937 rng (11);
        std::uniform_real_distribution<float> chance (0.0f, 1.0f);
        const float choices[] = { 0.0f, 0.25f, 0.5f, 1.0f, 1.5f, -0.75f };
        float a = 0.5f, b = 0.5f;
        const auto output = run (convolver, input, c.blocks, [&] (size_t pos, int length)
        {
            if (chance (rng) < c.changeChance)
            {
                a = choices[rng() % 6];
                b = chance (rng) < 0.2f ? 0.0f : choices[rng() % 6];
                if (chance (rng) < 0.05f)
                    a = b = 0.0f; // muted
                convolver.setGains (a, b);
            }
            std::fill (gainA.begin() + (long) pos, gainA.begin() + (long) pos + length, a);
            std::fill (gainB.begin() + (long) pos, gainB.begin() + (long) pos + length, b);
        });

        for (int ch = 0; ch < c.channels; ++ch)
        {
            Signal xA (total), xB (total);
            for (size_t n = 0; n < total; ++n)
            {
                xA[n] = gainA[n] * input[(size_t) ch][n];
                xB[n] = gainB[n] * input[(size_t) ch][n];
            }
            auto expected = directConvolution (xA, hA);
            const auto partB = directConvolution (xB, hB);
            for (size_t n = 0; n < total; ++n)
                expected[n] += partB[n];
            EXPECT_LT (relativeError (output[(size_t) ch], expected), 2e-6) << "channel " << ch;
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Simd, PartitionedConvolverAtLevel, everySimdLevel(), simdLevelName);

TEST (PartitionedConvolver, AddsToOutputsDropsMissingOnesAndTakesSilenceForMissingInputs)
{
    const auto h = decayingResponse (700, 700, 2);
    PartitionedConvolver convolver;
    ASSERT_TRUE (convolver.prepare (h.data(), 700, 2, 32));

    const auto x = randomSignal (3000, 3);
    Signal left (3000, 1.0f), right (3000, 0.0f);
    for (size_t pos = 0; pos < 3000; pos += 50)
    {
        const float* in[] = { x.data() + pos };           // one input for two channels
        float* out[] = { left.data() + pos, nullptr };    // the second output dropped
        convolver.process (in, 1, out, 2, 50, true);
    }
    const auto expected = directConvolution (x, h);
    Signal shifted (left);
    for (auto& v : shifted)
        v -= 1.0f;
    EXPECT_LT (relativeError (shifted, expected), 2e-6);
    EXPECT_EQ (right, Signal (3000, 0.0f));
}

TEST (PartitionedConvolver, ClearTailForgetsEarlierInputAndSilenceIsReported)
{
    const auto h = decayingResponse (5000, 5000, 5);
    PartitionedConvolver convolver;
    ASSERT_TRUE (convolver.prepare (h.data(), 5000, 1, 64));
    EXPECT_TRUE (convolver.isSilent()); // nothing fed yet

    auto x = randomSignal (6400, 6);
    run (convolver, { x }, { 64 });
    EXPECT_FALSE (convolver.isSilent());

    convolver.clearTail();
    EXPECT_TRUE (convolver.isSilent());
    const auto after = randomSignal (20000, 7);
    const auto output = run (convolver, { after }, { 64 });
    EXPECT_LT (relativeError (output[0], directConvolution (after, h)), 2e-6);

    // Fed silence, the tail plays out and then the convolver says it is silent, and is.
    PartitionedConvolver tail;
    ASSERT_TRUE (tail.prepare (h.data(), 5000, 1, 64));
    run (tail, { randomSignal (640, 8) }, { 64 });
    Signal out (64);
    int blocks = 0;
    while (! tail.isSilent() && blocks < 100000)
    {
        float* o[] = { out.data() };
        tail.process (nullptr, 0, o, 1, 64, false);
        ++blocks;
    }
    EXPECT_LT (blocks, 1000);
    float* o[] = { out.data() };
    tail.process (nullptr, 0, o, 1, 64, false);
    EXPECT_EQ (out, Signal (64, 0.0f));

    // Denormal input (an unflushed decay upstream) is silence too, as the audio thread's
    // flush to zero makes it.
    const Signal denormals (64000, std::numeric_limits<float>::denorm_min() * 7.0f);
    run (tail, { denormals }, { 64 });
    EXPECT_TRUE (tail.isSilent());
}

// A gain change is followed, once the history is steady, by a re-blend of each stage's
// responses, spread over that stage's next job. clearTail at any point of it, followed by
// silence (jobs with no products to carry the re-blend) or by sound at once, must leave
// responses that play as their gains say. 2048 and 12000 samples after the change fall
// inside the re-blends of two of the stages here.
TEST (PartitionedConvolver, ClearTailDuringAReblendKeepsTheResponsesAsTheirGains)
{
    const int reach = 12000;
    const auto hA = decayingResponse (reach, reach, 21);
    const auto hB = decayingResponse (reach, reach, 22);
    const auto x = randomSignal (60000, 23);
    const auto after = randomSignal ((size_t) reach + 2000, 24);
    const auto expected = directConvolution (after, hB);

    for (const int clearAt : { 0, 2048, 2112, 5000, 12000, 12400 })
        for (const bool silenceFirst : { true, false })
        {
            SCOPED_TRACE (::testing::Message() << "clearTail " << clearAt << " samples after the change"
                                               << (silenceFirst ? ", then silence" : ""));
            PartitionedConvolver convolver;
            ASSERT_TRUE (convolver.prepare (hA.data(), reach, hB.data(), reach, 1.0f, 0.0f, 1, 64));
            run (convolver, { Signal (x.begin(), x.begin() + 20000) }, { 16 });
            convolver.setGains (0.0f, 1.0f);
            if (clearAt > 0)
                run (convolver, { Signal (x.begin() + 20000, x.begin() + 20000 + clearAt) }, { 16 });
            convolver.clearTail();
            if (silenceFirst)
                run (convolver, { Signal (40000, 0.0f) }, { 16 });
            EXPECT_LT (relativeError (run (convolver, { after }, { 16 })[0], expected), 2e-6);
        }
}

// One convolver, responses of every kind in turn: shorter ones (an eco-shortened response
// in a convolver reserved for the library's longest) are laid out as a convolver made for
// them would be, a longer one grows the reservation, and a change finds the convolver
// either still sounding or drained to silence.
TEST (PartitionedConvolver, PreparesWithinAndBeyondWhatWasReserved)
{
    struct Step
    {
        int reach;
        bool drainFirst; // the previous response played out before this one is prepared
    };
    const Step steps[] = { { 20000, false }, { 2048, false }, { 300, true },   { 16384, true },
                           { 4096, true },   { 30000, false }, { 8192, true }, { 5000, false } };

    PartitionedConvolver convolver;
    ASSERT_TRUE (convolver.reserve (20000, 2, 64));
    EXPECT_FALSE (convolver.isPrepared());

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.reach);
        if (step.drainFirst)
        {
            for (int i = 0; i < 2000 && ! convolver.isSilent(); ++i)
                run (convolver, { Signal (64, 0.0f) }, { 64 });
            ASSERT_TRUE (convolver.isSilent());
        }
        const auto h = decayingResponse (step.reach, step.reach, (unsigned) step.reach);
        ASSERT_TRUE (convolver.prepare (h.data(), step.reach, 2, 64));

        if ((step.reach & (step.reach - 1)) == 0)
        {
            PartitionedConvolver madeForIt;
            ASSERT_TRUE (madeForIt.prepare (h.data(), step.reach, 2, 64));
            EXPECT_EQ (convolver.getNumStages(), madeForIt.getNumStages());
            EXPECT_EQ (convolver.getLargestTransformSize(), madeForIt.getLargestTransformSize());
        }

        const auto x = randomSignal ((size_t) step.reach + 3000, 12);
        const auto output = run (convolver, { x, x }, { 64, 13 });
        EXPECT_LT (relativeError (output[1], directConvolution (x, h)), 2e-6);
    }
}

TEST (PartitionedConvolver, HostileResponsesAndArgumentsAreHarmless)
{
    Signal h (3000, 0.0f);
    h[0] = std::numeric_limits<float>::quiet_NaN();
    h[5] = 0.5f;
    h[2999] = std::numeric_limits<float>::infinity(); // not finite: not part of the reach
    PartitionedConvolver convolver;
    ASSERT_TRUE (convolver.prepare (h.data(), 3000, 99, -5)); // channels and block clamped
    EXPECT_EQ (convolver.getReach(), 6);
    EXPECT_EQ (convolver.getNumChannels(), PartitionedConvolver::maxChannels);
    EXPECT_EQ (convolver.getHeadSize(), PartitionedConvolver::minBlockSize);

    const auto x = randomSignal (500, 9);
    Signal y (500);
    const float* in[] = { x.data() };
    float* out[] = { y.data() };
    convolver.process (in, 1, out, 1, 500, false);
    for (size_t i = 0; i < 500; ++i)
        ASSERT_NEAR (y[i], i >= 5 ? 0.5f * x[i - 5] : 0.0f, 1e-6f) << i;

    convolver.process (in, 1, out, 1, 0, false);
    convolver.process (in, 1, out, 1, -3, false);

    PartitionedConvolver empty;
    ASSERT_TRUE (empty.prepare (nullptr, 100, 1, 64));
    empty.process (in, 1, out, 1, 500, false);
    EXPECT_EQ (y, Signal (500, 0.0f));

    PartitionedConvolver unprepared;
    unprepared.process (in, 1, out, 1, 500, false); // does nothing, touches nothing
}
} // namespace
