#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

// The reference a convolver's output is held against: the linear convolution computed
// directly in double precision, and how far an output lies from it.
namespace reference
{
// y[n] = sum over k of h[k] x[n - k], over the length of x. Zero taps are skipped, which
// makes long responses with silent tails cheap; the sum keeps its order in k.
inline std::vector<double> directConvolution (const std::vector<float>& x, const std::vector<float>& h)
{
    std::vector<double> y (x.size(), 0.0);
    for (size_t k = 0; k < h.size(); ++k)
    {
        if (h[k] == 0.0f)
            continue;
        for (size_t n = k; n < x.size(); ++n)
            y[n] += (double) h[k] * (double) x[n - k];
    }
    return y;
}

// Largest difference between the two; outputs of another length fail any tolerance.
inline double maxError (const std::vector<float>& actual, const std::vector<double>& expected)
{
    double worst = actual.size() == expected.size() ? 0.0 : 1e30;
    for (size_t i = 0; i < std::min (actual.size(), expected.size()); ++i)
        worst = std::max (worst, std::abs ((double) actual[i] - expected[i]));
    return worst;
}

// maxError as a share of the reference's peak.
inline double relativeError (const std::vector<float>& actual, const std::vector<double>& expected)
{
    double peak = 1e-30;
    for (double v : expected)
        peak = std::max (peak, std::abs (v));
    return maxError (actual, expected) / peak;
}
} // namespace reference
