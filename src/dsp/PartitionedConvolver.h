#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "dsp/AlignedBuffer.h"
#include "dsp/FFTPlan.h"
#include "dsp/PartitionLayout.h"

// Zero-latency linear convolution of one to eight channels with a blend of two responses,
//
//     y_c = hA * (gA(t) x_c) + hB * (gB(t) x_c),
//
// where the gains gA and gB may change at the start of any call and each sample meets the
// gains of its own call: a gain change never cuts or re-weights what earlier input left
// sounding. The engine is non-uniformly partitioned in the frequency domain:
//
// - a head of partitions of the block size P, convolved within every call (each call's
//   samples are in its own output: no latency);
// - then stages of larger partitions, each a power-of-two multiple of the one before, up
//   to a largest size, the last stage taking as many partitions as the response needs;
//   which sizes is chosen by estimated cost (PartitionLayout.h) for the responses being
//   prepared, not only for the longest ones reserved for: a response is laid out as for
//   the power of two at or above its length (or the capacity), so a short response (an
//   eco-shortened one, a power of two) costs what it would in a convolver made for it.
//   A stage with partitions of Q samples starts at least 2Q into the response, so its
//   work for one input segment may be spread over the Q samples that follow it: the
//   transforms and products of every stage are done a few at a time in the calls that
//   follow, never all at once, which keeps the worst block close to the typical one.
//
// Both responses share one history of input spectra. While the gains stay put, each
// segment's spectrum is multiplied with the pre-blended response gA hA + gB hB, so the
// cost is that of one response; a segment during which the gains changed keeps the
// spectra of both gain-weighted inputs and is multiplied with each response alone.
//
// Only the responses' reach (the last non-zero sample plus one) is convolved: trailing
// zeros cost nothing. Nor does silent input, channel by channel: zeros, or denormals
// (which the audio thread flushes to zero), skip their transforms and products. prepare
// transforms only the head's partitions; every later partition is transformed in the
// call that first needs it, as one task of its stage's spread work, so preparing costs a
// copy of the responses and a few small transforms whatever their length. Every call may
// have any length from 1 sample up; the result does not depend on how the stream is cut
// into calls.
//
// Threads: reserve, prepare, release and clearTail must not run at the same time as
// process. reserve allocates; prepare allocates only when the responses, channels or
// block size do not fit what was reserved (see fits). process, setGains and the rest
// never allocate, lock or call the system.
class PartitionedConvolver
{
public:
    static constexpr int maxChannels = 8;
    static constexpr int minBlockSize = 16;
    static constexpr int maxBlockSize = 8192;
    // Gains are kept within this magnitude (a non-finite gain counts as 0), so that no
    // product of a gain with a response or an input can overflow to infinity.
    static constexpr float maxGain = 1.0e6f;

    PartitionedConvolver() = default;

    // Sets up memory and transforms for responses reaching up to length samples at this
    // block size, so that later prepares within those limits allocate nothing. The memory
    // holds the layout of every shorter power of two too (the partitions take up to 2.6
    // times the memory of one layout's, 1.0 to 1.7 times for cabinet-length responses).
    // Leaves the convolver unprepared. False (and nothing held) when memory is exhausted.
    bool reserve (int length, int numChannels, int blockSize) noexcept;
    // Whether a prepare with responses reaching length samples fits what is reserved.
    bool fits (int length, int numChannels, int blockSize) const noexcept;
    int getCapacity() const noexcept { return capacity; }

    // Sets the two responses (either may be null or empty; non-finite samples count as
    // zero), their gains from the first sample on and the number of channels, and forgets
    // all earlier input. blockSize is the block length the host announced; the head
    // partition is the power of two at or above it, within minBlockSize..maxBlockSize.
    // False (and nothing prepared) when memory is exhausted.
    bool prepare (const float* responseA, int lengthA, const float* responseB, int lengthB, float gainA, float gainB,
                  int numChannels, int blockSize) noexcept;
    // One response at gain 1.
    bool prepare (const float* response, int length, int numChannels, int blockSize) noexcept
    {
        return prepare (response, length, nullptr, 0, 1.0f, 0.0f, numChannels, blockSize);
    }
    void release() noexcept;

    // The gains for the samples of the following calls.
    void setGains (float gainA, float gainB) noexcept;
    float getGainA() const noexcept { return gainA; }
    float getGainB() const noexcept { return gainB; }

    // Convolves numSamples samples of every channel. Channel c reads inputs[c] when
    // c < numInputs and the pointer is set, else silence; it writes (or, with
    // addToOutputs, adds to) outputs[c] when c < numOutputs and that pointer is set, else
    // its output is dropped. An output may be the same memory as its input. Channels
    // beyond the prepared count are ignored. Does nothing before a successful prepare.
    void process (const float* const* inputs, int numInputs, float* const* outputs, int numOutputs, int numSamples,
                  bool addToOutputs) noexcept;

    // Forgets all input: the tail of earlier calls stops at once.
    void clearTail() noexcept;

    bool isPrepared() const noexcept { return prepared; }
    int getNumChannels() const noexcept { return numChannels; }
    // The longer of the two responses' reaches.
    int getReach() const noexcept { return reach; }
    int getHeadSize() const noexcept { return headSize; }
    int getNumStages() const noexcept { return numStages; }
    // The largest transform size in use (0 before a prepare).
    int getLargestTransformSize() const noexcept;
    // True once nothing that was ever fed in can still be heard: from here on the output
    // stays silent for as long as the input does.
    bool isSilent() const noexcept;

private:
    // The gains over one input segment of a stage.
    struct Segment
    {
        float gainA = 0.0f, gainB = 0.0f; // at its first sample
        bool uniform = true;              // the gains never changed within it
        bool anyA = false, anyB = false;  // some of its samples had a non-zero gain

        void begin (float a, float b) noexcept;
        void note (float a, float b) noexcept;
        // Whether this segment and the one before it had one and the same gains throughout.
        bool continues (const Segment& before) const noexcept;
    };

    // How a history slot is multiplied: combined, its spectrum X with the blended
    // response; split, its two gain-weighted spectra each with its own response.
    struct SlotInfo
    {
        bool split = false;
        bool hasA = false, hasB = false;
    };

    struct Stage
    {
        int partSize = 0;  // Q: samples per partition and per input segment
        int fftSize = 0;   // 2Q
        int offset = 0;    // where in the response the stage's first partition starts
        int reserved = 0;  // partitions there is memory for
        int partitions = 0; // partitions the layout in use gives it
        int count = 0;     // partitions in use for the current responses
        int countA = 0, countB = 0; // partitions holding something of each response
        FFTPlan plan;
        AlignedBuffer spectra;      // A, B and blend: 3 x reserved spectra, split layout, scaled by 1/fftSize
        AlignedBuffer history;      // per channel and slot: X (or the A-weighted spectrum), then the B-weighted one
        std::vector<SlotInfo> slots;
        int splitSlots = 0; // slots (of count) that are split
        // Per channel and form (plain, A- and B-weighted): windows of the previous and the
        // current segment. The head has one, the input going into its second half. A stage
        // has two, by the parity of the segment: its input goes straight into the second
        // half of its segment's window, and a completed window is transformed (spread over
        // the next segment) while the next segment fills the other one.
        AlignedBuffer windows;
        AlignedBuffer accumulators; // per channel: the sum of products being built
        int newest = 0;             // history slot of the newest input spectrum
        int64_t segments = 0;       // segments completed since prepare
        int transformed = 0;        // partitions whose spectra are ready

        Segment current, previous;
        // Whether the gain-weighted forms of the input are kept (from a gain change until
        // the gains have been steady over a whole window): while they are not, only the
        // plain form is, and a window is never split from them.
        bool weighting = false;
        int steady = 0;                  // latest windows with one and the same gains throughout
        float steadyA = 0.0f, steadyB = 0.0f;
        float blendA = 0.0f, blendB = 0.0f; // the gains the blended spectra were made with

        // The spread work of the segment that completed last (not the head).
        bool jobActive = false;
        int64_t jobStart = 0;
        int64_t jobSegments = 0; // segments when the job started
        int task = 0;
        int numTasks = 0;
        int transformTask = -1; // the partition the job transforms first, -1 for none
        bool reblend = false;   // the job makes the blended spectra anew as it goes
        bool products = false;  // the job multiplies (its history is not all silent)
        SlotInfo jobSlot;
        bool jobFull = false;
        int64_t jobSegment = 0; // the segment whose window the job transforms
        float scaleA = 1.0f, scaleB = 1.0f; // the weights of a split slot made from one plain spectrum
        int64_t silenceAtStart = 0; // silentRun when the job started
        int64_t channelSilenceAtStart[maxChannels] = {}; // and each channel's
        unsigned freshAccumulators = 0; // channels whose accumulator the job has not written yet
        float done = 0.0f;
        float total = 0.0f;
        float transformWeight = 0.0f;
        float productWeight = 1.0f;
        int batches = 0; // product batches per channel

        float* spectrum (int which, int k) noexcept
        {
            return spectra.data() + ((size_t) which * (size_t) reserved + (size_t) k) * (size_t) fftSize;
        }
        float* slotX (int c, int s) noexcept
        {
            return history.data() + (((size_t) c * (size_t) reserved + (size_t) s) * 2) * (size_t) fftSize;
        }
        float* slotB (int c, int s) noexcept { return slotX (c, s) + fftSize; }
        float* window (int c, int form, int64_t segment = 0) noexcept
        {
            return windows.data() + (((size_t) c * 3 + (size_t) form) * 2 + (size_t) (segment & 1)) * (size_t) fftSize;
        }
        float* accumulator (int c) noexcept { return accumulators.data() + (size_t) c * (size_t) fftSize; }
    };

    static constexpr int maxLevels = 11;  // partition sizes from the head's up to 1024 times it
    static constexpr int maxLayouts = 32; // lengths from the head size up to the capacity, by powers of two

    static int largestPartitionFor (int length, int headSize) noexcept;
    static int levelOf (int partSize, int headSize) noexcept;
    bool layOut (int length, int blockSize) noexcept;
    void useLayout (const PartitionLayout& layout) noexcept;
    bool allocate() noexcept;
    Stage& stage (int s) noexcept { return stages[(size_t) order[s]]; }
    const Stage& stage (int s) const noexcept { return stages[(size_t) order[s]]; }
    void useResponses (int reachA, int reachB) noexcept;
    void restart() noexcept;
    void clearBuffers() noexcept; // zeros every window, accumulator and the ring
    void transformPartition (Stage& stage, int k) noexcept;
    void blend (Stage& stage, int first, int end) noexcept;
    // How the window of the stage's previous and current segment is kept: combined, split
    // from its plain spectrum (full false, with the weights), or split from the two
    // gain-weighted windows (full true).
    SlotInfo windowSlot (const Stage& stage, float& scaleA, float& scaleB, bool& full) const noexcept;
    void makeSlot (Stage& stage, int c, int s, const SlotInfo& info, float scaleA, float scaleB, bool full) noexcept;
    // Counts the completed window towards the steady gains and re-blends when every
    // window in the history has them.
    void noteSteadyGains (Stage& stage, bool mayReblend) noexcept;
    static void setSlot (Stage& stage, int s, const SlotInfo& info) noexcept;
    static void clearSlot (Stage& stage, int c, int s) noexcept;
    // Starts keeping the weighted forms of a stage, made for what it already holds of the
    // previous and the current segment (at samples of it) from their plain form.
    void beginWeighting (Stage& stage, int at, bool isHead) noexcept;
    // Stops keeping them once the segments that can still meet a window were uniform with
    // the gains in use.
    void endWeightingIfSteady (Stage& stage) noexcept;
    // Adds the products of partitions first..end-1 with their history to acc; with fresh
    // set, acc is written rather than added to (and fresh cleared) by the first of them.
    void accumulateHistory (Stage& stage, int c, float* acc, int first, int end, int newestSlot, int64_t segments,
                            bool& fresh) noexcept;
    void processHead (float* const* out, int chunk, bool add) noexcept;
    void startJob (Stage& stage) noexcept;
    void advanceJob (Stage& stage, bool finish) noexcept;
    void runTask (Stage& stage, int task) noexcept;
    float taskWeight (const Stage& stage, int task) const noexcept;

    // One stage per partition size, by level: stages[level] has partitions of
    // headSize << level, so stages[0] is the head. The layout in use strings some of them
    // together: its stage s is stage (s), stages[order[s]].
    std::vector<Stage> stages;
    std::array<PartitionLayout, maxLayouts> layouts; // by length, the last one for the capacity
    std::array<int, maxLayouts> layoutLengths {};
    int numLayouts = 0;
    int order[PartitionLayout::maxStages] = {};
    int layoutStages = 0; // stages of the layout in use
    int numStages = 0;    // of them, those in use for the current responses
    AlignedBuffer responses;   // the two responses as given, capacity samples each
    AlignedBuffer ring;        // per channel: stage output waiting to be played
    AlignedBuffer scratch;     // one transform's worth
    AlignedBuffer mix;         // the head's sum of products for the current call
    AlignedBuffer dropped;     // head-sized: where the output of a channel nobody reads goes
    int ringSize = 0;
    int capacity = 0;          // longest reach there is memory for
    int reservedChannels = 0;
    int reservedHead = 0;
    int numChannels = 0;
    int headSize = 0;
    int headPos = 0;
    int reach = 0;
    int reachA = 0, reachB = 0;
    float gainA = 0.0f, gainB = 0.0f;
    int64_t drainLength = 0;
    int64_t time = 0;
    // How many samples up to now were silent on every channel (an all-zero, denormal or
    // missing input, or both gains zero), and on each channel: transforms of silence and products
    // with silent history are skipped, for all channels or for one (a mono source on a
    // stereo input costs about one channel).
    int64_t silentRun = 0;
    int64_t channelSilentRun[maxChannels] = {};
    void setSilentRun (int64_t run) noexcept;
    static constexpr int64_t foreverSilent = (int64_t) 1 << 62;
    bool prepared = false;
};
