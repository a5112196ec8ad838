#pragma once

#include <string>

#include "Contender.h"

// Checks a peer against our engine before it is timed: the same stereo noise stream, block
// by block, through both; the peer's output may lag ours by a latency, found by searching
// 0 to maxLatency samples over the first few thousand samples. The stream covers the
// whole response, so every partition of every contender takes part.
struct OutputCheck
{
    bool matches = false;
    int latency = 0;               // samples the peer's output lags ours
    double relativeError = 0.0;    // max |peer - ours| over the stream / max |ours|
    std::string verdict;           // one line for the log

    static constexpr int maxLatency = 4096;

    static OutputCheck run (Contender& reference, Contender& peer, int blockLength, int responseLength,
                            double tolerance);
};
