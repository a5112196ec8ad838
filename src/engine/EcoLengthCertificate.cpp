#include "engine/EcoLengthCertificate.h"

#include "dsp/ResponseMix.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace
{
constexpr double unitRoundoff = 0x1p-24;

// A balance within its range gives gains of at most 1. With them and responses below
// maxResponseSum no product or sum of the mix can overflow (whose infinities the mix would
// turn into zeros), and a product that flushes to zero loses less than FLT_MIN.
constexpr float maxGain = 1.0f;
constexpr double maxResponseSum = 1.0e30;

// The margins of findIRsumLength, for sums of n terms: fast sums and the rule's chain
// each lie within relative (n) E + absolute (n) of the exact sum E of the same terms
// (absolute covers denormals flushed to zero).
double relative (int n) noexcept { return 2.0 * (double) n * unitRoundoff; }
double absolute (int n) noexcept { return 2.0 * (double) n * (double) FLT_MIN; }

// How far a fast sum read off the chains (at a limit or at the end) can lie from the exact
// sum of its terms: within rel times the whole exact sum plus abs. That sum is at most
// (total + abs) / (1 - rel); the factor 1.5 covers that and the readings in double while
// rel <= 1/3 (at most 2^20 samples give rel <= 1/8).
double fastError (double total, double rel, double abs) noexcept
{
    return 1.5 * rel * (total * (1.0 + rel) + abs) + abs;
}
} // namespace

void EcoLengthCertificate::forget() noexcept
{
    valid = false;
    measured = false;
}

bool EcoLengthCertificate::sameResponses (const float* a, int numA, const float* b, int numB, int numSamples,
                                          int block) const noexcept
{
    return a == responseA && b == responseB && numA == countA && numB == countB && numSamples == length
           && block == search.block;
}

void EcoLengthCertificate::note (const Search& found, const float* a, int numA, const float* b, int numB, int numSamples,
                                 float g0, float g1) noexcept
{
    // The responses' sums are taken at the limits, which the block length and g give.
    if (! sameResponses (a, numA, b, numB, numSamples, found.block) || found.g != search.g)
        measured = false;

    // Only what the search used (this runs in every automated block that searches).
    search.block = found.block;
    search.g = std::clamp (found.g, 0, maxLimits - 1);
    search.firstSummed = std::clamp (found.firstSummed, 1, std::max (1, search.g));
    search.stop = found.stop;
    search.total = found.total;
    search.usable = found.usable;
    search.found = found.found;
    std::copy (found.limits, found.limits + search.g, search.limits);
    std::copy (found.partial + search.firstSummed, found.partial + search.g, search.partial + search.firstSummed);
    responseA = a;
    responseB = b;
    countA = std::max (0, numA);
    countB = std::max (0, numB);
    length = numSamples;
    gain0 = g0;
    gain1 = g1;
    valid = found.usable && found.g >= 2 && found.g < maxLimits && std::abs (g0) <= maxGain
            && std::abs (g1) <= maxGain && countA <= length && countB <= length;
}

bool EcoLengthCertificate::measureResponses() noexcept
{
    measured = true;
    measuredUsable = false;
    const int first = search.firstSummed, numEnds = std::max (0, search.g - search.firstSummed);
    const double rel = relative (length), abs = absolute (length);
    const float* responses[2] = { responseA, responseB };
    const int counts[2] = { countA, countB };
    double* prefixes[2] = { prefixA, prefixB };
    double* rests[2] = { restA, restB };
    for (int k = 0; k < 2; ++k)
    {
        double fast[maxLimits];
        std::fill (fast + first, fast + first + numEnds, 0.0);
        const double total =
            counts[k] > 0 && responses[k] != nullptr
                ? responsemix::sumsOfMagnitudes (responses[k], counts[k], search.limits + first, numEnds, fast + first)
                : 0.0;
        if (! (total < maxResponseSum)) // also NaN
            return false;
        // Upper bounds of the exact sums before and from each limit.
        const double error = fastError (total, rel, abs);
        for (int r = first; r < search.g; ++r)
        {
            prefixes[k][r] = fast[r] + error;
            rests[k][r] = total - fast[r] + 2.0 * error;
        }
    }
    measuredUsable = true;
    return true;
}

bool EcoLengthCertificate::confirms (const float* a, int numA, const float* b, int numB, int numSamples, int block,
                                     float g0, float g1) noexcept
{
    if (! valid || ! sameResponses (a, numA, b, numB, numSamples, block))
        return false;
    if (! (std::abs (g0) <= maxGain && std::abs (g1) <= maxGain)) // also NaN
        return false;
    if (! measured)
        measureResponses();
    if (! measuredUsable)
        return false;

    // Each mixed sample is fl (fl (g0 a) + fl (g1 b)): within (2 + u) u (|g0 a| + |g1 b|)
    // of g0 a + g1 b, and 3 FLT_MIN more where inputs, products or sums flush to zero
    // (gains of at most 1), whether or not the search noted ran with the same setting. So an exact
    // sum of the mix's magnitudes over some samples moves from the noted gains to the new
    // ones by at most d0 A + d1 B + 6 n FLT_MIN, A and B the sums of |a| and |b| there.
    const double mixRounding = (2.0 + 0x1p-20) * unitRoundoff;
    const double d0 = std::abs ((double) g0 - (double) gain0) + mixRounding * (std::abs ((double) g0) + std::abs ((double) gain0));
    const double d1 = std::abs ((double) g1 - (double) gain1) + mixRounding * (std::abs ((double) g1) + std::abs ((double) gain1));
    const double rel = relative (length), abs = absolute (length);
    const double error = fastError (search.total, rel, abs);
    const double u = unitRoundoff;

    // Every comparison above the one that held must still fail, that one must still hold.
    for (int r = search.g - 1; r >= std::max (1, search.stop); --r)
    {
        if (search.limits[r] < 0)
            return r == search.stop; // holds at any gains
        const int64_t before = std::min<int64_t> (search.limits[r], length);

        // The exact sums at the new gains before the limit (P) and from it on (R), bounded
        // from the noted fast sums, their error and the drift of each part.
        const double fastP = search.partial[r], fastR = search.total - search.partial[r];
        const double driftP = d0 * prefixA[r] + d1 * prefixB[r] + 6.0 * (double) before * (double) FLT_MIN;
        const double driftR = d0 * restA[r] + d1 * restB[r] + 6.0 * (double) (length - before) * (double) FLT_MIN;
        const double pLow = std::max (0.0, fastP - error - driftP), pHigh = fastP + error + driftP;
        const double rLow = std::max (0.0, fastR - 2.0 * error - driftR), rHigh = fastR + 2.0 * error + driftR;
        if (! ((pHigh + rHigh) * (1.0 + rel) + abs < 0.5 * (double) FLT_MAX))
            return false; // a chain that could overflow decides alone

        // The rule compares fl (0.75 S) with P, S = P + R, each a single-precision chain
        // within rel E + abs of its exact sum E. P enters with a weight near -0.25 and R
        // with one near 0.75, so the comparison is judged on the part, not on two sums
        // that move together.
        bool settled;
        if (r > search.stop)
        {
            // fails for sure: 0.75 (1 + u) S_high < P_low
            const double c3 = (1.0 + u) * (1.0 + rel), c4 = 1.0 - rel;
            settled = 0.75 * c3 * rHigh - (c4 - 0.75 * c3) * pLow + 0.75 * (1.0 + u) * abs + abs < 0.0;
        }
        else
        {
            // holds for sure: 0.75 (1 - u) S_low > P_high
            const double c1 = (1.0 - u) * (1.0 - rel), c2 = 1.0 + rel;
            settled = 0.75 * c1 * rLow - (c2 - 0.75 * c1) * pHigh - 0.75 * (1.0 - u) * abs - abs > 0.0;
        }
        if (! settled)
            return false;
    }
    return true;
}
