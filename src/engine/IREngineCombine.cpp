#include "engine/IREngine.h"

#include "engine/EcoFade.h"

#include "dsp/ResponseMix.h"
#include "dsp/SampleScan.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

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

// The sums of |h[n]| over n < limits[r] for r = first .. last (limits ascending, each
// clamped to 0 .. length), and over all length samples, as the eco length search takes
// them: in single precision, one addition after the other in sample order.
float ecoPartialSumsInOrder (const float* h, int length, const int64_t* limits, int first, int last,
                             float* partialSums) noexcept
{
    float sum = 0.0f;
    int64_t i = 0;
    for (int r = first; r <= last; ++r)
    {
        const int64_t end = std::min<int64_t> (length, std::max<int64_t> (0, limits[r]));
        for (; i < end; ++i)
            sum += std::abs (h[i]);
        partialSums[r] = sum;
    }
    for (; i < length; ++i)
        sum += std::abs (h[i]);
    return sum;
}

// The same sums in many chains, in one pass (responsemix::sumsOfMagnitudes), several
// times faster than one chain of additions.
double ecoPartialSumsFast (const float* h, int length, const int64_t* limits, int first, int last,
                           double* partialSums) noexcept
{
    // An end below an earlier one (or below 0) reads where that one did, as the clamped
    // limits of the in-order sums do.
    return responsemix::sumsOfMagnitudes (h, length, limits + first, std::max (0, last - first + 1), partialSums + first);
}

// Who is heard and at what gain: a microphone takes part when it is switched on (exactly
// 1); a solo of a microphone that is on silences the other, Mic 1's first.
struct Blend
{
    bool takesPart[2];
    float gains[2]; // 0 for a microphone that does not take part or is silenced
};

Blend blendOf (float mic1On, float mic2On, float solo1, float solo2, float balance) noexcept
{
    Blend b;
    b.takesPart[0] = mic1On == 1.0f;
    b.takesPart[1] = mic2On == 1.0f;

    bool silenced[2] = { false, false };
    if (mic1On != 0.0f && solo1 != 0.0f)
        silenced[1] = true;
    else if (mic2On != 0.0f && solo2 != 0.0f)
        silenced[0] = true;

    const float balanced[2] = { std::abs (0.5f * (balance - 1.0f)), std::abs (0.5f * (balance + 1.0f)) };
    for (int k = 0; k < 2; ++k)
        b.gains[k] = b.takesPart[k] && ! silenced[k] ? balanced[k] : 0.0f;
    return b;
}
// The mix's length counts every microphone that is on, also one silenced by the other's solo.
int mixLengthOf (const std::array<juce::AudioBuffer<float>, 2>& responses, const Blend& blend) noexcept
{
    int length = 0;
    for (size_t k = 0; k < 2; ++k)
        if (blend.takesPart[k])
            length = juce::jmax (length, responses[k].getNumSamples());
    return length;
}
} // namespace

void IREngine::createIRsum (float mic1On, float mic2On, float solo1, float solo2, float balance, int blockLength,
                            float eco)
{
    // The responses the last rebuild kept for a lazy IRsum are no longer needed.
    for (auto*& held : pendingMix.held)
    {
        library.release (held);
        held = nullptr;
    }
    pendingMix.pending = false;
    pendingShapeLength = -1;

    const auto blend = blendOf (mic1On, mic2On, solo1, solo2, balance);
    if (eco == 1.0f)
    {
        // Eco mode's length depends on the mix itself. Where the last search proves it
        // unchanged (a small balance step, as automation takes), the mix waits like normal
        // mode's; else it is made and measured now. Its fade and level, which only IRsum
        // itself needs (the convolvers shape the microphones' responses), wait until IRsum
        // is asked for (see getIRsum).
        const int length = mixLengthOf (micIRs, blend);
        const float* source[2] = { nullptr, nullptr };
        int count[2] = { 0, 0 };
        for (size_t k = 0; k < 2; ++k)
        {
            if (micIRs[k].getNumChannels() == 0)
                continue;
            source[k] = micIRs[k].getReadPointer (0);
            count[k] = juce::jmin (length, micIRs[k].getNumSamples());
        }
        const int block = juce::jlimit (0, maxTransformSize, blockLength);

        if (ecoCertificate.confirms (source[0], count[0], source[1], count[1], length, block, blend.gains[0],
                                     blend.gains[1]))
        {
            deferMix (mic1On, mic2On, solo1, solo2, balance, eco, blockLength);
            ecoResponse = true;
            ecoLength = (int) ecoCertificate.getLength();
        }
        else
        {
            mixMicIRs (micIRs, mic1On, mic2On, solo1, solo2, balance);
            pendingShapeLength = findIRsumLength (blockLength, eco);
            // The next rebuild may build on this search if it measured the whole mix.
            if (ecoResponse && IRsum.getNumSamples() == length && pendingShapeLength == ecoLength)
                ecoCertificate.note (ecoSearch, source[0], count[0], source[1], count[1], length, blend.gains[0],
                                     blend.gains[1]);
            else
                ecoCertificate.forget();
        }
    }
    else
    {
        // Normal mode plays the microphones apart; IRsum is built when asked for, from
        // the responses met here (see getIRsum).
        deferMix (mic1On, mic2On, solo1, solo2, balance, eco, blockLength);
        ecoResponse = false;
    }

    // IRsum is 6 times the blend (eco-shaped): each microphone's response is played at
    // 6 times its gain.
    for (int k = 0; k < 2; ++k)
    {
        const float g = 6.0f * blend.gains[k];
        // A non-finite balance gives a silent IRsum; so does it here.
        gains[k] = std::isfinite (g) ? g : 0.0f;
    }
    handOver();

    char digits[24];
    log.post ({ "\nnew IRsum was created\t\tChannels:\t", DiagnosticLog::formatInteger (irsumChannels, digits), "\n" });
}

void IREngine::deferMix (float mic1On, float mic2On, float solo1, float solo2, float balance, float eco,
                         int blockLength)
{
    pendingMix.pending = true;
    pendingMix.mic1On = mic1On;
    pendingMix.mic2On = mic2On;
    pendingMix.solo1 = solo1;
    pendingMix.solo2 = solo2;
    pendingMix.balance = balance;
    pendingMix.eco = eco;
    pendingMix.blockLength = blockLength;
    for (size_t k = 0; k < 2; ++k)
    {
        auto& snapshot = pendingMix.responses[k];
        const auto& ir = micIRs[k];
        if (ir.getNumChannels() > 0)
            snapshot.setDataToReferTo (const_cast<float* const*> (ir.getArrayOfReadPointers()), ir.getNumChannels(),
                                       ir.getNumSamples());
        else
        {
            float* none[] = { nullptr };
            snapshot.setDataToReferTo (none, 0, 0);
        }
        library.addReference (micResponses[k]);
        pendingMix.held[k] = micResponses[k];
    }
    builtBlockLength = juce::jlimit (0, maxTransformSize, blockLength);
    irsumChannels = 1;
}

const juce::AudioBuffer<float>& IREngine::getIRsum() const
{
    if (pendingMix.pending)
        const_cast<IREngine*> (this)->buildPendingIRsum();
    if (pendingShapeLength >= 0)
        const_cast<IREngine*> (this)->shapeIRsum (pendingShapeLength);
    return IRsum;
}

void IREngine::buildPendingIRsum()
{
    pendingMix.pending = false;
    mixMicIRs (pendingMix.responses, pendingMix.mic1On, pendingMix.mic2On, pendingMix.solo1, pendingMix.solo2,
               pendingMix.balance);
    fitIRsumLength (pendingMix.blockLength, pendingMix.eco);
}

void IREngine::mixMicIRs (const std::array<juce::AudioBuffer<float>, 2>& responses, float mic1On, float mic2On,
                          float solo1, float solo2, float balance)
{
    const auto blend = blendOf (mic1On, mic2On, solo1, solo2, balance);
    pendingMix.pending = false;
    pendingShapeLength = -1;
    irsumChannels = 1;

    int length = mixLengthOf (responses, blend);
    if (! ensureWorkspace (length))
        length = workspace != nullptr ? juce::jmin (length, workspace->capacity) : 0; // realtime: grown in the background
    if (workspace == nullptr)
    {
        IRsum.setSize (1, 0);
        return;
    }
    referToIRsum (length);
    float* h = workspace->irsum.data();

    // Only channel 0 of a response takes part; a gain of exactly 0 silences it whatever it
    // holds (a non-finite one reaches every sample, and the mix is then dropped below).
    const float* source[2] = { nullptr, nullptr };
    int count[2] = { 0, 0 };
    for (size_t k = 0; k < 2; ++k)
    {
        if (blend.gains[k] == 0.0f || responses[k].getNumChannels() == 0)
            continue;
        source[k] = responses[k].getReadPointer (0);
        count[k] = juce::jmin (length, responses[k].getNumSamples());
    }

    // One pass: each sample is 0 plus Mic 1's share plus Mic 2's, in that order, and a NaN
    // or infinite balance or sample must not reach the response. (In eco mode this runs in
    // every automated block.)
    responsemix::mix (h, length, source[0], count[0], blend.gains[0], source[1], count[1], blend.gains[1]);
}

void IREngine::fitIRsumLength (int blockLength, float eco)
{
    // It works on IRsum as the last rebuild left it: a deferred one built, an eco one shaped.
    if (pendingMix.pending)
        buildPendingIRsum();
    if (pendingShapeLength >= 0)
        shapeIRsum (pendingShapeLength);
    const int n = findIRsumLength (blockLength, eco);
    if (n >= 0)
        shapeIRsum (n);
}

int IREngine::findIRsumLength (int blockLength, float eco)
{
    const int length = IRsum.getNumSamples();
    const int64_t block = juce::jlimit (0, maxTransformSize, blockLength);
    builtBlockLength = (int) block;
    ecoResponse = eco == 1.0f && length > 0;

    // IRsum holds at least a whole block and 32 samples.
    const int64_t floor = juce::jmax ((int64_t) minTransformSize, nextPowerOfTwoAtLeast (block));
    const int64_t fullLength = juce::jmax (floor, nextPowerOfTwoAtLeast ((int64_t) length + block - 1));
    int64_t finalLength = fullLength;

    if (ecoResponse)
    {
        const float* h = IRsum.getReadPointer (0);
        const int g = exponentOf (fullLength);

        // What the search measures is kept for the next rebuild's certificate. Its limits
        // are used from 1 to g - 1 (g <= 25), filled from 0; not zeroed, as this runs in
        // every automated block.
        auto& search = ecoSearch;
        search.block = (int) block;
        search.g = g;
        search.stop = 0;
        search.usable = false;
        int64_t* limits = search.limits;
        for (int r = 0; r <= g - 1; ++r)
            limits[r] = ((int64_t) 1 << r) - block + 1;

        // The search compares single-precision sums taken in sample order: one chain of
        // additions, too slow for a rebuild in every block. A chain of n non-negative terms
        // lies within (n - 1) u S / (1 - (n - 1) u) of the exact sum S (u = 2^-24), and the
        // sums in 32 chains (responsemix::chainsOfSums) within a 32nd of that, so while
        // n u <= 1/4 the two differ by less than 1.38 n u S, under the 2 n u F taken here
        // (F, the fast sum, is within 1.1 % of S). Flushing denormals to zero, where the
        // audio thread does, costs each sum less than FLT_MIN per term. The threshold's
        // product by 0.75 rounds once more (the factors 1 +- 2^-24). Each comparison is
        // settled by the fast sums unless it lies inside that bound; then, and where a
        // single-precision sum could overflow, the chain decides. A fast sum of 0 means every term was read as 0, by
        // the chain too: then every comparison holds (silence needs no chain).
        const auto searchWith = [&] (const auto& decides) -> int64_t
        {
            for (int r = g - 1; r >= 1; --r)
            {
                const int verdict = limits[r] < 0 ? 1 : decides (r);
                if (verdict < 0)
                    return -1; // undecided
                if (verdict > 0)
                {
                    search.stop = r;
                    return (int64_t) 1 << (r + 1);
                }
            }
            return fullLength;
        };

        // Limits grow with r; the search never sums below the first one that is not negative.
        int firstSummed = 1;
        while (firstSummed <= g - 1 && limits[firstSummed] < 0)
            ++firstSummed;
        search.firstSummed = firstSummed;
        double* fastPartial = search.partial;
        const double total = ecoPartialSumsFast (h, length, limits, firstSummed, g - 1, fastPartial);
        search.total = total;
        const double relative = 2.0 * (double) length * 0x1p-24;
        const double absolute = 2.0 * (double) length * (double) FLT_MIN;
        const bool fastUsable = total * (1.0 + relative) < 0.5 * (double) FLT_MAX && relative < 0.5;
        search.usable = fastUsable && total > 0.0;
        int64_t ecoLengthFound = -1;
        if (fastUsable)
        {
            const double thresholdLow = 0.75 * (total * (1.0 - relative) - absolute) * (1.0 - 0x1p-24);
            const double thresholdHigh = 0.75 * (total * (1.0 + relative) + absolute) * (1.0 + 0x1p-24);
            ecoLengthFound = searchWith ([&] (int r)
            {
                if (total == 0.0)
                    return 1;
                const double low = fastPartial[r] * (1.0 - relative) - absolute;
                const double high = fastPartial[r] * (1.0 + relative) + absolute;
                return thresholdLow > high ? 1 : thresholdHigh < low ? 0 : -1;
            });
        }
        if (ecoLengthFound < 0)
        {
            float partialSums[64];
            const float threshold = 0.75f * ecoPartialSumsInOrder (h, length, limits, 1, g - 1, partialSums);
            ecoLengthFound = searchWith ([&] (int r) { return threshold >= partialSums[r] ? 1 : 0; });
        }
        finalLength = juce::jmax (ecoLengthFound, floor);
        ecoLength = (int) finalLength;
        search.found = finalLength;
    }

    // Realtime, a workspace too small waits for the background thread: IRsum keeps what
    // fits (the convolvers play the microphones' responses themselves).
    if (! ensureWorkspace ((int) finalLength) && workspace != nullptr)
        finalLength = juce::jmin (finalLength, (int64_t) workspace->capacity);
    return workspace != nullptr ? (int) finalLength : -1;
}

void IREngine::shapeIRsum (int n)
{
    pendingShapeLength = -1;
    // The mix is still IRsum's first samples (a larger workspace taken since holds them
    // too), and n fits the workspace it was found for.
    const int length = IRsum.getNumSamples();
    referToIRsum (n);
    float* samples = workspace->irsum.data();
    if (n > length)
        std::memset (samples + length, 0, (size_t) (n - length) * sizeof (float));
    if (ecoResponse)
        applyEcoFade (samples, n);

    for (int i = 0; i < n; ++i)
        samples[i] = finiteOrZero (samples[i] * 6.0f);
}

void IREngine::handOver()
{
    configureOnFirstUse();
    const bool eco = ecoResponse;
    const bool newResponses = responsesChanged || sounding.getCurrent() == nullptr || eco != playingEco
                              || (eco && ecoLength != playingEcoLength);
    if (! newResponses)
    {
        // Only the gains changed: from the next sample on, nothing cut.
        sounding.setGains (gains[0], gains[1]);
        handOverPending = false;
        handOverWaited = 0;
        return;
    }

    const float* responses[2] = { nullptr, nullptr };
    int lengths[2] = { 0, 0 };
    for (size_t k = 0; k < 2; ++k)
    {
        const auto& ir = micIRs[k];
        if (ir.getNumChannels() == 0 || ir.getNumSamples() == 0)
            continue;
        if (! eco)
        {
            responses[k] = ir.getReadPointer (0);
            lengths[k] = ir.getNumSamples();
            continue;
        }

        // Eco mode shapes each microphone's response as it shapes IRsum: cut to the eco
        // length and faded over its last quarter. The eco length can pass the response
        // (up to the full transform length); what lies beyond it is silence, which is
        // neither written nor handed over: the convolvers are made for the longest
        // response, not for more, and so is the workspace. One too small for this
        // response (a longer file read, its workspace not yet made) waits for it.
        const int n = juce::jmin (ecoLength, ir.getNumSamples());
        if (workspace == nullptr || workspace->capacity < n)
        {
            handOverPending = true;
            return;
        }
        float* shaped = (k == 0 ? workspace->shapedA : workspace->shapedB).data();
        std::memcpy (shaped, ir.getReadPointer (0), (size_t) n * sizeof (float));
        applyEcoFade (shaped, ecoLength, n);
        responses[k] = shaped;
        lengths[k] = n;
    }

    // Waiting for a spare convolver is bounded: should the background thread not make one
    // in time (out of memory, held up), the oldest tail gives way after all.
    const bool mayCut = ! realtime || handOverWaited >= maxHandOverWait;
    if (sounding.start (responses[0], lengths[0], responses[1], lengths[1], gains[0], gains[1], ! realtime, mayCut))
    {
        responsesChanged = false;
        playingEco = eco;
        playingEcoLength = ecoLength;
        handOverPending = false;
        handOverWaited = 0;
    }
    else
    {
        handOverPending = true; // tried again at the next block
    }
}
