/*
 * Converts a whole multichannel buffer between two sample rates in a single soxr call. The rates
 * are screened first, then the output length is worked out and held against the caller's limit.
 * The conversion goes into a local buffer that replaces output only once every sample has proved
 * finite, so a failure leaves output as it was.
 */
#include "engine/Resampler.h"

#include <cmath>
#include <vector>

#include <soxr.h>

bool Resampler::accepts (double fromRate, double toRate) noexcept
{
    const auto inRange = [] (double rate) { return std::isfinite (rate) && rate >= minRate && rate <= maxRate; };
    if (! inRange (fromRate) || ! inRange (toRate))
        return false;
    // The ratio is a limit of its own: 1000 to 96000 Hz lies within the rate range, but its ratio
    // of 96 is refused.
    const double ratio = toRate / fromRate;
    return ratio <= maxRatio && ratio >= 1.0 / maxRatio;
}

bool Resampler::resample (const juce::AudioBuffer<float>& input, double fromRate, double toRate, int maxSamples,
                          juce::AudioBuffer<float>& output)
{
    if (! accepts (fromRate, toRate))
        return false;

    const int channels = input.getNumChannels();
    const int length = input.getNumSamples();
    // Stays a double until it has passed the limit, so the cast to int cannot overflow. 48000
    // samples from 48000 to 44100 Hz give 44100.
    const double wanted = std::round ((double) length * toRate / fromRate);
    if (channels <= 0 || wanted > (double) maxSamples)
        return false;

    const auto outLength = (int) wanted;
    juce::AudioBuffer<float> result (channels, outLength);
    result.clear();
    // One sample from 48000 to 16000 Hz rounds to none, which is a success with no samples.
    if (length == 0 || outLength == 0)
    {
        output = std::move (result);
        return true;
    }

    std::vector<const float*> in ((size_t) channels);
    std::vector<float*> out ((size_t) channels);
    for (int c = 0; c < channels; ++c)
    {
        in[(size_t) c] = input.getReadPointer (c);
        out[(size_t) c] = result.getWritePointer (c);
    }

    const soxr_io_spec_t io = soxr_io_spec (SOXR_FLOAT32_S, SOXR_FLOAT32_S);
    const soxr_quality_spec_t quality = soxr_quality_spec (SOXR_VHQ, SOXR_LINEAR_PHASE);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec (1);
    size_t used = 0, made = 0;
    const soxr_error_t error = soxr_oneshot (fromRate, toRate, (unsigned) channels, in.data(), (size_t) length, &used,
                                             out.data(), (size_t) outLength, &made, &io, &quality, &runtime);
    if (error != nullptr)
        return false;

    // soxr_oneshot flushes the filter's delay itself, so the output starts at time 0;
    // what it did not fill (at most the last sample of a rounding) stays zero.
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < outLength; ++i)
            if (! std::isfinite (result.getSample (c, i)))
                return false;

    output = std::move (result);
    return true;
}
