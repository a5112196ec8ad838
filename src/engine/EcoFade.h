#pragma once

// The eco fade over the last quarter of e samples: from 1 at the fade's first sample s =
// trunc(0.75 e) down by 1/(e - s) per sample, the gain advanced by repeated
// single-precision addition (so the last sample keeps about 1/(e - s), not 0).
//
// Eco lengths are powers of two, and then e - s is one too: the step is a power of two
// and every gain 1 - j step is a float, so each addition of the chain is exact and the
// gains can be computed apart, in vectors, with the very same values. Any other length
// takes the chain (a rebuild in eco mode fades both microphones' responses on the audio
// thread, and a chain costs an addition's latency per sample).
//
// Only the first `present` samples are touched (all e when it is left out): a response
// shorter than the eco length is silence beyond its end, and silence needs no fade.
inline void applyEcoFade (float* samples, int e, int present = -1) noexcept
{
    const int fadeStart = (int) ((float) e * 0.75f);
    const int fadeLength = e - fadeStart;
    if (fadeLength <= 0)
        return;
    const float step = 1.0f / (float) fadeLength;
    const int end = (present < 0 || present > e) ? e : present;

    const bool exactSteps = (fadeLength & (fadeLength - 1)) == 0 && fadeLength <= (1 << 24);
    if (exactSteps)
    {
        float* fade = samples + fadeStart;
        for (int j = 0; j < end - fadeStart; ++j)
            fade[j] *= 1.0f - (float) j * step;
        return;
    }

    float gain = 1.0f;
    for (int i = fadeStart; i < end; ++i)
    {
        samples[i] *= gain;
        gain -= step;
    }
}
