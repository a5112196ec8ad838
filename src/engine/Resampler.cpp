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
    const double wanted = std::round ((double) length * toRate / fromRate);
    if (channels <= 0 || wanted > (double) maxSamples)
        return false;

    const auto outLength = (int) wanted;
    juce::AudioBuffer<float> result (channels, outLength);
    result.clear();
    if (length == 0 || outLength == 0)
    {
        output = std::move (result);
        return true;
    }

    // soxr consumes only the input that the output room asks for and flushes its filter
    // only once it has consumed all of it. Room for exactly the rounded length can ask
    // for less than the whole input when the rate falls by more than half, and then the
    // filter's delay (up to the whole response) is never flushed out: the room is made at
    // least one sample longer than the input's length at the new rate, and the surplus is
    // dropped.
    const auto room = (size_t) std::ceil ((double) length * toRate / fromRate) + 1;
    std::vector<float> made ((size_t) channels * room, 0.0f);
    std::vector<const float*> in ((size_t) channels);
    std::vector<float*> out ((size_t) channels);
    for (int c = 0; c < channels; ++c)
    {
        in[(size_t) c] = input.getReadPointer (c);
        out[(size_t) c] = made.data() + (size_t) c * room;
    }

    const soxr_io_spec_t io = soxr_io_spec (SOXR_FLOAT32_S, SOXR_FLOAT32_S);
    const soxr_quality_spec_t quality = soxr_quality_spec (SOXR_VHQ, SOXR_LINEAR_PHASE);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec (1);
    size_t used = 0, written = 0;
    const soxr_error_t error = soxr_oneshot (fromRate, toRate, (unsigned) channels, in.data(), (size_t) length, &used,
                                             out.data(), room, &written, &io, &quality, &runtime);
    if (error != nullptr || used < (size_t) length)
        return false;

    // soxr_oneshot takes out the filter's delay itself, so the output starts at time 0.
    for (int c = 0; c < channels; ++c)
    {
        const float* samples = out[(size_t) c];
        for (int i = 0; i < outLength; ++i)
        {
            if (! std::isfinite (samples[i]))
                return false;
            result.setSample (c, i, samples[i]);
        }
    }

    output = std::move (result);
    return true;
}
