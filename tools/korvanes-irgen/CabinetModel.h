#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include <juce_audio_formats/juce_audio_formats.h>

// A deterministic model of a 12-inch guitar speaker in a closed cabinet, recorded by one
// microphone, and the writer of the demo response library built from it.
//
// The model is analogue: every filter is given by its frequency, Q and gain, realised as
// cookbook biquads at about 192 kHz and decimated to the file's rate, so the 44.1, 48 and
// 96 kHz files sound alike. One impulse runs through
//   closed-box resonance -> proximity bass -> body -> cone beaming and break-up -> high roll-off,
// then a muffled copy of the cabinet's back-wall reflection is added, and the whole
// response is delayed by the microphone's distance from the cloth with a windowed-sinc
// fractional delay. Header-only so that the tests can call the generator directly.
namespace CabinetModel
{
constexpr double pi = 3.14159265358979323846;

// Sound travels about 74 microseconds per inch.
constexpr double speedOfSound = 343.0;
constexpr double metresPerInch = 0.0254;

constexpr std::array<int, 3> sampleRates { 44100, 48000, 96000 };

// Peak level of every file: -1 dBFS.
constexpr double peakLevelDb = -1.0;

struct MicSetting
{
    int position = 4; // 0 Fred, 1 edge, 2 BBAE, 3 between, 4 centre of the dust cap
    int distance = 0; // 0 against the cloth, 1 half an inch, 2 one inch
    bool centre45 = false;
};

inline double distanceInches (int distance)
{
    return distance == 1 ? 0.5 : (distance == 2 ? 1.0 : 0.0);
}

inline double distanceDelaySeconds (int distance)
{
    return distanceInches (distance) * metresPerInch / speedOfSound;
}

// The 18 settings of the library: positions 0 to 3, centre, centre tilted; each at the
// three distances.
inline std::vector<MicSetting> allSettings()
{
    std::vector<MicSetting> settings;

    for (int position = 0; position <= 4; ++position)
        for (int tilt = 0; tilt < (position == 4 ? 2 : 1); ++tilt)
            for (int distance = 0; distance <= 2; ++distance)
                settings.push_back ({ position, distance, tilt != 0 });

    return settings;
}

inline juce::String fileNameFor (const MicSetting& s)
{
    static const char* const words[] = { "FRED45", "EDGE", "BBAE", "BETWEEN", "CENTRE" };
    const int position = juce::jlimit (0, 4, s.position);

    juce::String name ("Korvane JJ ");
    name << words[position];

    if (position == 4 && s.centre45)
        name << "45";

    if (s.distance == 1)
        name << (position == 2 ? "-half" : "-HALF");
    else if (s.distance == 2)
        name << "-1";
    else
        name << " 0";

    return name + ".wav";
}

// A few tens of milliseconds: long enough for the box resonance to die away.
inline int lengthForRate (int sampleRate)
{
    return sampleRate > 48000 ? 4096 : 2048;
}

//==============================================================================
// Cookbook biquads (bilinear transform with the centre frequency pre-warped).
struct Biquad
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double z1 = 0.0, z2 = 0.0;

    double process (double x)
    {
        const double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }

    static Biquad fromCoefficients (double b0, double b1, double b2, double a0, double a1, double a2)
    {
        Biquad q;
        q.b0 = b0 / a0;
        q.b1 = b1 / a0;
        q.b2 = b2 / a0;
        q.a1 = a1 / a0;
        q.a2 = a2 / a0;
        return q;
    }

    struct Angles
    {
        double cosw, alpha;
    };

    static Angles angles (double fs, double f, double q)
    {
        // Keep the frequency inside (0, Nyquist) so that a filter never becomes unstable.
        const double w = 2.0 * pi * juce::jlimit (1.0, 0.49 * fs, f) / fs;
        return { std::cos (w), std::sin (w) / (2.0 * q) };
    }

    static Biquad lowPass (double fs, double f, double q)
    {
        const auto [c, alpha] = angles (fs, f, q);
        return fromCoefficients ((1.0 - c) / 2.0, 1.0 - c, (1.0 - c) / 2.0, 1.0 + alpha, -2.0 * c, 1.0 - alpha);
    }

    static Biquad highPass (double fs, double f, double q)
    {
        const auto [c, alpha] = angles (fs, f, q);
        return fromCoefficients ((1.0 + c) / 2.0, -(1.0 + c), (1.0 + c) / 2.0, 1.0 + alpha, -2.0 * c, 1.0 - alpha);
    }

    static Biquad peak (double fs, double f, double q, double gainDb)
    {
        const auto [c, alpha] = angles (fs, f, q);
        const double a = std::pow (10.0, gainDb / 40.0);
        return fromCoefficients (1.0 + alpha * a, -2.0 * c, 1.0 - alpha * a,
                                 1.0 + alpha / a, -2.0 * c, 1.0 - alpha / a);
    }

    // Shelf slope S = 1.
    static Biquad lowShelf (double fs, double f, double gainDb)
    {
        const double a = std::pow (10.0, gainDb / 40.0);
        const auto [c, alphaAtQ1] = angles (fs, f, 1.0);
        const double alpha = alphaAtQ1 * std::sqrt (2.0); // sin(w)/2 * sqrt(2) for S = 1
        const double sq = 2.0 * std::sqrt (a) * alpha;
        return fromCoefficients (a * ((a + 1.0) - (a - 1.0) * c + sq),
                                 2.0 * a * ((a - 1.0) - (a + 1.0) * c),
                                 a * ((a + 1.0) - (a - 1.0) * c - sq),
                                 (a + 1.0) + (a - 1.0) * c + sq,
                                 -2.0 * ((a - 1.0) + (a + 1.0) * c),
                                 (a + 1.0) + (a - 1.0) * c - sq);
    }
};

//==============================================================================
// The analogue description of one microphone setting.
struct Voicing
{
    double boxHz = 85.0;          // closed-box resonance (second-order high-pass)
    double boxQ = 1.35;
    double proximityDb = 0.0;     // low shelf at 150 Hz: the pressure-gradient mic's bass lift
    double bodyDb = 0.0;          // broad low-mid warmth, more towards the edge
    double breakup = 1.0;         // scale of the cone break-up peaks and dips
    double radius = 0.0;          // 0 at the centre of the dust cap, 1 at its edge
    double cornerHz = 5600.0;     // high roll-off (fourth-order Butterworth)
    double reflectionGain = 0.1;  // back-wall reflection through the cone
};

inline Voicing voicingFor (const MicSetting& s)
{
    Voicing v;
    const int position = juce::jlimit (0, 4, s.position);

    // On axis the roll-off starts at 5.6 kHz at the centre and falls to 2.7 kHz at the edge as
    // the microphone leaves the stiff dust cap for the softer, earlier-breaking cone.
    const double radii[] = { 0.8, 1.0, 2.0 / 3.0, 1.0 / 3.0, 0.0 };
    v.radius = radii[position];
    v.cornerHz = 5600.0 * std::pow (2700.0 / 5600.0, v.radius);

    if (position == 4 && s.centre45)
    {
        // Tilted: the capsule sees the cap off its own axis, which dulls the top octave
        // and averages out part of the break-up.
        v.cornerHz = 3600.0;
        v.breakup = 0.6;
    }
    else if (position == 0)
    {
        // Fred: off axis and tilted, beside a centre microphone: the darkest and smoothest.
        v.cornerHz = 2300.0;
        v.breakup = 0.5;
    }

    v.bodyDb = 0.5 + 1.5 * v.radius;
    v.reflectionGain = 0.09 + 0.05 * v.radius;

    // The proximity lift shrinks as the microphone moves away from the cloth.
    const double proximity[] = { 4.0, 2.2, 1.0 };
    v.proximityDb = proximity[juce::jlimit (0, 2, s.distance)];
    return v;
}

inline std::vector<Biquad> filtersFor (const Voicing& v, double fs)
{
    const double r = v.radius;
    const double b = v.breakup;

    return {
        Biquad::highPass (fs, v.boxHz, v.boxQ),
        Biquad::lowShelf (fs, 150.0, v.proximityDb),
        Biquad::peak (fs, 200.0, 1.0, v.bodyDb),
        Biquad::peak (fs, 500.0, 1.0, -2.0),
        // Above a few hundred hertz the cone beams: straight in front of the cap the
        // upper mids rise, less so towards the edge and off axis.
        Biquad::peak (fs, 2800.0, 0.8, b * (5.0 - 2.0 * r)),
        // Cone break-up: the first bending modes, a dip where two modes cancel, and the
        // dust-cap resonance that is strongest straight in front of the cap.
        Biquad::peak (fs, 1250.0, 2.5, b * (1.5 + 2.0 * r)),
        Biquad::peak (fs, 1900.0, 4.0, b * (-3.0 - 1.5 * r)),
        Biquad::peak (fs, 2600.0, 3.0, b * 4.0),
        Biquad::peak (fs, 3600.0, 4.0, b * (5.5 - 4.0 * r)),
        Biquad::lowPass (fs, v.cornerHz, 0.5412),
        Biquad::lowPass (fs, v.cornerHz, 1.3066),
    };
}

//==============================================================================
inline double besselI0 (double x)
{
    double sum = 1.0, term = 1.0;

    for (int k = 1; k < 50; ++k)
    {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;

        if (term < sum * 1.0e-17)
            break;
    }

    return sum;
}

// Kaiser-windowed sinc, cut off at `cutoff` times the sample rate, at time t in samples;
// zero beyond halfWidth samples from the centre.
inline double windowedSinc (double t, double cutoff, int halfWidth)
{
    constexpr double beta = 8.0;
    const double u = t / (halfWidth + 1);

    if (std::abs (u) >= 1.0)
        return 0.0;

    const double window = besselI0 (beta * std::sqrt (1.0 - u * u)) / besselI0 (beta);
    const double x = 2.0 * cutoff * t;
    const double sinc = std::abs (x) < 1.0e-12 ? 1.0 : std::sin (pi * x) / (pi * x);
    return sinc * window;
}

// Filters x with a zero-phase windowed-sinc kernel centred `delay` samples late, keeping
// every `step`-th output sample from index 0 until `outLength` samples are made. The kernel
// is normalised to unit gain at DC. Input before index 0 is silence, so a delayed response
// stays causal apart from the band-limited lead-in of its first lobe.
inline std::vector<double> sincResample (const std::vector<double>& x, double delay, double cutoff,
                                         int halfWidth, int step, int outLength)
{
    std::vector<double> y ((size_t) std::max (0, outLength), 0.0);

    if (! (delay >= 0.0 && delay < 1.0e6) || step < 1)
        return y;

    const int whole = (int) std::floor (delay);
    const double fraction = delay - whole;

    std::vector<double> taps ((size_t) (2 * halfWidth + 1));
    double sum = 0.0;

    for (int k = -halfWidth; k <= halfWidth; ++k)
    {
        taps[(size_t) (k + halfWidth)] = windowedSinc (k - fraction, cutoff, halfWidth);
        sum += taps[(size_t) (k + halfWidth)];
    }

    for (auto& tap : taps)
        tap /= sum;

    const int n = (int) x.size();

    for (int m = 0; m < outLength; ++m)
    {
        const int centre = m * step - whole;
        double acc = 0.0;

        for (int k = -halfWidth; k <= halfWidth; ++k)
        {
            const int source = centre - k;

            if (source >= 0 && source < n)
                acc += x[(size_t) source] * taps[(size_t) (k + halfWidth)];
        }

        y[(size_t) m] = acc;
    }

    return y;
}

// The response of one setting at one sample rate: lengthForRate samples, faded out over
// the last eighth, peak at -1 dBFS.
//
// The filters run at an internal rate of about 192 kHz, where the bilinear transform
// bends nothing below 20 kHz, and the result is band-limited and decimated to the file's
// rate; so a 44.1 kHz file follows the same analogue curve as a 96 kHz one right up to its
// top octave.
inline std::vector<double> renderResponse (const MicSetting& setting, double sampleRate)
{
    const int length = lengthForRate ((int) sampleRate);
    const int factor = sampleRate > 48000.0 ? 2 : 4;
    const double internalRate = sampleRate * factor;
    const int work = (length + 64) * factor; // room for the kernels' reach, trimmed below
    const Voicing v = voicingFor (setting);

    std::vector<double> h ((size_t) work, 0.0);
    auto filters = filtersFor (v, internalRate);

    for (int i = 0; i < work; ++i)
    {
        double s = i == 0 ? 1.0 : 0.0;

        for (auto& f : filters)
            s = f.process (s);

        h[(size_t) i] = s;
    }

    // The back wave leaves the cone, returns from the back wall of a cabinet about 19 cm
    // deep and comes through the cone again, inverted and muffled (one-pole at 1.2 kHz).
    const double reflectionSamples = 2.0 * 0.19 / speedOfSound * internalRate;
    const auto reflection = sincResample (h, reflectionSamples, 0.5, 16, 1, work);
    const double pole = std::exp (-2.0 * pi * 1200.0 / internalRate);
    double state = 0.0;

    for (int i = 0; i < work; ++i)
    {
        state = (1.0 - pole) * reflection[(size_t) i] + pole * state;
        h[(size_t) i] -= v.reflectionGain * state;
    }

    // One pass does the distance delay, the band limit at 0.47 of the file's rate and the
    // decimation.
    const double distanceSamples = distanceDelaySeconds (setting.distance) * internalRate;
    h = sincResample (h, distanceSamples, 0.47 / factor, 24 * factor, factor, length);

    const int fade = length / 8;

    for (int i = 0; i < fade; ++i)
    {
        const double g = std::cos (0.5 * pi * (i + 1) / fade);
        h[(size_t) (length - fade + i)] *= g * g;
    }

    double peak = 0.0;

    for (double s : h)
        peak = std::max (peak, std::abs (s));

    if (peak > 0.0)
    {
        const double gain = std::pow (10.0, peakLevelDb / 20.0) / peak;

        for (auto& s : h)
            s *= gain;
    }

    return h;
}

// Magnitude in dB of a response at one frequency (direct Fourier sum).
inline double magnitudeDb (const std::vector<double>& h, double sampleRate, double frequency)
{
    const double w = 2.0 * pi * frequency / sampleRate;
    double re = 0.0, im = 0.0;

    for (size_t i = 0; i < h.size(); ++i)
    {
        re += h[i] * std::cos (w * (double) i);
        im -= h[i] * std::sin (w * (double) i);
    }

    return 10.0 * std::log10 (re * re + im * im + 1.0e-30);
}

//==============================================================================
inline bool writeResponse (const juce::File& file, const std::vector<double>& h, int sampleRate, juce::String& error)
{
    juce::TemporaryFile temp (file);
    auto stream = temp.getFile().createOutputStream();

    if (stream == nullptr || stream->failedToOpen())
    {
        error = "cannot write " + file.getFullPathName();
        return false;
    }

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate, 1, 24, {}, 0));

    if (writer == nullptr)
    {
        error = "cannot create a WAV writer for " + file.getFullPathName();
        return false;
    }

    stream.release(); // now owned by the writer

    juce::AudioBuffer<float> buffer (1, (int) h.size());

    for (int i = 0; i < (int) h.size(); ++i)
        buffer.setSample (0, i, (float) h[(size_t) i]);

    const bool written = writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
    writer.reset(); // flushes the header

    if (! written || ! temp.overwriteTargetFileWithTemporary())
    {
        error = "cannot write " + file.getFullPathName();
        return false;
    }

    return true;
}

// Writes outDir/<rate>/<name> for the three rates and 18 settings. On failure returns
// false with a one-line reason in error.
inline bool writeLibrary (const juce::File& outDir, juce::String& error)
{
    for (int rate : sampleRates)
    {
        const auto folder = outDir.getChildFile (juce::String (rate));

        if (! folder.createDirectory() || ! folder.isDirectory())
        {
            error = "cannot create folder " + folder.getFullPathName();
            return false;
        }

        for (const auto& setting : allSettings())
            if (! writeResponse (folder.getChildFile (fileNameFor (setting)),
                                 renderResponse (setting, (double) rate), rate, error))
                return false;
    }

    return true;
}
} // namespace CabinetModel
