#include "engine/IREngine.h"

#include <algorithm>
#include <cmath>

namespace
{
// Earlier responses fade out over this much time when more change within one response's
// length than the convolvers keep whole.
constexpr double fadeSeconds = 0.005;
// How long a new response may wait for a spare convolver before a tail gives way.
constexpr double maxHandOverWaitSeconds = 0.1;
// Far beyond any real session rate: above it the fade and the wait are timed as at this rate.
constexpr double maxTimedRate = 1.0e9;
} // namespace

void IREngine::reserveConvolution (int blockLength, int responseLength)
{
    const std::lock_guard<std::mutex> lock (serviceLock);
    configured = true;
    blockSize = juce::jlimit (1, PartitionedConvolver::maxBlockSize, blockLength);
    // What the microphones play now counts too: after a rate change they may still hold
    // longer responses of the old rate folder.
    reservedLength = juce::jmax (longestResponse(), juce::jlimit (0, maxIRFileSamples, responseLength));
    const int longest = reservedLength;
    const double rate = library.getSessionRate();
    // Bounded so that no rate a host may give overflows the sample counts below.
    const double knownRate = std::isfinite (rate) && rate > 0.0 ? std::min (rate, maxTimedRate) : 48000.0;
    const int fade = (int) std::ceil (knownRate * fadeSeconds);
    maxHandOverWait = (int64_t) std::ceil (knownRate * maxHandOverWaitSeconds);
    sounding.configure (longest, 2, blockSize, fade);

    // IRsum and the eco-shaped responses: the longest response padded for a block.
    // Allocating here is allowed even in realtime use: the host is not processing.
    const int need = workspaceFor (longest, blockLength);
    if (workspace == nullptr || workspace->capacity < need)
        growWorkspace (need);
}

void IREngine::prepareConvolution (const juce::AudioBuffer<float>& response)
{
    configureOnFirstUse();
    const float* samples = response.getNumChannels() > 0 ? response.getReadPointer (0) : nullptr;
    if (sounding.start (samples, response.getNumSamples(), nullptr, 0, 1.0f, 0.0f, ! realtime))
    {
        // The next rebuild hands the microphones' responses over again.
        responsesChanged = true;
        handOverPending = false;
        handOverWaited = 0;
    }
}

void IREngine::configureOnFirstUse()
{
    // Used without a host's preparation (tools, tests): the convolvers are made for the
    // block length the response was first built for.
    if (! configured && ! realtime)
        reserveConvolution (juce::jmax (1, builtBlockLength), 0);
}

juce::AudioBuffer<float> IREngine::process (const juce::AudioBuffer<float>& buffer, int numInputChannels)
{
    juce::AudioBuffer<float> result;
    process (buffer, numInputChannels, result);
    return result;
}

void IREngine::process (const juce::AudioBuffer<float>& buffer, int numInputChannels, juce::AudioBuffer<float>& result)
{
    const int numSamples = buffer.getNumSamples();
    const int numInputs = juce::jlimit (0, juce::jmin (buffer.getNumChannels(), PartitionedConvolver::maxChannels),
                                        numInputChannels);
    const int numOutputs = juce::jmax (irsumChannels, numInputs);

    result.setSize (numOutputs, numSamples, false, false, true);
    process (buffer.getArrayOfReadPointers(), numInputs, result.getArrayOfWritePointers(), numOutputs, numSamples);
}

void IREngine::process (const float* const* inputs, int numInputs, float* const* outputs, int numOutputs,
                        int numSamples)
{
    if (numSamples <= 0)
        return;

    // A response change that found no convolver free is handed over as soon as one is.
    if (handOverPending)
    {
        handOver();
        if (handOverPending)
            handOverWaited += numSamples;
    }

    sounding.process (inputs, juce::jmax (0, numInputs), outputs, juce::jmax (0, numOutputs), numSamples);
}
