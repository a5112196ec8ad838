#include "dsp/PartitionedConvolver.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "dsp/BinMath.h"
#include "dsp/CeilDiv.h"
#include "dsp/PartitionLayout.h"
#include "dsp/SampleScan.h"

namespace
{
constexpr int largestFactor = 16;  // the largest partition, in head partitions (before the length rule)
constexpr int productsPerTask = 4;         // partitions one task of a stage multiplies
constexpr int largestPartition = 16384;
constexpr int maxPairs = 2 * productsPerTask; // products handed to one pass over an accumulator

constexpr float largestDenormal = std::numeric_limits<float>::min() - std::numeric_limits<float>::denorm_min();

// The three forms an input segment is kept in: plain, and weighted by each response's gain.
constexpr int plain = 0, weightedA = 1, weightedB = 2;
// The three spectra of a partition.
constexpr int responseA = 0, responseB = 1, blended = 2;

int nextPowerOfTwo (int64_t value) noexcept
{
    int p = 1;
    while (p < value && p < (1 << 30))
        p <<= 1;
    return p;
}

int headSizeFor (int blockSize) noexcept
{
    return std::clamp (nextPowerOfTwo (std::max (1, blockSize)), PartitionedConvolver::minBlockSize,
                       PartitionedConvolver::maxBlockSize);
}

void scaleInPlace (float* samples, float gain, int count) noexcept
{
    for (int i = 0; i < count; ++i)
        samples[i] *= gain;
}

// count input samples in their plain form and, when a and b are set, weighted by each
// gain; silence for a missing input.
void takeInput (float* x, float* a, float* b, const float* source, float gainA, float gainB, int count) noexcept
{
    if (source == nullptr)
    {
        std::memset (x, 0, (size_t) count * sizeof (float));
        if (a != nullptr)
        {
            std::memset (a, 0, (size_t) count * sizeof (float));
            std::memset (b, 0, (size_t) count * sizeof (float));
        }
        return;
    }
    std::memcpy (x, source, (size_t) count * sizeof (float));
    if (a != nullptr)
    {
        for (int i = 0; i < count; ++i)
        {
            a[i] = source[i] * gainA;
            b[i] = source[i] * gainB;
        }
    }
}

void scaleInto (float* dest, const float* source, float gain, int count) noexcept
{
    for (int i = 0; i < count; ++i)
        dest[i] = source[i] * gain;
}

float sanitisedGain (float gain) noexcept
{
    return std::isfinite (gain) ? std::clamp (gain, -PartitionedConvolver::maxGain, PartitionedConvolver::maxGain) : 0.0f;
}

// The reach of a response: its last finite, non-zero sample plus one.
int reachOf (const float* response, int length) noexcept
{
    if (response == nullptr)
        return 0;
    for (int i = std::max (0, length); i > 0; --i)
        if (response[i - 1] != 0.0f && std::isfinite (response[i - 1]))
            return i;
    return 0;
}
} // namespace

//==============================================================================
void PartitionedConvolver::Segment::begin (float a, float b) noexcept
{
    gainA = a;
    gainB = b;
    uniform = true;
    anyA = a != 0.0f;
    anyB = b != 0.0f;
}

bool PartitionedConvolver::Segment::continues (const Segment& before) const noexcept
{
    return before.uniform && uniform && before.gainA == gainA && before.gainB == gainB;
}

void PartitionedConvolver::Segment::note (float a, float b) noexcept
{
    if (a != gainA || b != gainB)
        uniform = false;
    anyA = anyA || a != 0.0f;
    anyB = anyB || b != 0.0f;
}

//==============================================================================
int PartitionedConvolver::largestPartitionFor (int length, int headSize) noexcept
{
    // Sixteen blocks (so its transforms are spread over many calls), more for very long
    // responses so the last stage keeps a bounded number of partitions.
    return std::clamp (std::max (largestFactor * headSize, nextPowerOfTwo (length / 32)), headSize, largestPartition);
}

bool PartitionedConvolver::layOut (int length, int blockSize) noexcept
{
    static_assert (largestPartition <= minBlockSize << (maxLevels - 1), "a level for every partition size");
    static_assert ((int64_t) 1 << 30 <= (int64_t) minBlockSize << (maxLayouts - 1), "a layout for every length");
    const int P = headSizeFor (blockSize);

    // A layout (PartitionLayout.h) for every power of two from the head size up to the
    // capacity, and for the capacity: a response is played with the one made for the
    // shortest of these lengths that holds it, so a short response (an eco-shortened one)
    // costs what a convolver made for it would. Each partition size gets memory for the
    // most partitions any of these layouts gives it.
    numLayouts = 0;
    int maxCount[maxLevels] = {};
    int64_t ringNeed = 0;
    for (int64_t n = P;; n *= 2)
    {
        const int len = (int) std::min<int64_t> (n, length);
        const PartitionLayout layout = PartitionLayout::choose (len, P, largestPartitionFor (len, P));
        if (layout.numStages <= 0 || numLayouts >= maxLayouts)
            return false;
        for (int s = 0; s < layout.numStages; ++s)
        {
            const int level = levelOf (layout.stages[s].partSize, P);
            if (level < 0)
                return false;
            maxCount[level] = std::max (maxCount[level], layout.stages[s].count);
            if (s > 0) // a stage writes up to offset + Q samples ahead of the time it works at
                ringNeed = std::max (ringNeed, (int64_t) layout.stages[s].offset + layout.stages[s].partSize);
        }
        layouts[(size_t) numLayouts] = layout;
        layoutLengths[(size_t) numLayouts++] = len;
        if (len >= length)
            break;
    }

    stages.resize ((size_t) maxLevels);
    for (int level = 0; level < maxLevels; ++level)
    {
        auto& st = stages[(size_t) level];
        st.partSize = P << level;
        st.fftSize = 2 * st.partSize;
        st.reserved = maxCount[level];
        if (st.reserved == 0)
        {
            st.plan.release();
            continue;
        }
        if (! st.plan.prepare (st.fftSize))
            return false;

        // Cost of the parts of a job, in units of one partition's product: a transform
        // grows with log2 of its size (measured ratio on this FFT).
        st.transformWeight = 0.35f * std::log2 ((float) st.fftSize);
    }

    headSize = P;
    ringSize = ringNeed > 0 ? nextPowerOfTwo (ringNeed + headSize) : 0;
    return true;
}

int PartitionedConvolver::levelOf (int partSize, int headSize) noexcept
{
    for (int level = 0; level < maxLevels; ++level)
        if ((headSize << level) == partSize)
            return level;
    return -1;
}

void PartitionedConvolver::useLayout (const PartitionLayout& layout) noexcept
{
    layoutStages = layout.numStages;
    for (int s = 0; s < layout.numStages; ++s)
    {
        const int level = levelOf (layout.stages[s].partSize, headSize);
        order[s] = level;
        auto& st = stages[(size_t) level];
        st.offset = layout.stages[s].offset;
        st.partitions = std::min (layout.stages[s].count, st.reserved);
    }
}

bool PartitionedConvolver::allocate() noexcept
{
    int largestFFT = 0;
    const auto channels = (size_t) numChannels;
    for (auto& st : stages)
    {
        const auto n = (size_t) st.fftSize;
        const auto parts = (size_t) st.reserved;
        if (parts == 0)
        {
            // A size no layout uses holds no memory.
            st.spectra.release();
            st.history.release();
            st.windows.release();
            st.accumulators.release();
            st.slots = std::vector<SlotInfo>();
            continue;
        }
        if (! st.spectra.resize (3 * parts * n) || ! st.history.resize (channels * parts * 2 * n)
            || ! st.windows.resize (channels * 3 * 2 * n) || ! st.accumulators.resize (channels * n))
            return false;
        if (st.slots.size() < parts)
        {
            st.slots.clear();
            st.slots.resize (parts);
        }
        largestFFT = std::max (largestFFT, st.fftSize);
    }

    return responses.resize (2 * (size_t) std::max (1, capacity)) && scratch.resize ((size_t) largestFFT)
           && mix.resize ((size_t) largestFFT) && dropped.resize ((size_t) headSize)
           && (ringSize == 0 || ring.resize (channels * (size_t) ringSize));
}

bool PartitionedConvolver::reserve (int length, int channels, int blockSize) noexcept
{
    prepared = false;
    numChannels = std::clamp (channels, 1, maxChannels);
    capacity = std::clamp (length, 1, 1 << 30);
    if (layOut (capacity, blockSize) && allocate())
    {
        reservedChannels = numChannels;
        reservedHead = headSize;
        useLayout (layouts[(size_t) numLayouts - 1]);
        numStages = 0;
        time = 0;
        headPos = 0;
        setSilentRun (foreverSilent);
        return true;
    }
    release();
    return false;
}

bool PartitionedConvolver::fits (int length, int channels, int blockSize) const noexcept
{
    return reservedHead > 0 && headSizeFor (blockSize) == reservedHead
           && std::clamp (channels, 1, maxChannels) <= reservedChannels && length <= capacity;
}

void PartitionedConvolver::release() noexcept
{
    stages.clear();
    numStages = layoutStages = numLayouts = 0;
    responses.release();
    ring.release();
    scratch.release();
    mix.release();
    dropped.release();
    ringSize = capacity = reservedChannels = reservedHead = 0;
    numChannels = headSize = headPos = reach = reachA = reachB = 0;
    drainLength = time = 0;
    setSilentRun (foreverSilent);
    prepared = false;
}

void PartitionedConvolver::useResponses (int newReachA, int newReachB) noexcept
{
    reachA = newReachA;
    reachB = newReachB;
    reach = std::max (reachA, reachB);

    // The layout made for the shortest length that holds this reach.
    int chosen = 0;
    while (chosen + 1 < numLayouts && layoutLengths[(size_t) chosen] < reach)
        ++chosen;
    useLayout (layouts[(size_t) chosen]);

    numStages = 1;
    for (int s = 0; s < layoutStages; ++s)
    {
        auto& st = stage (s);
        const auto partitionsFor = [&st] (int r) { return std::clamp (ceilDiv ((int64_t) r - st.offset, st.partSize), 0, st.partitions); };
        st.count = partitionsFor (reach);
        st.countA = partitionsFor (reachA);
        st.countB = partitionsFor (reachB);
        if (s > 0 && st.count > 0)
            numStages = s + 1;
    }
    // The head always runs, if only to play silence.
    stages[0].count = std::max (1, stages[0].count);

    const auto& last = stage (numStages - 1);
    drainLength = (int64_t) last.offset + (int64_t) last.count * last.partSize + 2 * (int64_t) last.partSize + headSize;
}

bool PartitionedConvolver::prepare (const float* a, int lengthA, const float* b, int lengthB, float newGainA,
                                    float newGainB, int channels, int blockSize) noexcept
{
    prepared = false;
    const int newReachA = reachOf (a, lengthA);
    const int newReachB = reachOf (b, lengthB);
    const int newReach = std::max (newReachA, newReachB);

    if (! fits (newReach, channels, blockSize))
    {
        // Keep what was reserved where it still serves: a longer capacity at the same
        // head size takes this response too.
        const int keep = headSizeFor (blockSize) == reservedHead ? capacity : 0;
        if (! reserve (std::max (newReach, keep), std::max (channels, reservedChannels), blockSize))
            return false;
    }
    numChannels = std::clamp (channels, 1, maxChannels);

    // A convolver that still sounds holds input in its buffers; one that is silent holds
    // zeros wherever a new start reads before writing (the windows, the ring).
    if (! isSilent())
        clearBuffers();

    float* copyA = responses.data();
    float* copyB = responses.data() + capacity;
    for (int i = 0; i < newReachA; ++i)
        copyA[i] = std::isfinite (a[i]) ? a[i] : 0.0f;
    for (int i = 0; i < newReachB; ++i)
        copyB[i] = std::isfinite (b[i]) ? b[i] : 0.0f;

    gainA = sanitisedGain (newGainA);
    gainB = sanitisedGain (newGainB);
    useResponses (newReachA, newReachB);
    restart();

    for (int s = 0; s < numStages; ++s)
    {
        auto& st = stage (s);
        st.transformed = 0;
        st.blendA = gainA;
        st.blendB = gainB;
        st.reblend = false;
    }

    // The head's partitions are needed from the first call on; the later stages' follow
    // in the jobs that first use them.
    auto& head = stages[0];
    for (int k = 0; k < head.count; ++k)
        transformPartition (head, k);
    head.transformed = head.count;

    prepared = true;
    return true;
}

void PartitionedConvolver::setGains (float newGainA, float newGainB) noexcept
{
    const float a = sanitisedGain (newGainA), b = sanitisedGain (newGainB);
    if (a == gainA && b == gainB)
        return;

    // From here on windows may mix gains: every stage keeps the weighted forms, made now
    // for what it holds of the segments such windows can reach back to.
    if (prepared)
    {
        beginWeighting (stages[0], headPos, true);
        for (int s = 1; s < numStages; ++s)
        {
            auto& st = stage (s);
            beginWeighting (st, (int) (time & (st.partSize - 1)), false);
        }
    }
    gainA = a;
    gainB = b;
}

void PartitionedConvolver::beginWeighting (Stage& st, int at, bool isHead) noexcept
{
    if (st.weighting)
        return;
    st.weighting = true;

    // Without weighting every segment so far was uniform. The previous segment lies in the
    // window's first half (the head) or in the second half of its own window (a stage);
    // the current one in the second half of the window it is going into.
    const int Q = st.partSize;
    const int64_t current = isHead ? 0 : st.segments, previous = isHead ? 0 : st.segments - 1;
    for (int c = 0; c < numChannels; ++c)
    {
        const int previousAt = isHead ? 0 : Q;
        const float* x = st.window (c, plain, previous) + previousAt;
        scaleInto (st.window (c, weightedA, previous) + previousAt, x, st.previous.gainA, Q);
        scaleInto (st.window (c, weightedB, previous) + previousAt, x, st.previous.gainB, Q);
        if (isHead)
        {
            // The head's weighted forms were not kept while weighting was off: what is still
            // to come of the segment is transformed as silence, as in the plain form.
            for (const int form : { weightedA, weightedB })
                std::memset (st.window (c, form) + Q + std::max (0, at), 0, (size_t) (Q - std::max (0, at)) * sizeof (float));
        }
        if (at <= 0)
            continue;
        const float* now = st.window (c, plain, current) + Q;
        scaleInto (st.window (c, weightedA, current) + Q, now, st.current.gainA, at);
        scaleInto (st.window (c, weightedB, current) + Q, now, st.current.gainB, at);
    }
}

void PartitionedConvolver::endWeightingIfSteady (Stage& st) noexcept
{
    // The window of the segment just completed and the next one's first half are uniform
    // with the gains in use: a later change makes what it needs (beginWeighting).
    if (st.weighting && st.current.continues (st.previous) && st.current.gainA == gainA && st.current.gainB == gainB)
        st.weighting = false;
}

void PartitionedConvolver::clearTail() noexcept
{
    // A stage's re-blend is done batch by batch in its job; the job is dropped here, and
    // a later job may carry no products to finish it (silent input), so it is finished
    // now: the blend must stay what its gains say.
    for (int s = 1; s < numStages; ++s)
    {
        auto& st = stage (s);
        if (st.reblend)
            blend (st, 0, std::min (st.count, st.transformed));
        st.reblend = false;
    }
    clearBuffers();
    restart();
}

void PartitionedConvolver::clearBuffers() noexcept
{
    for (auto& st : stages)
    {
        st.windows.clear();
        st.accumulators.clear();
    }
    ring.clear();
}

void PartitionedConvolver::restart() noexcept
{
    for (auto& st : stages)
    {
        st.newest = 0;
        st.segments = 0;
        st.jobActive = false;
        st.task = st.numTasks = 0;
        st.done = 0.0f;
        st.steady = 0;
        st.weighting = false;
        std::fill (st.slots.begin(), st.slots.end(), SlotInfo {});
        st.splitSlots = 0;
        // Before the first segment there was only silence, which any gains fit.
        st.current.begin (gainA, gainB);
        st.previous.begin (gainA, gainB);
    }
    headPos = 0;
    time = 0;
    setSilentRun (foreverSilent);
}

void PartitionedConvolver::setSilentRun (int64_t run) noexcept
{
    silentRun = run;
    std::fill (std::begin (channelSilentRun), std::end (channelSilentRun), run);
}

bool PartitionedConvolver::isSilent() const noexcept
{
    return silentRun >= drainLength;
}

int PartitionedConvolver::getLargestTransformSize() const noexcept
{
    return numStages > 0 ? stage (numStages - 1).fftSize : 0;
}

//==============================================================================
void PartitionedConvolver::transformPartition (Stage& st, int k) noexcept
{
    // Each response's partition zero-padded to twice its length, transformed, scaled by
    // 1/N (so the products need no scale), in split layout.
    const float scale = 1.0f / (float) st.fftSize;
    const int start = st.offset + k * st.partSize;
    for (int which : { responseA, responseB })
    {
        const bool present = k < (which == responseA ? st.countA : st.countB);
        if (! present)
            continue;
        const float* response = responses.data() + (which == responseA ? 0 : capacity);
        const int taps = std::clamp ((which == responseA ? reachA : reachB) - start, 0, st.partSize);
        float* temp = scratch.data();
        std::memcpy (temp, response + start, (size_t) taps * sizeof (float));
        std::memset (temp + taps, 0, (size_t) (st.fftSize - taps) * sizeof (float));
        float* spectrum = st.spectrum (which, k);
        st.plan.forwardSplit (temp, spectrum);
        scaleInPlace (spectrum, scale, st.fftSize);
    }
    blend (st, k, k + 1);
}

void PartitionedConvolver::blend (Stage& st, int first, int end) noexcept
{
    for (int k = first; k < end; ++k)
    {
        float* g = st.spectrum (blended, k);
        const float* a = k < st.countA ? st.spectrum (responseA, k) : nullptr;
        const float* b = k < st.countB ? st.spectrum (responseB, k) : nullptr;
        const float ga = st.blendA, gb = st.blendB;
        if (a != nullptr && b != nullptr)
            for (int i = 0; i < st.fftSize; ++i)
                g[i] = ga * a[i] + gb * b[i];
        else if (a != nullptr)
            for (int i = 0; i < st.fftSize; ++i)
                g[i] = ga * a[i];
        else if (b != nullptr)
            for (int i = 0; i < st.fftSize; ++i)
                g[i] = gb * b[i];
        else
            std::memset (g, 0, (size_t) st.fftSize * sizeof (float));
    }
}

PartitionedConvolver::SlotInfo PartitionedConvolver::windowSlot (const Stage& st, float& scaleA, float& scaleB,
                                                                 bool& full) const noexcept
{
    const auto& prev = st.previous;
    const auto& cur = st.current;
    SlotInfo info;
    full = false;
    scaleA = cur.gainA;
    scaleB = cur.gainB;

    if (cur.continues (prev))
    {
        // One pair of gains over the whole window: its plain spectrum carries it.
        info.split = ! (cur.gainA == st.blendA && cur.gainB == st.blendB);
        info.hasA = cur.gainA != 0.0f;
        info.hasB = cur.gainB != 0.0f;
        return info;
    }

    info.split = true;
    full = true;
    info.hasA = prev.anyA || cur.anyA;
    info.hasB = prev.anyB || cur.anyB;
    return info;
}

void PartitionedConvolver::makeSlot (Stage& st, int c, int s, const SlotInfo& info, float scaleA, float scaleB,
                                     bool full) noexcept
{
    float* x = st.slotX (c, s);
    float* xb = st.slotB (c, s);
    const int n = st.fftSize;

    if (full)
    {
        if (info.hasA)
            st.plan.forwardSplit (st.window (c, weightedA, st.jobSegment), x);
        if (info.hasB)
            st.plan.forwardSplit (st.window (c, weightedB, st.jobSegment), xb);
        return;
    }

    st.plan.forwardSplit (st.window (c, plain, st.jobSegment), x);
    if (! info.split)
        return;

    // The window's gains were the same throughout: its weighted spectra are the plain one
    // scaled.
    if (info.hasB)
        for (int i = 0; i < n; ++i)
            xb[i] = scaleB * x[i];
    if (info.hasA)
        scaleInPlace (x, scaleA, n);
}

void PartitionedConvolver::clearSlot (Stage& st, int c, int s) noexcept
{
    // A silent channel's spectrum in a slot the other channels fill: zeros in both forms
    // a split slot reads.
    std::memset (st.slotX (c, s), 0, (size_t) st.fftSize * sizeof (float));
    if (st.slots[(size_t) s].split)
        std::memset (st.slotB (c, s), 0, (size_t) st.fftSize * sizeof (float));
}

void PartitionedConvolver::setSlot (Stage& st, int s, const SlotInfo& info) noexcept
{
    auto& slot = st.slots[(size_t) s];
    st.splitSlots += (info.split ? 1 : 0) - (slot.split ? 1 : 0);
    slot = info;
}

void PartitionedConvolver::noteSteadyGains (Stage& st, bool mayReblend) noexcept
{
    const auto& prev = st.previous;
    const auto& cur = st.current;
    const bool uniform = cur.continues (prev);

    if (uniform && st.steady > 0 && cur.gainA == st.steadyA && cur.gainB == st.steadyB)
        ++st.steady;
    else if (uniform)
    {
        st.steady = 1;
        st.steadyA = cur.gainA;
        st.steadyB = cur.gainB;
    }
    else
        st.steady = 0;

    // Once every window in the history has the same gains, none of them is combined with
    // the old blend, so the blend can follow the gains and later windows cost one
    // product again.
    if (mayReblend && st.steady >= st.count && (st.steadyA != st.blendA || st.steadyB != st.blendB))
    {
        st.blendA = st.steadyA;
        st.blendB = st.steadyB;
        st.reblend = true;
    }
}

void PartitionedConvolver::accumulateHistory (Stage& st, int c, float* acc, int first, int end, int newestSlot,
                                              int64_t segments, bool& fresh) noexcept
{
    // Partition k meets the input spectrum k segments old; only segments since the start
    // hold input, and only transformed partitions are ready.
    end = (int) std::min<int64_t> ({ (int64_t) end, (int64_t) st.count, (int64_t) st.transformed, segments + 1 });
    if (first >= end)
        return;

    const float* xs[maxPairs + 1];
    const float* hs[maxPairs + 1];
    int n = 0;
    const auto flush = [&]
    {
        if (fresh)
            binmath::multiplyInto (acc, xs, hs, n, st.fftSize);
        else
            binmath::multiplyAccumulate (acc, xs, hs, n, st.fftSize);
        fresh = false;
        n = 0;
    };

    int s = newestSlot - first;
    if (s < 0)
        s += st.count;
    if (st.splitSlots == 0)
    {
        // Every slot is combined with the blend: one product each.
        const float* x0 = st.slotX (c, 0);
        const float* h = st.spectrum (blended, first);
        const size_t xStride = 2 * (size_t) st.fftSize, hStride = (size_t) st.fftSize;
        for (int k = first; k < end; ++k, s = s == 0 ? st.count - 1 : s - 1, h += hStride)
        {
            xs[n] = x0 + (size_t) s * xStride;
            hs[n++] = h;
            if (n == maxPairs)
                flush();
        }
        if (n > 0)
            flush();
        return;
    }
    for (int k = first; k < end; ++k, s = s == 0 ? st.count - 1 : s - 1)
    {
        const auto& info = st.slots[(size_t) s];
        if (! info.split)
        {
            xs[n] = st.slotX (c, s);
            hs[n++] = st.spectrum (blended, k);
        }
        else
        {
            if (info.hasA && k < st.countA)
            {
                xs[n] = st.slotX (c, s);
                hs[n++] = st.spectrum (responseA, k);
            }
            if (info.hasB && k < st.countB)
            {
                xs[n] = st.slotB (c, s);
                hs[n++] = st.spectrum (responseB, k);
            }
        }
        if (n >= maxPairs - 1)
            flush();
    }
    if (n > 0)
        flush();
}

//==============================================================================
void PartitionedConvolver::processHead (float* const* out, int chunk, bool add) noexcept
{
    auto& head = stages[0];
    const int P = head.partSize;
    const int N = head.fftSize;

    // Silence since before the older segments still in the history, and since before the
    // previous segment (the window): on every channel, or on one.
    const int64_t historySpan = (int64_t) (head.count - 1) * P + headPos + chunk + P;
    const int64_t windowSpan = (int64_t) P + headPos + chunk;
    const bool windowSilent = silentRun >= windowSpan;
    const bool wholeSegment = headPos == 0 && chunk == P;

    if (headPos == 0)
    {
        if (head.reblend)
        {
            blend (head, 0, head.transformed);
            head.reblend = false;
        }

        // The older partitions' share of this segment is the same for all its calls. A
        // segment taken in one call adds it straight into the sum instead.
        for (int c = 0; c < numChannels && ! wholeSegment; ++c)
        {
            float* acc = head.accumulator (c);
            bool fresh = true;
            if (channelSilentRun[c] < historySpan)
                accumulateHistory (head, c, acc, 1, head.count, head.newest, head.segments, fresh);
            if (fresh)
                std::memset (acc, 0, (size_t) N * sizeof (float));
        }
    }

    float scaleA = 1.0f, scaleB = 1.0f;
    bool full = false;
    const int s = head.newest;
    setSlot (head, s, windowSilent ? SlotInfo {} : windowSlot (head, scaleA, scaleB, full));

    for (int c = 0; c < numChannels; ++c)
    {
        const bool channelWindowSilent = channelSilentRun[c] >= windowSpan;
        if (channelWindowSilent)
        {
            clearSlot (head, c, s);
            if (channelSilentRun[c] >= historySpan)
            {
                if (! add)
                    std::memset (out[c], 0, (size_t) chunk * sizeof (float));
                continue;
            }
        }
        else
        {
            makeSlot (head, c, s, head.slots[(size_t) s], scaleA, scaleB, full);
        }

        float* sum = mix.data();
        if (wholeSegment)
        {
            bool fresh = true;
            accumulateHistory (head, c, sum, channelWindowSilent ? 1 : 0, head.count, s, head.segments, fresh);
            if (fresh)
                std::memset (sum, 0, (size_t) N * sizeof (float));
        }
        else
        {
            std::memcpy (sum, head.accumulator (c), (size_t) N * sizeof (float));
            bool notFresh = false;
            if (! channelWindowSilent)
                accumulateHistory (head, c, sum, 0, 1, s, head.segments, notFresh);
        }
        head.plan.backwardSplit (sum, scratch.data());

        // Overlap-save: the second half holds the current segment's output.
        const float* result = scratch.data() + P + headPos;
        if (add)
            binmath::add (out[c], result, chunk);
        else
            std::memcpy (out[c], result, (size_t) chunk * sizeof (float));
    }

    headPos += chunk;
    if (headPos == P)
    {
        headPos = 0;
        const int forms = head.weighting ? 3 : 1;
        for (int c = 0; c < numChannels; ++c)
        {
            for (int form = 0; form < forms; ++form)
            {
                float* window = head.window (c, form);
                std::memcpy (window, window + P, (size_t) P * sizeof (float));
            }
        }
        noteSteadyGains (head, true);
        endWeightingIfSteady (head);
        head.previous = head.current;
        head.newest = (head.newest + 1) % head.count;
        ++head.segments;
    }
}

//==============================================================================
// A job's tasks, in order: the transform of a newly needed partition (if any), one
// forward transform per channel, the products in batches (each batch for every
// channel), and one backward transform per channel.
float PartitionedConvolver::taskWeight (const Stage& st, int task) const noexcept
{
    if (st.transformTask >= 0)
    {
        if (task == 0)
            return 2.0f * st.transformWeight;
        --task;
    }
    const int batches = st.batches;
    if (task < numChannels)
        return st.transformWeight * (st.jobFull ? 2.0f : 1.0f);
    task -= numChannels;
    if (task < numChannels * batches)
    {
        const int batch = task / numChannels;
        const int n = std::min (productsPerTask, st.count - batch * productsPerTask);
        return (float) n * st.productWeight + (st.reblend && task % numChannels == 0 ? 0.5f * (float) n : 0.0f);
    }
    return st.transformWeight + 0.25f;
}

void PartitionedConvolver::runTask (Stage& st, int task) noexcept
{
    if (st.transformTask >= 0)
    {
        if (task == 0)
        {
            transformPartition (st, st.transformTask);
            st.transformed = st.transformTask + 1;
            return;
        }
        --task;
    }

    const int batches = st.batches;
    if (task < numChannels)
    {
        // The window holds the previous and the just completed segment.
        const int c = task;
        if (st.silenceAtStart >= 2 * (int64_t) st.partSize)
        {
            std::memset (st.slotX (c, st.newest), 0, (size_t) st.fftSize * sizeof (float));
            setSlot (st, st.newest, SlotInfo {});
        }
        else if (st.channelSilenceAtStart[c] >= 2 * (int64_t) st.partSize)
        {
            clearSlot (st, c, st.newest);
        }
        else
        {
            makeSlot (st, c, st.newest, st.jobSlot, st.scaleA, st.scaleB, st.jobFull);
        }
        return;
    }
    task -= numChannels;

    if (task < numChannels * batches)
    {
        const int batch = task / numChannels;
        const int c = task % numChannels;
        const int first = batch * productsPerTask;
        const int end = std::min (st.count, first + productsPerTask);
        if (st.reblend && c == 0)
            blend (st, first, std::min (end, st.transformed));
        if (st.channelSilenceAtStart[c] >= (int64_t) (st.count + 1) * st.partSize)
            return; // this channel's history is all silence
        bool fresh = (st.freshAccumulators & (1u << c)) != 0;
        accumulateHistory (st, c, st.accumulator (c), first, end, st.newest, st.jobSegments - 1, fresh);
        if (! fresh)
            st.freshAccumulators &= ~(1u << c);
        return;
    }
    task -= numChannels * batches;

    const int c = task;
    if ((st.freshAccumulators & (1u << c)) != 0)
        return; // no product reached it: nothing to add
    float* acc = st.accumulator (c);
    st.plan.backwardSplit (acc, scratch.data());

    // Segment m's output starts at m * Q + offset; the job started when segment m was
    // complete, at (m + 1) * Q.
    const int64_t at = st.jobStart - st.partSize + st.offset;
    const float* result = scratch.data() + st.partSize;
    float* channelRing = ring.data() + (size_t) c * (size_t) ringSize;
    const int start = (int) (at & (ringSize - 1));
    const int first = std::min (st.partSize, ringSize - start);
    binmath::add (channelRing + start, result, first);
    binmath::add (channelRing, result + first, st.partSize - first);
}

void PartitionedConvolver::startJob (Stage& st) noexcept
{
    // The completed segment's window gets the segment before it as its first half.
    const int forms = st.weighting ? 3 : 1;
    for (int c = 0; c < numChannels; ++c)
        for (int form = 0; form < forms; ++form)
            std::memcpy (st.window (c, form, st.segments), st.window (c, form, st.segments - 1) + st.partSize,
                         (size_t) st.partSize * sizeof (float));
    st.jobSegment = st.segments;
    const int64_t completed = st.segments; // the index of the segment just completed
    st.newest = (st.newest + 1) % st.count;
    ++st.segments;
    st.jobStart = time;
    st.jobSegments = st.segments;
    st.freshAccumulators = (1u << numChannels) - 1;
    st.task = 0;
    st.done = 0.0f;
    st.silenceAtStart = silentRun;
    std::copy (std::begin (channelSilentRun), std::end (channelSilentRun), std::begin (st.channelSilenceAtStart));

    // With every segment in the history silent the products would add nothing: only the
    // new (silent) spectrum is stored.
    st.products = silentRun < (int64_t) (st.count + 1) * st.partSize;

    // The window's kind is judged against the blend as it stands after a re-blend.
    noteSteadyGains (st, st.products);
    st.jobSlot = windowSlot (st, st.scaleA, st.scaleB, st.jobFull);
    endWeightingIfSteady (st);
    st.previous = st.current;

    // Partition m is first needed by the job of segment m.
    st.transformTask = (completed < st.count && st.transformed == completed) ? (int) completed : -1;

    if (! st.products)
    {
        for (int c = 0; c < numChannels; ++c)
            std::memset (st.slotX (c, st.newest), 0, (size_t) st.fftSize * sizeof (float));
        setSlot (st, st.newest, SlotInfo {});
    }
    else
    {
        setSlot (st, st.newest, st.jobSlot);
    }

    // Split slots cost a product for each response. The job's total is the sum of its
    // tasks' weights (taskWeight).
    st.productWeight = 1.0f + (float) st.splitSlots / (float) st.count;
    st.batches = ceilDiv (st.count, productsPerTask);
    st.numTasks = (st.transformTask >= 0 ? 1 : 0) + (st.products ? numChannels * (2 + st.batches) : 0);
    st.total = st.transformTask >= 0 ? 2.0f * st.transformWeight : 0.0f;
    if (st.products)
        st.total += (float) numChannels * (st.transformWeight * (st.jobFull ? 2.0f : 1.0f) + (float) st.count * st.productWeight
                                           + st.transformWeight + 0.25f)
                    + (st.reblend ? 0.5f * (float) st.count : 0.0f);
    st.jobActive = st.numTasks > 0;
    if (! st.jobActive)
        st.reblend = false;
}

void PartitionedConvolver::advanceJob (Stage& st, bool finish) noexcept
{
    if (! st.jobActive)
        return;

    // The share of the job due by now is the share of its Q samples that have passed; a
    // task runs once the target has reached its middle, so tasks centre on their time.
    const float elapsed = (float) (time - st.jobStart) / (float) st.partSize;
    const float target = finish ? st.total * 2.0f : st.total * std::min (1.0f, elapsed);

    while (st.task < st.numTasks)
    {
        const float w = taskWeight (st, st.task);
        if (st.done + 0.5f * w > target)
            break;
        runTask (st, st.task);
        st.done += w;
        ++st.task;
    }

    if (st.task >= st.numTasks)
    {
        st.jobActive = false;
        st.reblend = false;
    }
}

//==============================================================================
void PartitionedConvolver::process (const float* const* inputs, int numInputs, float* const* outputs, int numOutputs,
                                    int numSamples, bool addToOutputs) noexcept
{
    if (! prepared || numSamples <= 0)
        return;

    // With both gains at zero the input reaches neither response.
    const bool muted = gainA == 0.0f && gainB == 0.0f;
    auto& head = stages[0];
    const float* in[maxChannels];
    float* out[maxChannels];
    int done = 0;

    while (done < numSamples)
    {
        const int chunk = std::min (numSamples - done, headSize - headPos);

        int64_t leastSilent = foreverSilent;
        for (int c = 0; c < numChannels; ++c)
        {
            const bool hasInput = ! muted && inputs != nullptr && c < numInputs && inputs[c] != nullptr;
            in[c] = hasInput ? inputs[c] + done : nullptr;
            // Denormal input counts as silence: the audio thread flushes it to zero anyway.
            const bool sounding = hasInput && anyMagnitudeAbove (in[c], chunk, largestDenormal);
            channelSilentRun[c] = sounding ? 0 : std::min (foreverSilent, channelSilentRun[c] + chunk);
            leastSilent = std::min (leastSilent, channelSilentRun[c]);
            const bool hasOutput = outputs != nullptr && c < numOutputs && outputs[c] != nullptr;
            out[c] = hasOutput ? outputs[c] + done : dropped.data();
        }
        silentRun = leastSilent;

        // The input is taken before any output is written: they may share memory.
        if (headPos == 0)
            head.current.begin (gainA, gainB);
        else
            head.current.note (gainA, gainB);
        for (int c = 0; c < numChannels; ++c)
        {
            const int at = headSize + headPos;
            takeInput (head.window (c, plain) + at, head.weighting ? head.window (c, weightedA) + at : nullptr,
                       head.window (c, weightedB) + at, in[c], gainA, gainB, chunk);
            // A segment's first call transforms what is still to come as silence, not as the
            // previous segment (which cannot reach this call's output, but would add its
            // rounding). A segment taken in one call overwrites it all.
            if (headPos == 0 && chunk < headSize)
            {
                const int rest = headSize - chunk;
                for (int form = 0; form < (head.weighting ? 3 : 1); ++form)
                    std::memset (head.window (c, form) + at + chunk, 0, (size_t) rest * sizeof (float));
            }
        }
        for (int s = 1; s < numStages; ++s)
        {
            auto& st = stage (s);
            const int at = (int) (time & (st.partSize - 1));
            if (at == 0)
                st.current.begin (gainA, gainB);
            else
                st.current.note (gainA, gainB);
            const int into = st.partSize + at;
            for (int c = 0; c < numChannels; ++c)
                takeInput (st.window (c, plain, st.segments) + into,
                           st.weighting ? st.window (c, weightedA, st.segments) + into : nullptr,
                           st.window (c, weightedB, st.segments) + into, in[c], gainA, gainB, chunk);
        }

        processHead (out, chunk, addToOutputs);

        if (numStages > 1)
        {
            const int start = (int) (time & (ringSize - 1));
            for (int c = 0; c < numChannels; ++c)
            {
                // The head's segment never crosses the ring's end: both are powers of two.
                float* pending = ring.data() + (size_t) c * (size_t) ringSize + start;
                if (out[c] != dropped.data())
                    binmath::add (out[c], pending, chunk);
                std::memset (pending, 0, (size_t) chunk * sizeof (float));
            }
        }

        time += chunk;
        done += chunk;

        for (int s = 1; s < numStages; ++s)
        {
            auto& st = stage (s);
            if ((time & (st.partSize - 1)) == 0)
            {
                advanceJob (st, true); // due before its output is first read
                startJob (st);
            }
            advanceJob (st, false);
        }
    }
}
