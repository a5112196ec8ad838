#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "dsp/PartitionLayout.h"

namespace
{
bool isPowerOfTwo (int v)
{
    return v > 0 && (v & (v - 1)) == 0;
}

// What the convolver relies on, for every block size and response length it may meet: the
// stages are contiguous, grow by powers of two up to the largest size, each starts at
// least twice its partition into the response (else its output would be due before its
// work is), all of them have work, and together they cover the response.
TEST (PartitionLayout, EveryLayoutIsContiguousTimelyAndCoversTheResponse)
{
    for (int P = 16; P <= 8192; P *= 2)
    {
        for (int largestFactor : { 1, 2, 16, 1024 })
        {
            const int largest = (int) std::min<int64_t> ((int64_t) P * largestFactor, std::max (P, 16384));
            for (int64_t length = 1; length <= (1 << 20); length = length * 3 / 2 + 1)
            {
                SCOPED_TRACE (::testing::Message() << "P " << P << " largest " << largest << " length " << length);
                const auto layout = PartitionLayout::choose ((int) length, P, largest);
                ASSERT_GE (layout.numStages, 1);
                ASSERT_LE (layout.numStages, PartitionLayout::maxStages);
                EXPECT_EQ (layout.stages[0].partSize, P);
                EXPECT_EQ (layout.stages[0].offset, 0);

                int64_t reached = 0;
                for (int s = 0; s < layout.numStages; ++s)
                {
                    const auto& st = layout.stages[s];
                    ASSERT_TRUE (isPowerOfTwo (st.partSize));
                    ASSERT_LE (st.partSize, std::max (P, largest));
                    ASSERT_GE (st.count, 1);
                    ASSERT_EQ (st.offset, reached);
                    ASSERT_LT (st.offset, length) << "stage " << s << " has nothing to do";
                    if (s > 0)
                    {
                        ASSERT_GT (st.partSize, layout.stages[s - 1].partSize);
                        ASSERT_GE (st.offset, 2 * (int64_t) st.partSize) << "stage " << s << " starts too early";
                    }
                    reached += (int64_t) st.count * st.partSize;
                }
                EXPECT_GE (reached, length);
            }
        }
    }
}

// The chosen layout is never estimated dearer than partitions growing fourfold from the
// block size (the classic choice), and long blocks keep a response of a few of them in
// the head, where a stage of large transforms would cost more than it saves.
TEST (PartitionLayout, NoDearerThanFourfoldGrowthAndLongBlocksKeepShortResponsesInTheHead)
{
    for (int P : { 32, 64, 256, 1024 })
    {
        for (int length : { 2048, 8192, 24000, 96000 })
        {
            SCOPED_TRACE (::testing::Message() << "P " << P << " length " << length);
            const int largest = std::min (16 * P, 16384);
            int sizes[PartitionLayout::maxStages];
            int numSizes = 0;
            for (int Q = 4 * P; Q <= largest; Q *= 4)
                sizes[numSizes++] = Q;
            auto fourfold = PartitionLayout::withSizes (length, P, sizes, numSizes);
            while (fourfold.numStages == 0 && numSizes > 0)
                fourfold = PartitionLayout::withSizes (length, P, sizes, --numSizes);
            ASSERT_GT (fourfold.numStages, 0);
            EXPECT_LE (PartitionLayout::choose (length, P, largest).cost(), fourfold.cost());
        }
    }

    const auto head = PartitionLayout::choose (16384, 1024, 16384);
    ASSERT_EQ (head.numStages, 1);
    EXPECT_EQ (head.stages[0].count, 16);
}

TEST (PartitionLayout, SizesThatCannotAllBeUsedAreRefused)
{
    const int tooMany[] = { 128, 512, 2048 };
    EXPECT_EQ (PartitionLayout::withSizes (300, 64, tooMany, 3).numStages, 0); // the head reaches the end
    const int unordered[] = { 512, 256 };
    EXPECT_EQ (PartitionLayout::withSizes (100000, 64, unordered, 2).numStages, 0);
    EXPECT_EQ (PartitionLayout::withSizes (100000, 64, nullptr, -1).numStages, 0);
}
} // namespace
