/*
 * Decides whether two convolvers give the same output by feeding both the same seeded stereo noise
 * in blocks and comparing the two streams. A silent or unprocessed peer is reported first.
 * Otherwise the lag with the smallest early difference becomes the latency, and the largest error
 * at that lag, relative to the reference's peak, decides the match.
 */
#include "OutputCheck.h"

#include <array>
#include <cmath>
#include <random>
#include <sstream>
#include <vector>

namespace
{
using Signal = std::vector<float>;

std::array<Signal, 2> runStream (Contender& contender, const std::array<Signal, 2>& input, int blockLength)
{
    const size_t total = input[0].size();
    std::array<Signal, 2> output { Signal (total), Signal (total) };
    juce::AudioBuffer<float> block (2, blockLength), result (2, blockLength);
    // Whole blocks are processed, and a shorter remainder would stay zero in the output. run()
    // makes the total a multiple of the block length, so none is left.
    for (size_t pos = 0; pos + (size_t) blockLength <= total; pos += (size_t) blockLength)
    {
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom (ch, 0, input[(size_t) ch].data() + pos, blockLength);
        contender.process (block, result);
        for (int ch = 0; ch < 2; ++ch)
            std::copy (result.getReadPointer (ch), result.getReadPointer (ch) + blockLength,
                       output[(size_t) ch].begin() + (std::ptrdiff_t) pos);
    }
    return output;
}

double peakOf (const std::array<Signal, 2>& s)
{
    double peak = 0.0;
    for (const auto& channel : s)
        for (float v : channel)
            peak = std::max (peak, (double) std::abs (v));
    return peak;
}

// max over both channels and n of |a[n + lag] - b[n]|, n from 0 while both exist.
double maxDifference (const std::array<Signal, 2>& a, const std::array<Signal, 2>& b, int lag)
{
    double worst = 0.0;
    for (size_t ch = 0; ch < 2; ++ch)
        for (size_t n = 0; n + (size_t) lag < a[ch].size() && n < b[ch].size(); ++n)
            worst = std::max (worst, (double) std::abs (a[ch][n + (size_t) lag] - b[ch][n]));
    return worst;
}
} // namespace

OutputCheck OutputCheck::run (Contender& reference, Contender& peer, int blockLength, int responseLength,
                              double tolerance)
{
    // Whole response plus the latency search window and some blocks to spare.
    const int numBlocks = (responseLength + maxLatency + 4096) / blockLength + 16;
    const size_t total = (size_t) numBlocks * (size_t) blockLength;

    std::array<Signal, 2> input { Signal (total), Signal (total) };
    std::mt19937 random (4711);
    std::uniform_real_distribution<float> uniform (-0.5f, 0.5f);
    for (auto& channel : input)
        for (auto& v : channel)
            v = uniform (random);

    const auto expected = runStream (reference, input, blockLength);
    const auto actual = runStream (peer, input, blockLength);

    OutputCheck check;
    const double peak = peakOf (expected);
    const double peerPeak = peakOf (actual);
    std::ostringstream text;

    if (peerPeak < 1e-6 * peak)
    {
        check.verdict = "output is silence";
        return check;
    }
    // The noise peaks at about 0.5, so a peer within about 0.0005 of its input throughout counts
    // as passing it through.
    if (maxDifference (actual, input, 0) <= 1e-3 * peakOf (input))
    {
        check.verdict = "output is the dry signal";
        return check;
    }

    // The lag whose first few thousand samples agree best.
    const size_t window = 4096;
    double bestSum = 1e300;
    // The second channel is skipped once the first is no better than the best sum, and on a tie
    // the smaller lag stays. The spare length keeps n + lag inside the stream.
    for (int lag = 0; lag <= maxLatency; ++lag)
    {
        double sum = 0.0;
        for (size_t ch = 0; ch < 2 && sum < bestSum; ++ch)
            for (size_t n = 0; n < window; ++n)
                sum += std::abs ((double) actual[ch][n + (size_t) lag] - (double) expected[ch][n]);
        if (sum < bestSum)
        {
            bestSum = sum;
            check.latency = lag;
        }
    }

    // A worst difference of 0.001 against a reference peak of 2.0 gives 0.0005.
    check.relativeError = maxDifference (actual, expected, check.latency) / peak;
    check.matches = check.relativeError <= tolerance;
    text << (check.matches ? "matches ours" : "DOES NOT MATCH ours") << ": latency " << check.latency
         << " samples, max error " << check.relativeError << " of the output's peak (tolerance " << tolerance
         << ", " << total << " samples compared)";
    check.verdict = text.str();
    return check;
}
