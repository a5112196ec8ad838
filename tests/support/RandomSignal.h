#pragma once

#include <cstddef>
#include <random>
#include <vector>

// Reproducible random test material for the convolution tests.

// length samples drawn evenly from -scale..scale.
inline std::vector<float> randomSignal (size_t length, unsigned seed, float scale = 1.0f)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-scale, scale);
    std::vector<float> s (length);
    for (auto& v : s)
        v = dist (rng);
    return s;
}

// count block lengths from 1 to maxLength, the uneven sequences a host may send.
inline std::vector<int> randomBlockLengths (unsigned seed, int maxLength, size_t count)
{
    std::mt19937 rng (seed);
    std::uniform_int_distribution<int> dist (1, maxLength);
    std::vector<int> blocks (count);
    for (auto& b : blocks)
        b = dist (rng);
    return blocks;
}
