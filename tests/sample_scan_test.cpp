#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "dsp/SampleScan.h"

// One odd sample in a block of quiet ones, at the edges of the runs the scan works in and
// at either end, against the three limits the audio thread asks about.
TEST (SampleScan, FindsTheOneSampleAboveTheLimitWhereverItIs)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float largest = std::numeric_limits<float>::max();
    const float tiny = std::numeric_limits<float>::denorm_min();

    struct Case
    {
        float quiet;  // every other sample
        float odd;    // the one sample
        float limit;
        bool above;
    };
    const Case cases[] = {
        { 0.0f, -0.0f, 0.0f, false },        // negative zero is silence
        { 0.0f, tiny, 0.0f, true },          // the smallest denormal sounds
        { -0.0f, -tiny, 0.0f, true },
        { 0.0f, nan, 0.0f, true },
        { 0.5f, 1.0f, 1.0f, false },         // full scale itself is allowed
        { 0.5f, -1.0f, 1.0f, false },
        { 0.5f, std::nextafter (1.0f, 2.0f), 1.0f, true },
        { -0.9f, -1.5f, 1.0f, true },
        { 0.5f, inf, 1.0f, true },
        { 0.5f, -nan, 1.0f, true },
        { 0.5f, largest, largest, false },   // finite
        { -0.5f, -largest, largest, false },
        { 0.5f, inf, largest, true },
        { 0.5f, -inf, largest, true },
        { 0.5f, nan, largest, true },
        { 0.5f, -nan, largest, true },
    };

    for (const int length : { 1, 255, 256, 257, 1000 })
        for (const int at : { 0, 255, 256, length - 1 })
        {
            if (at >= length)
                continue;
            for (const auto& c : cases)
            {
                SCOPED_TRACE (::testing::Message() << "length " << length << " at " << at << " odd " << c.odd << " limit "
                                                   << c.limit);
                std::vector<float> block ((size_t) length, c.quiet);
                block[(size_t) at] = c.odd;
                EXPECT_EQ (anyMagnitudeAbove (block.data(), length, c.limit), c.above);
            }
        }

    EXPECT_FALSE (anyMagnitudeAbove (nullptr, 0, 0.0f));
}
