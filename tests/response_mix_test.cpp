#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#if defined(__unix__)
#include <sys/mman.h>
#include <unistd.h>
#endif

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

// The sums of magnitudes in their chains, read off at any ends (inside a group of chains,
// at its edges, twice at one place, at 0, at the end and out of order), the same
// at every level.
TEST_P (ResponseMixAtLevel, SumsMagnitudesInChainsReadAtEachEnd)
{
    struct Case
    {
        int count;
        std::vector<int64_t> ends;
    };
    const Case cases[] = {
        { 0, {} },
        { 0, { 0, 0 } },
        { 1, { 0, 1 } },
        { 15, { 3 } },
        { 16, { 16 } },
        { 17, { 1, 1, 16 } },
        { 33, { 5, 9, 31, 32 } },
        { 64, { 64 } },
        { 130, { 63, 64, 65, 127, 129 } },
        { 1000, { 0, 16, 17, 100, 255, 511 } },
        { 24007, { 1, 65, 193, 449, 961, 1985, 4033, 8129, 16321, 24006 } },
        { 40, { 7, 1000 } }, // an end beyond the samples reads the whole sum
        { 40, { -3, 20, 10, 1000 } }, // one below 0 or below an earlier one reads where that one did
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << c.count << " samples, " << c.ends.size() << " ends");
        auto h = awkwardSamples (c.count, 3);
        for (auto& v : h)
            v = std::isfinite (v) ? v : 0.0f; // a mix holds no NaN or infinity

        constexpr int chainCount = responsemix::chainsOfSums;
        float chains[chainCount] = {};
        const auto reading = [&]
        {
            // Pairs half the chains apart, then a quarter, ... down to neighbours.
            std::vector<double> d (chainCount / 2);
            for (int k = 0; k < chainCount / 2; ++k)
                d[(size_t) k] = (double) chains[k] + (double) chains[k + chainCount / 2];
            for (size_t half = d.size() / 2; half >= 1; half /= 2)
                for (size_t k = 0; k < half; ++k)
                    d[k] += d[k + half];
            return d[0];
        };
        std::vector<double> expected;
        int i = 0;
        for (const auto end : c.ends)
        {
            for (; i < std::min<int64_t> (end, c.count); ++i)
                chains[i % chainCount] += std::abs (h[(size_t) i]);
            expected.push_back (reading());
        }
        for (; i < c.count; ++i)
            chains[i % chainCount] += std::abs (h[(size_t) i]);
        const double expectedTotal = reading();

        std::vector<double> prefix (c.ends.size(), -1.0);
        const double total = responsemix::sumsOfMagnitudes (h.data(), c.count, c.ends.data(), (int) c.ends.size(),
                                                            prefix.data());
        EXPECT_EQ (total, expectedTotal);
        EXPECT_EQ (prefix, expected);
    }
}

#if defined(__unix__)
// The samples end right before a page that may not be read: neither the whole groups nor
// a group cut by a reading or by the end may touch it (a fault ends the test program).
TEST_P (ResponseMixAtLevel, SumsReadNothingPastTheLastSample)
{
    const size_t page = (size_t) sysconf (_SC_PAGESIZE);
    const size_t bytes = 2 * page;
    auto* region = (char*) mmap (nullptr, bytes + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE (region, MAP_FAILED);
    ASSERT_EQ (mprotect (region + bytes, page, PROT_NONE), 0);

    // Counts at every offset from a group of chains and from a vector, ends cut the last
    // vector or fall on the end.
    struct Case
    {
        int count;
        std::vector<int64_t> ends;
    };
    const Case cases[] = {
        { 1, {} }, { 7, { 3 } }, { 9, { 8 } }, { 63, { 57, 62 } }, { 65, { 64 } },
        { 100, { 10, 97, 99 } }, { 127, { 121, 126, 127 } }, { 200, { 199, 1000 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.count);
        auto samples = awkwardSamples (c.count, 9);
        for (auto& v : samples)
            v = std::isfinite (v) ? v : 0.0f;
        auto* h = (float*) (region + bytes) - c.count;
        std::memcpy (h, samples.data(), samples.size() * sizeof (float));

        const int numEnds = (int) c.ends.size();
        std::vector<double> atEdge (c.ends.size()), inVector (c.ends.size());
        const double total = responsemix::sumsOfMagnitudes (h, c.count, c.ends.data(), numEnds, atEdge.data());
        EXPECT_EQ (total, responsemix::sumsOfMagnitudes (samples.data(), c.count, c.ends.data(), numEnds, inVector.data()));
        EXPECT_EQ (atEdge, inVector);
    }
    munmap (region, bytes + page);
}
#endif

INSTANTIATE_TEST_SUITE_P (Simd, ResponseMixAtLevel, everySimdLevel(), simdLevelName);
