#pragma once

#include <cmath>
#include <functional>

#include <juce_audio_processors/juce_audio_processors.h>

#include "processor/Speaker_KorvanesAudioProcessor.h"
#include "support/CaptureStdout.h"

// Plays a signal block by block through a processor, with a hook between blocks, for
// tests that change something while the processor runs and listen to what follows.
namespace playback
{
// A stereo test signal of numBlocks blocks: a tone with some noise, silent in the blocks
// from silentFrom up to (not including) silentTo, so that the convolver's tail of what
// came before has died away when the signal comes back.
inline juce::AudioBuffer<float> signalWithGap (int blockLength, int numBlocks, int silentFrom, int silentTo)
{
    juce::AudioBuffer<float> signal (2, blockLength * numBlocks);
    juce::Random random (1234);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < signal.getNumSamples(); ++i)
        {
            const int block = i / blockLength;
            const bool silent = block >= silentFrom && block < silentTo;
            const float value = (float) (0.05 * std::sin (0.031 * i * (ch + 1)) + 0.02 * (random.nextFloat() - 0.5f));
            signal.setSample (ch, i, silent ? 0.0f : value);
        }
    return signal;
}

// Prepares the processor for stereo blocks of blockLength at 44.1 kHz on the library under
// root, as a host does before it plays; the log goes nowhere.
inline void prepare (Speaker_KorvanesAudioProcessor& processor, const juce::File& root, int blockLength)
{
    processor.getEngine().setLibraryRoot (root);
    processor.setPlayConfigDetails (2, 2, 44100.0, blockLength);
    CaptureStdout quiet;
    processor.prepareToPlay (44100.0, blockLength);
}

// Plays every block of input through the processor (prepared by the caller) and returns
// the output; beforeBlock (block index) runs before each block. The processor's log goes
// nowhere.
inline juce::AudioBuffer<float> play (juce::AudioProcessor& processor, const juce::AudioBuffer<float>& input,
                                      int blockLength, const std::function<void (int)>& beforeBlock = {})
{
    CaptureStdout quiet;
    juce::AudioBuffer<float> output (2, input.getNumSamples());
    juce::AudioBuffer<float> block (2, blockLength);
    juce::MidiBuffer midi;
    for (int start = 0, index = 0; start < input.getNumSamples(); start += blockLength, ++index)
    {
        if (beforeBlock)
            beforeBlock (index);
        const int length = juce::jmin (blockLength, input.getNumSamples() - start);
        block.setSize (2, length, false, false, true);
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom (ch, 0, input, ch, start, length);
        processor.processBlock (block, midi);
        for (int ch = 0; ch < 2; ++ch)
            output.copyFrom (ch, start, block, ch, 0, length);
    }
    return output;
}

// Largest difference between a and b over [start, start + length) of both channels.
inline float maxDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int start, int length)
{
    float worst = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = start; i < start + length; ++i)
            worst = juce::jmax (worst, std::abs (a.getSample (ch, i) - b.getSample (ch, i)));
    return worst;
}
} // namespace playback
