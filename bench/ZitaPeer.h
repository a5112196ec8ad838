#pragma once

#include <memory>

#include "Contender.h"

class Convproc;

// zita-convolver (Debian libzita-convolver-dev) the way jconvolver and the zita-based
// plug-ins run it: quantum = the block length, the smallest partition zita allows for it
// (max(64, B)), partitions growing up to Convproc::MAXPART (8192), FFTW_MEASURE plans and
// zita's vector mode, the two channels sharing one response (impdata_link).
//
// Threads: zita processes its first partition size on the calling thread (when it equals
// the block length) and every larger partition size on a thread of its own, started by
// start_process (here SCHED_OTHER). It has no mode that runs the larger levels on the
// calling thread in step with the blocks: a level whose thread is not running is computed
// whole in the block where its partition completes, which is neither zita's design nor a
// fair worst block. So zita runs as designed and the benchmark measures the CPU time of
// the whole process (Google Benchmark's MeasureProcessCPUTime), which counts zita's own
// threads as well as the calling one; process(true) ("sync") makes the calling thread
// wait, blocked rather than spinning, for a level that has not finished its cycle, so
// every output is complete and comparable and no work is skipped. The calling thread's
// own share is reported beside it.
//
// Latency: none when B >= 64 (first partition = B). At B = 32 the smallest partition
// (64) is twice the block, the first level runs on a thread too and the output comes
// 2 * 64 - 32 = 96 samples late; the benchmark measures it and reports it.
class ZitaPeer : public Contender
{
public:
    ZitaPeer (const juce::AudioBuffer<float>& response, int blockLength);
    ~ZitaPeer() override;

    void process (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output) override;
    std::string problem() const override { return failure; }
    // The latency that follows from the configuration (see above).
    int reportedLatency() const override { return latency; }

    int smallestPartition() const { return minPartition; }

private:
    std::unique_ptr<Convproc> convolver;
    int blockLength = 0;
    int minPartition = 0;
    int latency = 0;
    std::string failure;
};
