#include "engine/IREngine.h"

#include <cstring>
#include <new>

// Working memory of one convolution call, kept between calls so that an ordinary block
// allocates nothing. It grows when the transform size or the channel count grows and is
// never shrunk; only the first transformSize floats of each block are used.
struct IREngine::Workspace
{
    int capacity = 0;         // floats per aligned block
    int numInputSpectra = 0;  // slots in inputSpectra
    AlignedBuffer timeFrame, productSpectrum, inverseFrame;
    std::unique_ptr<AlignedBuffer[]> inputSpectra;
    juce::AudioBuffer<float> blockResult;
};

void IREngine::WorkspaceDeleter::operator() (Workspace* w) const noexcept
{
    delete w;
}

void IREngine::releaseConvolution()
{
    for (auto& convolver : partitioned)
        convolver.release();
    currentPartitioned = -1;
    irSpectra.reset();
    numIRSpectra = 0;
    irSpectrumSize = 0;
    irReach = 0;
    overlapBuffer.setSize (0, 0);
    fftSetup.release();
    workspace.reset();
}

bool IREngine::ensureWorkspace (int transformSize, int numInputSpectra, int numOutputChannels)
{
    if (workspace == nullptr)
    {
        workspace.reset (new (std::nothrow) Workspace());
        if (workspace == nullptr)
            return false;
    }

    auto& w = *workspace;

    if (transformSize > w.capacity || numInputSpectra > w.numInputSpectra)
    {
        const int capacity = juce::jmax (transformSize, w.capacity);
        const int slots = juce::jmax (numInputSpectra, w.numInputSpectra);

        // Everything is rebuilt at the new size; until that succeeds the workspace counts
        // as empty, so a failed allocation never leaves a block that is too small.
        w.capacity = 0;
        w.numInputSpectra = 0;
        w.inputSpectra.reset();
        if (! w.timeFrame.resize ((size_t) capacity) || ! w.productSpectrum.resize ((size_t) capacity)
            || ! w.inverseFrame.resize ((size_t) capacity))
            return false;

        std::unique_ptr<AlignedBuffer[]> spectra (new (std::nothrow) AlignedBuffer[(size_t) juce::jmax (1, slots)]);
        if (spectra == nullptr)
            return false;

        for (int j = 0; j < slots; ++j)
            if (! spectra[(size_t) j].resize ((size_t) capacity))
                return false;

        w.inputSpectra = std::move (spectra);
        w.capacity = capacity;
        w.numInputSpectra = slots;
    }

    w.blockResult.setSize (numOutputChannels, transformSize, false, false, true);
    return true;
}

void IREngine::cutTails()
{
    if (! overlapBuffer.hasBeenCleared())
        overlapBuffer.clear();
    for (auto& convolver : partitioned)
        convolver.clearTail();
}

const PartitionedConvolver* IREngine::getPartitionedConvolver() const noexcept
{
    return currentPartitioned >= 0 ? &partitioned[(size_t) currentPartitioned] : nullptr;
}

int IREngine::getNumSoundingConvolvers() const noexcept
{
    int n = currentPartitioned >= 0 ? 1 : 0;
    for (int i = 0; i < maxSoundingResponses; ++i)
        if (i != currentPartitioned && partitioned[(size_t) i].isPrepared() && ! partitioned[(size_t) i].isSilent())
            ++n;
    return n;
}

namespace
{
// Gives buffer room for channels x samples without changing what it holds, so that later
// resizes within that room (with avoidReallocating) take no memory from the system.
void reserveRoom (juce::AudioBuffer<float>& buffer, int channels, int samples)
{
    juce::AudioBuffer<float> held;
    held.makeCopyOf (buffer);
    buffer.setSize (juce::jmax (channels, buffer.getNumChannels()), juce::jmax (samples, buffer.getNumSamples()), false,
                    false, true);
    buffer.makeCopyOf (held, true);
}
} // namespace

void IREngine::reserveConvolution (int blockLength, int responseLength)
{
    // The response that a rebuild makes is at least as long as the block.
    const int length = juce::jlimit (0, maxIRFileSamples, juce::jmax (responseLength, blockLength));

    // The loaded responses (stereo files included) and IRsum, padded to a power of two.
    for (auto& response : micIRs)
        reserveRoom (response, 2, length);
    reserveRoom (IRsum, 1, (int) juce::jmin ((int64_t) maxTransformSize, (int64_t) juce::nextPowerOfTwo (length + juce::jmax (1, blockLength))));
    for (int i = 0; i < maxSoundingResponses; ++i)
        if (i != currentPartitioned && (! partitioned[(size_t) i].isPrepared() || partitioned[(size_t) i].isSilent()))
            partitioned[(size_t) i].reserve (length, partitionedChannels, juce::jmax (1, blockLength));
}

void IREngine::preparePartitioned (const juce::AudioBuffer<float>& response)
{
    // The current convolver becomes a tail: fed silence, it plays out what it was given.
    if (currentPartitioned >= 0)
        retiredAt[(size_t) currentPartitioned] = ++retirements;
    currentPartitioned = -1;

    if (response.getNumChannels() == 0)
        return;

    // A free convolver, else the one whose tail has sounded longest (cut short).
    int chosen = -1;
    for (int i = 0; i < maxSoundingResponses && chosen < 0; ++i)
        if (! partitioned[(size_t) i].isPrepared() || partitioned[(size_t) i].isSilent())
            chosen = i;
    if (chosen < 0)
    {
        chosen = 0;
        for (int i = 1; i < maxSoundingResponses; ++i)
            if (retiredAt[(size_t) i] < retiredAt[(size_t) chosen])
                chosen = i;
    }

    auto& convolver = partitioned[(size_t) chosen];
    if (convolver.prepare (response.getReadPointer (0), response.getNumSamples(), partitionedChannels,
                           juce::jmax (1, builtBlockLength)))
        currentPartitioned = chosen;
}

void IREngine::prepareConvolution (const juce::AudioBuffer<float>& response)
{
    const int n = response.getNumSamples();
    const int numChannels = response.getNumChannels();

    // The spectra count as missing until every channel has been transformed.
    irSpectrumSize = 0;

    if (! ecoResponse)
    {
        preparePartitioned (response);
        return;
    }

    if (currentPartitioned >= 0)
        retiredAt[(size_t) currentPartitioned] = ++retirements;
    currentPartitioned = -1;

    if (numChannels > numIRSpectra)
    {
        std::unique_ptr<AlignedBuffer[]> table (new (std::nothrow) AlignedBuffer[(size_t) numChannels]);
        if (table == nullptr)
            return;
        for (int c = 0; c < numIRSpectra; ++c)
            table[(size_t) c] = std::move (irSpectra[(size_t) c]);
        irSpectra = std::move (table);
        numIRSpectra = numChannels;
    }

    if (n <= 0 || numChannels == 0)
        return;

    irReach = 0;
    for (int c = 0; c < numChannels; ++c)
    {
        const float* samples = response.getReadPointer (c);
        for (int i = n; i > irReach; --i)
        {
            if (samples[i - 1] != 0.0f)
            {
                irReach = i;
                break;
            }
        }
    }

    // A temporary plan: the cached one belongs to the block loop and follows N there.
    FFTPlan plan;
    AlignedBuffer scratch;
    if (! plan.prepare (n) || ! scratch.resize ((size_t) n))
        return;

    for (int c = 0; c < numChannels; ++c)
    {
        std::memcpy (scratch.data(), response.getReadPointer (c), (size_t) n * sizeof (float));

        auto& slot = irSpectra[(size_t) c];
        if (! slot.resize ((size_t) n))
            return;

        plan.forward (scratch.data(), slot.data());
    }

    irSpectrumSize = n;
}

juce::AudioBuffer<float> IREngine::process (const juce::AudioBuffer<float>& buffer, int numInputChannels)
{
    juce::AudioBuffer<float> result;
    process (buffer, numInputChannels, result);
    return result;
}

void IREngine::process (const juce::AudioBuffer<float>& buffer, int numInputChannels,
                        juce::AudioBuffer<float>& result)
{
    const int numSamples = buffer.getNumSamples();
    const int numInputs = juce::jlimit (0, buffer.getNumChannels(), numInputChannels);

    if (ecoResponse)
        convolve (buffer, IRsum.getNumChannels(), IRsum.getNumSamples(), numInputChannels, result);
    else
        processPartitioned (buffer, numInputs, result);

    addTails (result, numSamples);
}

void IREngine::processPartitioned (const juce::AudioBuffer<float>& buffer, int numInputs,
                                   juce::AudioBuffer<float>& result)
{
    const int numSamples = buffer.getNumSamples();
    const int numOutputs = juce::jmax (IRsum.getNumChannels(), numInputs);

    result.setSize (numOutputs, numSamples, false, false, true);
    result.clear();

    // More channels than the convolver was made for (never from the processor, whose
    // buses have two): it is made again for them, from IRsum.
    if (numInputs > partitionedChannels && IRsum.getNumChannels() > 0)
    {
        partitionedChannels = juce::jmin (numInputs, PartitionedConvolver::maxChannels);
        if (currentPartitioned >= 0)
            partitioned[(size_t) currentPartitioned].prepare (IRsum.getReadPointer (0), IRsum.getNumSamples(),
                                                             partitionedChannels, juce::jmax (1, builtBlockLength));
    }

    if (currentPartitioned >= 0 && numSamples > 0)
        partitioned[(size_t) currentPartitioned].process (buffer.getArrayOfReadPointers(), numInputs,
                                                          result.getArrayOfWritePointers(), numOutputs, numSamples, true);

    drainOverlap (result, numSamples);
}

void IREngine::addTails (juce::AudioBuffer<float>& result, int numSamples)
{
    if (numSamples <= 0)
        return;

    for (int i = 0; i < maxSoundingResponses; ++i)
    {
        auto& tail = partitioned[(size_t) i];
        if (i == currentPartitioned || ! tail.isPrepared() || tail.isSilent())
            continue;
        tail.process (nullptr, 0, result.getArrayOfWritePointers(), result.getNumChannels(), numSamples, true);
    }
}

void IREngine::drainOverlap (juce::AudioBuffer<float>& result, int numSamples)
{
    // What the single transform of an eco response left behind plays out after a switch
    // to normal mode, as it would have under that transform.
    if (overlapBuffer.hasBeenCleared() || numSamples <= 0)
        return;

    const int n = overlapBuffer.getNumSamples();
    const int played = juce::jmin (numSamples, n);
    for (int d = 0; d < juce::jmin (overlapBuffer.getNumChannels(), result.getNumChannels()); ++d)
        result.addFrom (d, 0, overlapBuffer, d, 0, played);

    overlapDrained += played;
    if (overlapDrained >= n)
    {
        overlapBuffer.clear();
        return;
    }
    for (int d = 0; d < overlapBuffer.getNumChannels(); ++d)
    {
        float* tail = overlapBuffer.getWritePointer (d);
        std::memmove (tail, tail + played, (size_t) (n - played) * sizeof (float));
        std::memset (tail + (n - played), 0, (size_t) played * sizeof (float));
    }
}

juce::AudioBuffer<float> IREngine::convolve (const juce::AudioBuffer<float>& input, int numResponseChannels,
                                             int responseLength, int numInputChannels)
{
    juce::AudioBuffer<float> output;
    convolve (input, numResponseChannels, responseLength, numInputChannels, output);
    return output;
}

void IREngine::convolve (const juce::AudioBuffer<float>& input, int numResponseChannels, int responseLength,
                         int numInputChannels, juce::AudioBuffer<float>& output)
{
    const int numSamples = input.getNumSamples();
    const int numInputs = juce::jlimit (0, input.getNumChannels(), numInputChannels);
    const int numResponses = juce::jmax (0, numResponseChannels);
    const int numOutputs = juce::jmax (numResponses, numInputs);
    const int n = responseLength;

    output.setSize (numOutputs, numSamples, false, false, true);
    output.clear();

    // No response yet, or spectra that do not match the response asked for (they are
    // missing, were computed for another length, or their transform could not be set
    // up): the block stays silent and the state is left as it is.
    if (n <= 0 || numResponses == 0 || numResponses > numIRSpectra || irSpectrumSize != n
        || numSamples == 0)
        return;

    for (int r = 0; r < numResponses; ++r)
        if (irSpectra[(size_t) r].data() == nullptr)
            return;

    if (! fftSetup.prepare (n))
        return;

    if (! ensureWorkspace (n, numInputs, numOutputs))
        return;

    if (overlapBuffer.getNumChannels() != numOutputs || overlapBuffer.getNumSamples() != n)
        overlapBuffer.setSize (numOutputs, n, true, true, true);

    auto& w = *workspace;
    auto& blockResult = w.blockResult;
    overlapDrained = 0;
    const float scale = 1.0f / (float) n;

    // A block longer than the transform is convolved in consecutive pieces, each
    // overlap-added like a block of its own. Pieces of N - M + 1 samples are exact for a
    // response reaching M samples; they are kept to at least N / 2 so that a response
    // filling the transform (eco mode) costs at most two transforms per N samples, and
    // wraps the way a block as long as N would.
    const int pieceLength = numSamples <= n ? numSamples : juce::jlimit (juce::jmax (1, n / 2), n, n - irReach + 1);

    for (int pieceStart = 0; pieceStart < numSamples; pieceStart += pieceLength)
    {
        const int piece = juce::jmin (pieceLength, numSamples - pieceStart);

        blockResult.clear();

        for (int j = 0; j < numInputs; ++j)
        {
            float* frame = w.timeFrame.data();
            std::memcpy (frame, input.getReadPointer (j, pieceStart), (size_t) piece * sizeof (float));
            std::memset (frame + piece, 0, (size_t) (n - piece) * sizeof (float));
            fftSetup.forward (frame, w.inputSpectra[(size_t) j].data());
        }

        for (int r = 0; r < numResponses; ++r)
        {
            for (int j = 0; j < numInputs; ++j)
            {
                std::memset (w.productSpectrum.data(), 0, (size_t) n * sizeof (float));
                fftSetup.convolveAccumulate (w.inputSpectra[(size_t) j].data(), irSpectra[(size_t) r].data(),
                                            w.productSpectrum.data(), scale);
                fftSetup.backward (w.productSpectrum.data(), w.inverseFrame.data());

                // One input: it goes to the response's channel. Several: each input keeps
                // its own channel, with no crosstalk.
                const int d = numInputs <= 1 ? r : j;
                blockResult.addFrom (d, 0, w.inverseFrame.data(), n);
            }
        }

        for (int d = 0; d < numOutputs; ++d)
        {
            output.addFrom (d, pieceStart, blockResult, d, 0, piece);

            if (! overlapBuffer.hasBeenCleared())
            {
                output.addFrom (d, pieceStart, overlapBuffer, d, 0, piece);
                float* tail = overlapBuffer.getWritePointer (d);
                std::memmove (tail, tail + piece, (size_t) (n - piece) * sizeof (float));
                std::memset (tail + (n - piece), 0, (size_t) piece * sizeof (float));
            }

            // Onto a tail marked silent this copies and removes the mark.
            overlapBuffer.addFrom (d, 0, blockResult, d, piece, n - piece);
        }
    }
}
