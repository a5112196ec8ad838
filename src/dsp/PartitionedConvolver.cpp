#include "dsp/PartitionedConvolver.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dsp/BinMath.h"

namespace
{
constexpr int growth = 4;              // each stage's partitions are this many times the previous ones
constexpr int headPartitions = 2 * growth; // so that the first larger stage starts in time
constexpr int productsPerTask = 4;     // partitions one task of a stage multiplies
constexpr int largestPartition = 16384;

int nextPowerOfTwo (int64_t value) noexcept
{
    int p = 1;
    while (p < value && p < (1 << 30))
        p <<= 1;
    return p;
}

int ceilDiv (int64_t a, int64_t b) noexcept { return (int) ((a + b - 1) / b); }

void copyOrZero (float* dest, const float* source, int count) noexcept
{
    if (source != nullptr)
        std::memcpy (dest, source, (size_t) count * sizeof (float));
    else
        std::memset (dest, 0, (size_t) count * sizeof (float));
}

void addInto (float* dest, const float* source, int count) noexcept
{
    for (int i = 0; i < count; ++i)
        dest[i] += source[i];
}
} // namespace

bool PartitionedConvolver::layOut (int responseReach, int blockSize) noexcept
{
    const int P = std::clamp (nextPowerOfTwo (std::max (1, blockSize)), minBlockSize, maxBlockSize);

    // The largest partition: sixteen blocks (so its transforms are spread over many
    // calls), more for very long responses so the last stage keeps a bounded number of
    // partitions.
    const int largest = std::clamp (std::max (16 * P, nextPowerOfTwo (responseReach / 32)), P, largestPartition);

    struct Shape
    {
        int partSize, offset, count;
    };
    Shape shapes[32];
    int numShapes = 0;

    // The head: the whole response when no larger stage fits, else eight partitions.
    const int needed = std::max (1, ceilDiv (responseReach, P));
    const int headCount = 2 * P > largest ? needed : std::min (needed, headPartitions);
    shapes[numShapes++] = { P, 0, headCount };

    // A stage of partitions of Q samples may start no earlier than 2Q into the response,
    // which leaves it Q samples of time to do its work. Each stage is four times the
    // size of the one before and has just enough partitions to let the next one start in
    // time: a stage costs about as much as ten partitions, so few stages pay best.
    int64_t offset = (int64_t) headCount * P;
    int Q = std::min (growth * P, largest);
    while (offset < responseReach && numShapes < 32)
    {
        const int rest = ceilDiv (responseReach - offset, Q);
        if (Q >= largest)
        {
            shapes[numShapes++] = { Q, (int) offset, rest };
            break;
        }
        const int next = std::min (growth * Q, largest);
        const int count = std::min (rest, std::max (1, ceilDiv (2 * (int64_t) next - offset, Q)));
        shapes[numShapes++] = { Q, (int) offset, count };
        offset += (int64_t) count * Q;
        Q = next;
    }

    // Stages beyond those in use keep their memory for a later, longer response.
    if ((int) stages.size() < numShapes)
        stages.resize ((size_t) numShapes);
    numStages = numShapes;
    for (int s = 0; s < numShapes; ++s)
    {
        auto& stage = stages[(size_t) s];
        stage.partSize = shapes[s].partSize;
        stage.fftSize = 2 * shapes[s].partSize;
        stage.offset = shapes[s].offset;
        stage.count = shapes[s].count;
        if (! stage.plan.prepare (stage.fftSize))
            return false;

        // Cost of the parts of a job, in units of one partition's product: a transform
        // grows with log2 of its size (measured ratio on this FFT).
        stage.transformWeight = 0.35f * std::log2 ((float) stage.fftSize);
        const int batches = ceilDiv (stage.count, productsPerTask);
        stage.numTasks = s == 0 ? 0 : numChannels * (2 + batches);
        stage.total = (float) numChannels * (2.0f * stage.transformWeight + 0.25f + (float) stage.count);
    }

    headSize = P;
    const auto& last = stages[(size_t) numStages - 1];
    drainLength = (int64_t) last.offset + (int64_t) last.count * last.partSize + 2 * (int64_t) last.partSize + P;
    return true;
}

bool PartitionedConvolver::allocate() noexcept
{
    int largestFFT = 0;
    int64_t ringNeed = 0;
    for (int s = 0; s < numStages; ++s)
    {
        auto& st = stages[(size_t) s];
        const auto n = (size_t) st.fftSize;
        const auto channels = (size_t) numChannels;
        if (! st.spectra.resize ((size_t) st.count * n) || ! st.windows.resize (channels * n)
            || ! st.history.resize (channels * (size_t) st.count * n) || ! st.accumulators.resize (channels * n))
            return false;
        if (s > 0 && ! st.fills.resize (channels * (size_t) st.partSize))
            return false;
        largestFFT = std::max (largestFFT, st.fftSize);
        // A stage writes up to offset + Q samples ahead of the time it works at.
        ringNeed = std::max (ringNeed, (int64_t) st.offset + st.partSize);
    }

    ringSize = numStages > 1 ? nextPowerOfTwo (ringNeed + headSize) : 0;
    return scratch.resize ((size_t) largestFFT) && mix.resize ((size_t) largestFFT)
           && dropped.resize ((size_t) headSize) && (ringSize == 0 || ring.resize ((size_t) numChannels * (size_t) ringSize));
}

bool PartitionedConvolver::reserve (int length, int channels, int blockSize) noexcept
{
    prepared = false;
    numChannels = std::clamp (channels, 1, maxChannels);
    if (layOut (std::clamp (length, 0, 1 << 30), blockSize) && allocate())
        return true;
    release();
    return false;
}

bool PartitionedConvolver::prepare (const float* response, int length, int channels, int blockSize) noexcept
{
    prepared = false;
    numChannels = std::clamp (channels, 1, maxChannels);

    reach = 0;
    if (response != nullptr)
        for (int i = std::max (0, length); i > 0; --i)
            if (response[i - 1] != 0.0f && std::isfinite (response[i - 1]))
            {
                reach = i;
                break;
            }

    if (! layOut (reach, blockSize) || ! allocate())
    {
        release();
        return false;
    }

    // Response spectra: each partition zero-padded to twice its length, transformed, scaled
    // by 1/N (so the products need no scale), in split layout.
    for (int s = 0; s < numStages; ++s)
    {
        auto& st = stages[(size_t) s];
        for (int k = 0; k < st.count; ++k)
        {
            float* temp = scratch.data();
            std::memset (temp, 0, (size_t) st.fftSize * sizeof (float));
            const int start = st.offset + k * st.partSize;
            const int taps = std::clamp (reach - start, 0, st.partSize);
            for (int i = 0; i < taps; ++i)
            {
                const float v = response[start + i];
                temp[i] = std::isfinite (v) ? v : 0.0f;
            }
            float* spectrum = st.spectra.data() + (size_t) k * (size_t) st.fftSize;
            st.plan.forwardSplit (temp, spectrum);
            const float scale = 1.0f / (float) st.fftSize;
            for (int i = 0; i < st.fftSize; ++i)
                spectrum[i] *= scale;
        }
    }

    // allocate() has zeroed every buffer; only the positions start again.
    prepared = true;
    restart();
    return true;
}

void PartitionedConvolver::release() noexcept
{
    stages.clear();
    numStages = 0;
    ring.release();
    scratch.release();
    mix.release();
    dropped.release();
    ringSize = numChannels = headSize = headPos = reach = 0;
    drainLength = time = 0;
    silentRun = foreverSilent;
    prepared = false;
}

void PartitionedConvolver::clearTail() noexcept
{
    for (int s = 0; s < numStages; ++s)
    {
        auto& st = stages[(size_t) s];
        st.windows.clear();
        st.fills.clear();
        st.history.clear();
        st.accumulators.clear();
    }
    ring.clear();
    restart();
}

void PartitionedConvolver::restart() noexcept
{
    for (int s = 0; s < numStages; ++s)
    {
        auto& st = stages[(size_t) s];
        st.newest = 0;
        st.jobActive = false;
        st.task = 0;
        st.done = 0.0f;
    }
    headPos = 0;
    time = 0;
    silentRun = foreverSilent;
}

bool PartitionedConvolver::isSilent() const noexcept
{
    return silentRun >= drainLength;
}

void PartitionedConvolver::accumulateHistory (Stage& st, int c, int first, int end, int newestSlot) noexcept
{
    // Partition k meets the input spectrum k segments old.
    const float* xs[productsPerTask];
    const float* hs[productsPerTask];
    for (int k = first; k < end;)
    {
        int n = 0;
        for (; n < productsPerTask && k < end; ++n, ++k)
        {
            const int s = ((newestSlot - k) % st.count + st.count) % st.count;
            xs[n] = st.slot (c, s);
            hs[n] = st.responseSpectrum (k);
        }
        binmath::multiplyAccumulate (st.accumulator (c), xs, hs, n, st.fftSize);
    }
}

void PartitionedConvolver::processHead (const float* const* in, float* const* out, int chunk, bool add) noexcept
{
    auto& head = stages[0];
    const int P = head.partSize;
    const int N = head.fftSize;

    // Silence since before the older segments still in the history, since before the
    // previous segment (the window), and since before every segment in the history.
    const bool historySilent = silentRun >= (int64_t) (head.count - 1) * P + headPos + chunk + P;
    const bool windowSilent = silentRun >= (int64_t) P + headPos + chunk;
    const bool allSilent = windowSilent && historySilent;

    for (int c = 0; c < numChannels; ++c)
    {
        // The older partitions' share of this segment is the same for all its calls.
        if (headPos == 0)
        {
            std::memset (head.accumulator (c), 0, (size_t) N * sizeof (float));
            if (! historySilent)
                accumulateHistory (head, c, 1, head.count, head.newest);
        }

        float* window = head.window (c);
        copyOrZero (window + P + headPos, in[c], chunk);

        float* current = head.slot (c, head.newest);
        if (windowSilent)
        {
            std::memset (current, 0, (size_t) N * sizeof (float));
            if (allSilent)
            {
                if (! add)
                    std::memset (out[c], 0, (size_t) chunk * sizeof (float));
                continue;
            }
        }
        else
        {
            head.plan.forwardSplit (window, current);
        }

        float* sum = mix.data();
        std::memcpy (sum, head.accumulator (c), (size_t) N * sizeof (float));
        if (! windowSilent)
        {
            const float* x = current;
            const float* h = head.responseSpectrum (0);
            binmath::multiplyAccumulate (sum, &x, &h, 1, N);
        }
        head.plan.backwardSplit (sum, scratch.data());

        // Overlap-save: the second half holds the current segment's output.
        const float* result = scratch.data() + P + headPos;
        if (add)
            addInto (out[c], result, chunk);
        else
            std::memcpy (out[c], result, (size_t) chunk * sizeof (float));
    }

    headPos += chunk;
    if (headPos == P)
    {
        headPos = 0;
        for (int c = 0; c < numChannels; ++c)
        {
            float* window = head.window (c);
            std::memcpy (window, window + P, (size_t) P * sizeof (float));
            std::memset (window + P, 0, (size_t) P * sizeof (float));
        }
        head.newest = (head.newest + 1) % head.count;
    }
}

float PartitionedConvolver::taskWeight (const Stage& st, int task) const noexcept
{
    const int batches = (st.numTasks / numChannels) - 2;
    if (task < numChannels)
        return st.transformWeight;
    if (task < numChannels * (1 + batches))
    {
        const int batch = (task - numChannels) / numChannels;
        return (float) std::min (productsPerTask, st.count - batch * productsPerTask);
    }
    return st.transformWeight + 0.25f;
}

void PartitionedConvolver::runTask (Stage& st, int task) noexcept
{
    const int batches = (st.numTasks / numChannels) - 2;
    if (task < numChannels)
    {
        // The window holds the previous and the just completed segment.
        const int c = task;
        float* spectrum = st.slot (c, st.newest);
        if (st.silenceAtStart >= 2 * (int64_t) st.partSize)
        {
            std::memset (spectrum, 0, (size_t) st.fftSize * sizeof (float));
        }
        else
        {
            st.plan.forwardSplit (st.window (c), spectrum);
        }
        std::memset (st.accumulator (c), 0, (size_t) st.fftSize * sizeof (float));
        return;
    }

    if (task < numChannels * (1 + batches))
    {
        const int batch = (task - numChannels) / numChannels;
        const int c = (task - numChannels) % numChannels;
        const int first = batch * productsPerTask;
        accumulateHistory (st, c, first, std::min (st.count, first + productsPerTask), st.newest);
        return;
    }

    const int c = task - numChannels * (1 + batches);
    float* acc = st.accumulator (c);
    st.plan.backwardSplit (acc, scratch.data());

    // Segment m's output starts at m * Q + offset; the job started when segment m was
    // complete, at (m + 1) * Q.
    const int64_t at = st.jobStart - st.partSize + st.offset;
    const float* result = scratch.data() + st.partSize;
    float* channelRing = ring.data() + (size_t) c * (size_t) ringSize;
    const int start = (int) (at & (ringSize - 1));
    const int first = std::min (st.partSize, ringSize - start);
    addInto (channelRing + start, result, first);
    addInto (channelRing, result + first, st.partSize - first);
}

void PartitionedConvolver::startJob (Stage& st) noexcept
{
    for (int c = 0; c < numChannels; ++c)
    {
        float* window = st.window (c);
        std::memcpy (window, window + st.partSize, (size_t) st.partSize * sizeof (float));
        std::memcpy (window + st.partSize, st.fill (c), (size_t) st.partSize * sizeof (float));
    }
    st.newest = (st.newest + 1) % st.count;
    st.jobStart = time;
    st.task = 0;
    st.done = 0.0f;
    st.silenceAtStart = silentRun;

    // With every segment in the history silent the job would add nothing: only the new
    // (silent) spectrum is stored.
    st.jobActive = silentRun < (int64_t) (st.count + 1) * st.partSize;
    if (! st.jobActive)
        for (int c = 0; c < numChannels; ++c)
            std::memset (st.slot (c, st.newest), 0, (size_t) st.fftSize * sizeof (float));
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
        st.jobActive = false;
}

void PartitionedConvolver::process (const float* const* inputs, int numInputs, float* const* outputs, int numOutputs,
                                    int numSamples, bool addToOutputs) noexcept
{
    if (! prepared || numSamples <= 0)
        return;

    const float* in[maxChannels];
    float* out[maxChannels];
    int done = 0;

    while (done < numSamples)
    {
        const int chunk = std::min (numSamples - done, headSize - headPos);

        bool sounding = false;
        for (int c = 0; c < numChannels; ++c)
        {
            const bool hasInput = inputs != nullptr && c < numInputs && inputs[c] != nullptr;
            in[c] = hasInput ? inputs[c] + done : nullptr;
            for (int i = 0; hasInput && ! sounding && i < chunk; ++i)
                sounding = in[c][i] != 0.0f;
            const bool hasOutput = outputs != nullptr && c < numOutputs && outputs[c] != nullptr;
            out[c] = hasOutput ? outputs[c] + done : dropped.data();
        }

        silentRun = sounding ? 0 : std::min (foreverSilent, silentRun + chunk);
        processHead (in, out, chunk, addToOutputs);

        if (ringSize > 0)
        {
            const int start = (int) (time & (ringSize - 1));
            for (int c = 0; c < numChannels; ++c)
            {
                // The head's segment never crosses the ring's end: both are powers of two.
                float* pending = ring.data() + (size_t) c * (size_t) ringSize + start;
                if (out[c] != dropped.data())
                    addInto (out[c], pending, chunk);
                std::memset (pending, 0, (size_t) chunk * sizeof (float));
            }

            for (int s = 1; s < numStages; ++s)
            {
                auto& st = stages[(size_t) s];
                const int at = (int) (time & (st.partSize - 1));
                for (int c = 0; c < numChannels; ++c)
                    copyOrZero (st.fill (c) + at, in[c], chunk);
            }
        }

        time += chunk;
        done += chunk;

        for (int s = 1; s < numStages; ++s)
        {
            auto& st = stages[(size_t) s];
            if ((time & (st.partSize - 1)) == 0)
            {
                advanceJob (st, true); // due before its output is first read
                startJob (st);
            }
            advanceJob (st, false);
        }
    }
}
