#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "dsp/IsaNamespace.h"
#include "dsp/ResponseMix.h"

// The one pass of responsemix::sumsOfMagnitudes at one vector width, for the plain and
// SSE2 paths (ResponseMix.cpp) and the AVX2 one (ResponseMixAvx2.cpp). Chain k is lane k % width of
// accumulator k / width in the group of chainsOfSums samples at a multiple of
// chainsOfSums; several accumulators keep the additions from waiting on each other. A
// group cut by an end is added in two parts, each whole vector loaded and its lanes outside
// the part masked to 0 (which leaves a chain as it is). Nothing past count is read: the
// last samples are copied out instead (AMD leaves it to the processor whether a masked
// load may fault on the memory of its masked lanes).
//
// Lanes provides: width, a vector type V, zero(), load (const float*) (unaligned),
// add (V, V), magnitudes (V), magnitudesWithin (V x, int first, int end) (|x| in lanes
// first..end-1, 0 elsewhere) and reading (const V (&)[chainsOfSums / width]) (the readings of
// ResponseMix.cpp, pair for pair the same additions in double).
inline namespace KORVANES_ISA_NAMESPACE
{
template <typename Lanes>
double sumsOfMagnitudesIn (const float* h, int64_t count, const int64_t* ends, int numEnds, double* prefix) noexcept
{
    using V = typename Lanes::V;
    constexpr int width = Lanes::width;
    constexpr int vectors = responsemix::chainsOfSums / width;
    constexpr int64_t group = responsemix::chainsOfSums;
    V acc[vectors];
    for (auto& v : acc)
        v = Lanes::zero();

    // Lanes first..end-1 of the group at g.
    const auto addPart = [&] (int64_t g, int first, int end)
    {
        for (int v = first / width; v < vectors && width * v < end; ++v)
        {
            const int64_t at = g + width * v;
            V x;
            if (at + width <= count)
            {
                x = Lanes::load (h + at);
            }
            else
            {
                float last[width] = {};
                std::memcpy (last, h + at, (size_t) (count - at) * sizeof (float));
                x = Lanes::load (last);
            }
            acc[v] = Lanes::add (acc[v], Lanes::magnitudesWithin (x, first - width * v, end - width * v));
        }
    };

    numEnds = std::max (0, numEnds);
    int64_t i = 0;
    for (int j = 0; j <= numEnds; ++j)
    {
        const int64_t end = j < numEnds ? std::min (ends[j], count) : count;
        if (end > i)
        {
            const int64_t g = i - i % group;
            if (g != i) // finish the group an end cut
            {
                const int64_t stop = std::min (end, g + group);
                addPart (g, (int) (i - g), (int) (stop - g));
                i = stop;
            }
            for (; i + group <= end; i += group)
                for (int v = 0; v < vectors; ++v)
                    acc[v] = Lanes::add (acc[v], Lanes::magnitudes (Lanes::load (h + i + width * v)));
            if (i < end)
            {
                addPart (i, 0, (int) (end - i));
                i = end;
            }
        }
        if (j < numEnds)
            prefix[j] = Lanes::reading (acc);
    }
    return Lanes::reading (acc);
}
} // namespace KORVANES_ISA_NAMESPACE
