#include "standalone/BlockSizeGuard.h"

#include <algorithm>
#include <array>
#include <cstring>

void BlockSizeGuard::audioDeviceAboutToStart (juce::AudioIODevice* device)
{
    target.audioDeviceAboutToStart (device);
    preparedLength.store (device != nullptr ? device->getCurrentBufferSizeSamples() : 0, std::memory_order_relaxed);
    longerBlockSeen.store (false, std::memory_order_relaxed);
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

    const int ins = std::clamp (numInputs, 0, maxChannels);
    const int outs = std::clamp (numOutputs, 0, maxChannels);
    for (int ch = outs; ch < numOutputs; ++ch)
        if (outputs[ch] != nullptr)
            std::memset (outputs[ch], 0, sizeof (float) * (size_t) numSamples);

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
