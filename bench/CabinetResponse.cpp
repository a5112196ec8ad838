/*
 * Builds a repeatable test response from fixed damped sines plus filtered, decaying noise, scales
 * it to an absolute sum of 1, and measures where a response's trailing zeros begin. The scaling
 * comes last, so it covers the forced last sample too.
 */
#include "CabinetResponse.h"

#include <cmath>
#include <random>

juce::AudioBuffer<float> makeCabinetResponse (int length, double sampleRate)
{
    juce::AudioBuffer<float> response (1, length);
    float* h = response.getWritePointer (0);

    struct Resonance
    {
        double frequency, decaySeconds, amplitude;
    };
    // Cabinet body, speaker cone and breakup peaks.
    const Resonance resonances[] = { { 110.0, 0.020, 0.30 }, { 750.0, 0.006, 0.25 },
                                     { 1800.0, 0.003, 0.40 }, { 3500.0, 0.0015, 0.35 } };

    std::mt19937 random (20261215u);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
    const double tailDecay = (double) length / 9.0; // exp(-9): about -78 dB at the end
    float lowPassed = 0.0f;

    for (int n = 0; n < length; ++n)
    {
        // One-pole low-pass: the weights 0.6 and 0.4 add up to 1, so the noise stays within -1 to
        // 1.
        lowPassed = 0.6f * lowPassed + 0.4f * uniform (random);
        double value = 0.5 * std::exp (-(double) n / tailDecay) * (double) lowPassed;

        const double t = (double) n / sampleRate;
        for (const auto& r : resonances)
            value += r.amplitude * std::exp (-t / r.decaySeconds)
                     * std::sin (2.0 * juce::MathConstants<double>::pi * r.frequency * t + 0.3);

        h[n] = (float) value;
    }

    // The noise keeps the tail above zero; make sure of the last sample all the same.
    if (length > 0 && h[length - 1] == 0.0f)
        h[length - 1] = 1.0e-6f;

    double sum = 0.0;
    for (int n = 0; n < length; ++n)
        sum += std::abs ((double) h[n]);
    // A zero length leaves the sum at 0 and skips the division.
    if (sum > 0.0)
        response.applyGain ((float) (1.0 / sum));

    return response;
}

int responseReach (const juce::AudioBuffer<float>& response)
{
    int reach = 0;
    for (int ch = 0; ch < response.getNumChannels(); ++ch)
    {
        const float* samples = response.getReadPointer (ch);
        // Later channels are searched down to the reach found so far: after a reach of 100, the
        // next channel stops at index 100. A silent channel leaves it unchanged.
        for (int i = response.getNumSamples(); i > reach; --i)
            if (samples[i - 1] != 0.0f)
            {
                reach = i;
                break;
            }
    }
    return reach;
}
