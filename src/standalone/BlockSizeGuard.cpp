#include "standalone/BlockSizeGuard.h"

#include <algorithm>
#include <array>
#include <cstring>

void BlockSizeGuard::audioDeviceAboutToStart (juce::AudioIODevice* device)
{
    // The target asks the device for its length itself; a JACK period changed meanwhile
    // would give it another length than this guard's. The shorter of the lengths before
    // and after is within what it was prepared for either way.
    const int before = device != nullptr ? device->getCurrentBufferSizeSamples() : 0;
    target.audioDeviceAboutToStart (device);
    const int after = device != nullptr ? device->getCurrentBufferSizeSamples() : 0;
    preparedLength.store (std::min (before, after), std::memory_order_relaxed);
    longerBlockSeen.store (false, std::memory_order_relaxed);
    startedDevice.store (device);
}

void BlockSizeGuard::audioDeviceStopped()
{
    target.audioDeviceStopped();
}

void BlockSizeGuard::audioDeviceError (const juce::String& message)
{
    target.audioDeviceError (message);
}

void BlockSizeGuard::audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs,
                                                       float* const* outputs, int numOutputs, int numSamples,
                                                       const juce::AudioIODeviceCallbackContext& context)
{
    const int piece = preparedLength.load (std::memory_order_relaxed);

    // A device that gives no length is taken at its word, as the player takes it.
    if (piece <= 0 || numSamples <= piece)
    {
        target.audioDeviceIOCallbackWithContext (inputs, numInputs, outputs, numOutputs, numSamples, context);
        return;
    }

    longerBlockSeen.store (true, std::memory_order_relaxed);

    // The target was prepared for the device's channels and reads as many channel
    // pointers as that in every call: with more than the pieces can hold, the block is
    // silence until the target is prepared for the new length.
    if (numInputs > maxChannels || numOutputs > maxChannels)
    {
        for (int ch = 0; ch < numOutputs; ++ch)
            if (outputs[ch] != nullptr)
                std::memset (outputs[ch], 0, sizeof (float) * (size_t) numSamples);
        return;
    }

    const int ins = std::max (numInputs, 0);
    const int outs = std::max (numOutputs, 0);

    std::array<const float*, maxChannels> in {};
    std::array<float*, maxChannels> out {};

    // At most numSamples / piece + 1 rounds.
    for (int start = 0; start < numSamples; start += piece)
    {
        for (int ch = 0; ch < ins; ++ch)
            in[(size_t) ch] = inputs[ch] != nullptr ? inputs[ch] + start : nullptr;
        for (int ch = 0; ch < outs; ++ch)
            out[(size_t) ch] = outputs[ch] != nullptr ? outputs[ch] + start : nullptr;

        // The device's time stamp belongs to the block's first sample.
        const juce::AudioIODeviceCallbackContext none {};
        target.audioDeviceIOCallbackWithContext (in.data(), ins, out.data(), outs,
                                                 std::min (piece, numSamples - start),
                                                 start == 0 ? context : none);
    }
}
