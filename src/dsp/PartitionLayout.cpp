#include "dsp/PartitionLayout.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "dsp/CeilDiv.h"

namespace
{
constexpr int channels = 2; // what the engine plays; the choice hardly depends on it

// Weights in nanoseconds, measured on this transform and these products (AVX2, Zen 5).
// A forward and a backward transform of n floats: n log2 n work and a fixed part, dearer
// once a buffer of n floats no longer fits the L1 cache beside the other.
double transformPairCost (int n) noexcept
{
    const double work = 0.07 * (double) n * std::log2 ((double) std::max (2, n)) + 20.0;
    const double cache = n >= 32768 ? 1.6 : n >= 16384 ? 1.35 : n >= 8192 ? 1.15 : 1.0;
    return work * cache;
}

// One partition's spectrum (n floats) multiplied with its input and added up, with the
// fixed part of handing it to the products.
double productCost (int n) noexcept
{
    return 0.055 * (double) n * (n >= 16384 ? 1.3 : 1.0) + 2.0;
}

constexpr double segmentBookkeeping = 150.0; // a stage's job: starting it, handing out its tasks
constexpr double callBookkeeping = 15.0;     // a stage's share of every call
} // namespace

PartitionLayout PartitionLayout::withSizes (int length, int headSize, const int* sizes, int numSizes) noexcept
{
    PartitionLayout layout;
    const int64_t L = std::max (1, length);
    const int P = std::max (1, headSize);
    if (numSizes < 0 || numSizes + 1 > maxStages)
        return layout;

    // The head reaches to where the first stage may start, or holds everything.
    const int needed = ceilDiv (L, P);
    const int headCount = numSizes == 0 ? needed : std::min (needed, std::max (1, ceilDiv (2 * (int64_t) sizes[0], P)));
    layout.stages[0] = { P, 0, headCount };
    int64_t offset = (int64_t) headCount * P;

    for (int i = 0; i < numSizes; ++i)
    {
        const int Q = sizes[i];
        if (offset >= L || Q <= (i == 0 ? P : sizes[i - 1]))
            return {}; // a stage left without work, or sizes out of order
        const int rest = ceilDiv (L - offset, Q);
        const int count = i + 1 == numSizes ? rest
                                            : std::min (rest, std::max (1, ceilDiv (2 * (int64_t) sizes[i + 1] - offset, Q)));
        layout.stages[i + 1] = { Q, (int) offset, count };
        offset += (int64_t) count * Q;
    }
    if (offset < L)
        return {};
    layout.numStages = numSizes + 1;
    return layout;
}

PartitionLayout PartitionLayout::choose (int length, int headSize, int largest) noexcept
{
    const int P = std::max (1, headSize);
    int candidates[maxStages];
    int numCandidates = 0;
    for (int64_t Q = 2 * (int64_t) P; Q <= largest && numCandidates < maxStages - 1; Q *= 2)
        candidates[numCandidates++] = (int) Q;

    // Every subset of the candidate sizes, the empty one (the head alone) included.
    PartitionLayout best = withSizes (length, P, nullptr, 0);
    double bestCost = best.cost();
    for (uint32_t mask = 1; mask < (1u << numCandidates); ++mask)
    {
        int sizes[maxStages];
        int numSizes = 0;
        for (int k = 0; k < numCandidates; ++k)
            if ((mask >> k) & 1u)
                sizes[numSizes++] = candidates[k];
        const PartitionLayout layout = withSizes (length, P, sizes, numSizes);
        if (layout.numStages == 0)
            continue;
        const double c = layout.cost();
        if (c < bestCost)
        {
            bestCost = c;
            best = layout;
        }
    }
    return best;
}

double PartitionLayout::cost() const noexcept
{
    if (numStages <= 0)
        return std::numeric_limits<double>::infinity();
    const int P = stages[0].partSize;
    double perSample = 0.0;
    for (int s = 0; s < numStages; ++s)
    {
        const auto& st = stages[s];
        const int n = 2 * st.partSize;
        double perSegment = channels * (transformPairCost (n) + st.count * productCost (n));
        if (s > 0)
            perSegment += segmentBookkeeping + callBookkeeping * (double) (st.partSize / P);
        perSample += perSegment / (double) st.partSize;
    }
    return perSample;
}
