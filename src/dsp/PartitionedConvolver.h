#pragma once

#include <cstdint>
#include <vector>

#include "dsp/AlignedBuffer.h"
#include "dsp/FFTPlan.h"

// Zero-latency linear convolution of one to eight channels with one response, on a
// non-uniformly partitioned frequency-domain engine:
//
// - a head of up to eight partitions of the block size P, convolved within every call
//   (each call's samples are in its own output: no latency);
// - then stages whose partitions are four times those of the stage before (4P, 16P, ...)
//   up to a largest size, the last stage taking as many partitions as the response
//   needs. A stage with partitions of Q samples starts at least 2Q into the response, so
//   its work for one input segment may be spread over the Q samples that follow it: the
//   transforms and products of every stage are done a few at a time in the calls that
//   follow, never all at once, which keeps the worst block close to the typical one.
//
// Only the response's reach (its last non-zero sample plus one) is convolved: trailing
// zeros cost nothing. Every call may have any length from 1 sample up; the result does
// not depend on how the stream is cut into calls.
//
// Threads: prepare, release and clearTail must not run at the same time as process.
// prepare allocates (reusing what it holds when the sizes fit) and transforms the
// response; process never allocates, locks or calls the system.
class PartitionedConvolver
{
public:
    static constexpr int maxChannels = 8;
    static constexpr int minBlockSize = 16;
    static constexpr int maxBlockSize = 8192;

    PartitionedConvolver() = default;

    // Sets the response (length samples; non-finite samples count as zero) and the number
    // of channels, and forgets all earlier input. blockSize is the block length the host
    // announced; the head partition is the power of two at or above it, within
    // minBlockSize..maxBlockSize. False (and nothing prepared) when memory is exhausted.
    bool prepare (const float* response, int length, int numChannels, int blockSize) noexcept;
    void release() noexcept;

    // Allocates and sets up what a response of up to length samples at this block size
    // needs, so that a later prepare within those limits neither allocates nor computes
    // twiddles (and touches only memory already mapped). Leaves the convolver unprepared.
    bool reserve (int length, int numChannels, int blockSize) noexcept;

    // Convolves numSamples samples of every channel. Channel c reads inputs[c] when
    // c < numInputs and the pointer is set, else silence; it writes (or, with
    // addToOutputs, adds to) outputs[c] when c < numOutputs and that pointer is set, else
    // its output is dropped. Channels beyond the prepared count are ignored. Does nothing
    // before a successful prepare.
    void process (const float* const* inputs, int numInputs, float* const* outputs, int numOutputs, int numSamples,
                  bool addToOutputs) noexcept;

    // Forgets all input: the tail of earlier calls stops at once.
    void clearTail() noexcept;

    bool isPrepared() const noexcept { return prepared; }
    int getNumChannels() const noexcept { return numChannels; }
    int getReach() const noexcept { return reach; }
    int getHeadSize() const noexcept { return headSize; }
    int getNumStages() const noexcept { return numStages; }
    // True once nothing that was ever fed in can still be heard: from here on the output
    // stays silent for as long as the input does.
    bool isSilent() const noexcept;

private:
    struct Stage
    {
        int partSize = 0;  // Q: samples per partition and per input segment
        int fftSize = 0;   // 2Q
        int offset = 0;    // where in the response the stage's first partition starts
        int count = 0;     // partitions
        FFTPlan plan;
        AlignedBuffer spectra; // count response spectra, split layout, scaled by 1/fftSize
        AlignedBuffer windows; // per channel: previous segment, then the current one
        AlignedBuffer fills;   // per channel: the segment being collected (not the head)
        AlignedBuffer history; // per channel: count input spectra, a ring, split layout
        AlignedBuffer accumulators; // per channel: the sum of products being built
        int newest = 0;             // history slot of the newest input spectrum

        // The spread work of the segment that completed last (not the head).
        bool jobActive = false;
        int64_t jobStart = 0;
        int task = 0;
        int numTasks = 0;
        int64_t silenceAtStart = 0; // silentRun when the job started
        float done = 0.0f;
        float total = 0.0f;
        float transformWeight = 0.0f;

        float* window (int c) noexcept { return windows.data() + (size_t) c * (size_t) fftSize; }
        float* fill (int c) noexcept { return fills.data() + (size_t) c * (size_t) partSize; }
        float* accumulator (int c) noexcept { return accumulators.data() + (size_t) c * (size_t) fftSize; }
        float* slot (int c, int s) noexcept
        {
            return history.data() + ((size_t) c * (size_t) count + (size_t) s) * (size_t) fftSize;
        }
        const float* responseSpectrum (int k) const noexcept { return spectra.data() + (size_t) k * (size_t) fftSize; }
    };

    bool layOut (int responseReach, int blockSize) noexcept;
    bool allocate() noexcept;
    void restart() noexcept; // positions and jobs back to the start; the buffers are left as they are
    void processHead (const float* const* in, float* const* out, int chunk, bool add) noexcept;
    void startJob (Stage& stage) noexcept;
    void advanceJob (Stage& stage, bool finish) noexcept;
    void runTask (Stage& stage, int task) noexcept;
    float taskWeight (const Stage& stage, int task) const noexcept;
    void accumulateHistory (Stage& stage, int c, int first, int end, int newestSlot) noexcept;

    std::vector<Stage> stages; // stages[0] is the head; only the first numStages are in use
    int numStages = 0;
    AlignedBuffer ring;        // per channel: stage output waiting to be played
    AlignedBuffer scratch;     // one transform's worth
    AlignedBuffer mix;         // the head's sum of products for the current call
    AlignedBuffer dropped;     // head-sized: where the output of a channel nobody reads goes
    int ringSize = 0;
    int numChannels = 0;
    int headSize = 0;
    int headPos = 0;
    int reach = 0;
    int64_t drainLength = 0;
    int64_t time = 0;
    // How many samples up to now were silent on every channel (an all-zero or missing
    // input): transforms of silence and products with silent history are skipped.
    int64_t silentRun = 0;
    static constexpr int64_t foreverSilent = (int64_t) 1 << 62;
    bool prepared = false;
};
