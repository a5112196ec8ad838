#include "engine/IREngine.h"

#include <cmath>
#include <iostream>

namespace
{
int64_t nextPowerOfTwoAtLeast (int64_t value) noexcept
{
    int64_t p = 1;
    while (p < value && p < IREngine::maxTransformSize)
        p <<= 1;
    return p;
}

int exponentOf (int64_t powerOfTwo) noexcept
{
    int g = 0;
    while (((int64_t) 1 << g) < powerOfTwo)
        ++g;
    return g;
}

void zeroNonFinite (juce::AudioBuffer<float>& buffer) noexcept
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        float* samples = buffer.getWritePointer (ch);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (samples[i]))
                samples[i] = 0.0f;
    }
}
} // namespace

void IREngine::createIRsum (float mic1On, float mic2On, float solo1, float solo2, float balance,
                            int blockLength, float eco)
{
    const int previousLength = IRsum.getNumSamples();

    mixMicIRs (micIRs, mic1On, mic2On, solo1, solo2, balance);
    fitIRsumLength (previousLength, blockLength, eco);

    prepareConvolution (IRsum);

    std::cout << "\nnew IRsum was created\t\tChannels:\t" << IRsum.getNumChannels() << std::endl;
}

void IREngine::mixMicIRs (const std::array<juce::AudioBuffer<float>, 2>& responses, float mic1On, float mic2On,
                          float solo1, float solo2, float balance)
{
    const bool takesPart[2] = { mic1On == 1.0f, mic2On == 1.0f };

    // The length counts every microphone that is on, also one silenced by the other's solo.
    int length = 0;
    for (size_t k = 0; k < 2; ++k)
        if (takesPart[k])
            length = juce::jmax (length, responses[k].getNumSamples());

    bool silenced[2] = { false, false };
    if (mic1On != 0.0f && solo1 != 0.0f)
        silenced[1] = true;
    else if (mic2On != 0.0f && solo2 != 0.0f)
        silenced[0] = true;

    const float gains[2] = { std::abs (0.5f * (balance - 1.0f)), std::abs (0.5f * (balance + 1.0f)) };

    IRsum.setSize (1, length, false, false, true); // keeps its memory between rebuilds
    IRsum.clear();
    if (length == 0)
        return;

    float* h = IRsum.getWritePointer (0);

    for (size_t k = 0; k < 2; ++k)
    {
        const auto& response = responses[k];
        const float gain = gains[k];

        // Only channel 0 of a response takes part; a gain of exactly 0 silences it
        // whatever it holds.
        if (! takesPart[k] || silenced[k] || response.getNumChannels() == 0 || gain == 0.0f)
            continue;

        const float* source = response.getReadPointer (0);
        const int n = juce::jmin (length, response.getNumSamples());

        if (gain == 1.0f)
            for (int i = 0; i < n; ++i)
                h[i] += source[i];
        else
            for (int i = 0; i < n; ++i)
                h[i] += gain * source[i];
    }

    // A NaN or infinite balance must not reach the response spectra.
    zeroNonFinite (IRsum);
}

void IREngine::fitIRsumLength (int previousLength, int blockLength, float eco)
{
    const int length = IRsum.getNumSamples();
    const int64_t block = juce::jlimit (0, maxTransformSize, blockLength);
    builtBlockLength = (int) block;
    ecoResponse = eco == 1.0f && length > 0;

    // The convolver needs a transform of at least 32 samples that holds a whole block.
    const int64_t floor = juce::jmax ((int64_t) minTransformSize, nextPowerOfTwoAtLeast (block));
    const int64_t fullLength = juce::jmax (floor, nextPowerOfTwoAtLeast ((int64_t) length + block - 1));
    int64_t finalLength = fullLength;

    if (eco == 1.0f && length > 0)
    {
        const float* h = IRsum.getReadPointer (0);
        const int g = exponentOf (fullLength);

        // The partial sums the search needs, each a plain sum from the first sample in
        // order; one pass collects them all.
        int64_t limits[64] = {};
        float partialSums[64] = {};
        for (int r = 1; r <= g - 1; ++r)
            limits[r] = ((int64_t) 1 << r) - block + 1;

        float sum = 0.0f;
        {
            int next = 1; // limits grow with r
            while (next <= g - 1 && limits[next] <= 0)
                partialSums[next++] = 0.0f;

            for (int i = 0; i < length; ++i)
            {
                while (next <= g - 1 && limits[next] == i)
                    partialSums[next++] = sum;
                sum += std::abs (h[i]);
            }
            while (next <= g - 1)
                partialSums[next++] = sum;
        }

        const float threshold = 0.75f * sum;
        int64_t ecoLength = fullLength;

        for (int r = g - 1; r >= 1; --r)
        {
            if (threshold >= partialSums[r] || limits[r] < 0)
            {
                ecoLength = (int64_t) 1 << (r + 1);
                break;
            }
        }

        ecoLength = juce::jmax (ecoLength, floor);

        const int e = (int) ecoLength;
        IRsum.setSize (1, e, true, true, true);

        const int fadeStart = (int) ((float) e * 0.75f);
        const float step = 1.0f / (float) (e - fadeStart);
        float gain = 1.0f;
        float* samples = IRsum.getWritePointer (0);
        for (int i = fadeStart; i < e; ++i)
        {
            samples[i] *= gain;
            gain -= step;
        }

        finalLength = ecoLength;
    }
    else
    {
        IRsum.setSize (1, (int) fullLength, true, true, true);
    }

    IRsum.applyGain (6.0f);
    zeroNonFinite (IRsum);

    if (finalLength < previousLength)
        cutTails();
}
