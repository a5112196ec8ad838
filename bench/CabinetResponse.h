#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// A deterministic synthetic cabinet-like impulse response of exactly `length` samples
// (its last sample is not zero), one channel, normalised like a library file (absolute
// sum 1): a few damped resonances over low-passed noise with an exponential decay of
// about 80 dB over the length. The same length always gives the same samples.
juce::AudioBuffer<float> makeCabinetResponse (int length, double sampleRate);

// The index of the last non-zero sample plus one, over all channels.
int responseReach (const juce::AudioBuffer<float>& response);
