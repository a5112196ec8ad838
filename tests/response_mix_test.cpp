#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "dsp/BinMath.h"
#include "dsp/ResponseMix.h"
#include "support/AtSimdLevel.h"

namespace
{
const float infinity = std::numeric_limits<float>::infinity();
const float notANumber = std::numeric_limits<float>::quiet_NaN();

// Noise with the odd NaN, infinity, denormal and negative zero.
std::vector<float> awkwardSamples (int count, unsigned seed)
{
    std::mt19937 rng (seed);
    std::normal_distribution<float> noise;
    std::vector<float> x ((size_t) count);
    for (auto& v : x)
    {
        v = noise (rng);
        switch (rng() % 61)
        {
            case 0: v = notANumber; break;
            case 1: v = -infinity; break;
            case 2: v = std::numeric_limits<float>::denorm_min() * (float) (rng() % 100); break;
            case 3: v = -0.0f; break;
            case 4: v = 3.0e38f; break;
            default: break;
        }
    }
    return x;
}

bool sameBits (const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && (a.empty() || std::memcmp (a.data(), b.data(), a.size() * sizeof (float)) == 0);
}

class ResponseMixAtLevel : public AtSimdLevel
{
};
} // namespace

// Every level gives the samples of the mix as written, one float operation after the
// other, also at the ends of the vectors and where one response is shorter.
TEST_P (ResponseMixAtLevel, MixesAsTheSingleSampleFormulaRounds)
{
    struct Case
    {
        int countA, countB, length;
        float g0, g1;
    };
    const Case cases[] = {
        { 0, 0, 0, 0.5f, 0.5f },       { 0, 0, 5, 0.5f, 0.5f },         { 1, 0, 1, 0.3f, 0.7f },
        { 7, 19, 25, 0.3f, 0.7f },     { 19, 7, 19, 0.25f, 0.75f },     { 16, 33, 40, 1.5f, -0.0f },
        { 1003, 517, 1100, 0.1f, 0.9f }, { 24000, 2000, 24100, 0.6f, 0.4f }, { 300, 300, 300, notANumber, 0.5f },
        { 300, 301, 302, 0.5f, infinity },  { 300, 300, 300, 1.0e38f, 1.0e38f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << c.countA << " " << c.countB << " " << c.length << " " << c.g0 << " " << c.g1);
        const auto a = awkwardSamples (c.countA, 1), b = awkwardSamples (c.countB, 2);
        std::vector<float> mixed ((size_t) c.length, 123.0f), expected ((size_t) c.length, 0.0f);
        responsemix::mix (mixed.data(), c.length, a.data(), c.countA, c.g0, b.data(), c.countB, c.g1);

        for (int i = 0; i < c.length; ++i)
        {
            float v = 0.0f;
            if (i < c.countA && i < c.countB)
                v = (0.0f + c.g0 * a[(size_t) i]) + c.g1 * b[(size_t) i];
            else if (i < c.countA)
                v = 0.0f + c.g0 * a[(size_t) i];
            else if (i < c.countB)
                v = 0.0f + c.g1 * b[(size_t) i];
            expected[(size_t) i] = std::isfinite (v) ? v : 0.0f;
        }
        EXPECT_TRUE (sameBits (mixed, expected));
    }
}

// The sum of magnitudes in its sixteen chains, the same at every level.
TEST_P (ResponseMixAtLevel, SumsMagnitudesInSixteenChains)
{
    for (const int count : { 0, 1, 15, 16, 17, 33, 1000, 24007 })
    {
        SCOPED_TRACE (count);
        auto h = awkwardSamples (count, 3);
        for (auto& v : h)
            v = std::isfinite (v) ? v : 0.0f; // a mix holds no NaN or infinity

        float chains[16] = {};
        for (int i = 0; i < count; ++i)
            chains[i % 16] += std::abs (h[(size_t) i]);
        double pairs[8];
        for (int k = 0; k < 8; ++k)
            pairs[k] = (double) chains[k] + (double) chains[k + 8];
        const double expected = ((pairs[0] + pairs[4]) + (pairs[2] + pairs[6])) + ((pairs[1] + pairs[5]) + (pairs[3] + pairs[7]));

        EXPECT_EQ (responsemix::sumOfMagnitudes (h.data(), count), expected);
    }
}

INSTANTIATE_TEST_SUITE_P (Simd, ResponseMixAtLevel, everySimdLevel(), simdLevelName);
