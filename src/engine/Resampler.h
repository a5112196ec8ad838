#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// Brings a whole response from the rate it was recorded at to the rate it is played at:
// band-limited, linear-phase resampling with libsoxr at its very-high-quality setting
// (passband flat to 0.913 of the lower Nyquist frequency, images and aliases 170 dB
// down), without delay: sample 0 stays at time 0. Runs once per file, never on the audio
// thread.
namespace Resampler
{
// The rates a file may have and the largest ratio between the two rates; outside them a
// file is refused rather than resampled.
constexpr double minRate = 1000.0;
constexpr double maxRate = 1536000.0;
constexpr double maxRatio = 64.0;

bool accepts (double fromRate, double toRate) noexcept;

// Every channel of input at fromRate into output at toRate (output's old content is
// replaced). The output holds round (length * toRate / fromRate) samples, at most
// maxSamples. False when the rates are not accepted, the result would be longer than
// maxSamples or the resampler fails.
bool resample (const juce::AudioBuffer<float>& input, double fromRate, double toRate, int maxSamples,
               juce::AudioBuffer<float>& output);
} // namespace Resampler
