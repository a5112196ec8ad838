#include "engine/SoundingResponses.h"

#include <algorithm>
#include <new>

SoundingResponses::SoundingResponses()
{
    fadeBuffer.resize ((size_t) PartitionedConvolver::maxChannels * fadePiece);
}

SoundingResponses::~SoundingResponses()
{
    for (auto& slot : slots)
        delete slot.voice;
}

bool SoundingResponses::make (Slot& slot, int forCapacity)
{
    if (slot.voice == nullptr)
        slot.voice = new (std::nothrow) PartitionedConvolver();
    if (slot.voice == nullptr)
        return false;
    if (slot.voice->reserve (forCapacity, channels, blockSize))
    {
        slot.madeFor.store (madeNowFor (forCapacity), std::memory_order_relaxed);
        return true;
    }
    delete slot.voice;
    slot.voice = nullptr;
    slot.madeFor.store (0, std::memory_order_relaxed);
    return false;
}

int64_t SoundingResponses::madeNowFor (int forCapacity) const noexcept
{
    return ((int64_t) configuration.load (std::memory_order_relaxed) << 32) | (int64_t) (uint32_t) std::max (0, forCapacity);
}

void SoundingResponses::configure (int newCapacity, int numChannels, int newBlockSize, int newFadeSamples)
{
    // Convolvers made before (busy ones among them) are looked at again before they are
    // trusted as spares.
    configuration.fetch_add (1, std::memory_order_relaxed);
    capacity.store (std::max (1, newCapacity), std::memory_order_relaxed);
    channels = std::clamp (numChannels, 1, PartitionedConvolver::maxChannels);
    blockSize = std::max (1, newBlockSize);
    fadeSamples = std::max (1, newFadeSamples);

    // Spare convolvers made for something else are made again; one more than the spares,
    // for the first response.
    int ready = 0;
    for (auto& slot : slots)
    {
        if (slot.state.load (std::memory_order_relaxed) != spare)
            continue;
        if (fitsNow (*slot.voice, capacity.load (std::memory_order_relaxed)))
        {
            slot.madeFor.store (madeNowFor (capacity.load (std::memory_order_relaxed)), std::memory_order_relaxed);
            ++ready;
        }
        else if (make (slot, capacity.load()))
            ++ready;
        else
            slot.state.store (empty, std::memory_order_relaxed);
    }
    for (auto& slot : slots)
    {
        if (ready > standbyVoices)
            break;
        if (slot.state.load (std::memory_order_relaxed) == empty && make (slot, capacity.load()))
        {
            slot.state.store (spare, std::memory_order_release);
            ++ready;
        }
    }
}

void SoundingResponses::maintain (int wanted)
{
    const int target = std::max (wanted, capacity.load (std::memory_order_relaxed));
    capacity.store (target, std::memory_order_relaxed);

    // Spares too small for what the library may now hand over are made again; spares
    // beyond the standby are freed. A spare is taken (changing) before its convolver is
    // looked at: the audio thread may take it at any moment. One that fits is left as it
    // is, free for the audio thread all along.
    int ready = 0;
    for (auto& slot : slots)
    {
        if (slot.state.load (std::memory_order_acquire) != spare)
            continue;
        // Made in this configuration (head size, channels) and long enough.
        const int64_t made = slot.madeFor.load (std::memory_order_relaxed);
        if (ready < standbyVoices && (made >> 32) == (madeNowFor (0) >> 32) && (int) (made & 0xffffffff) >= target)
        {
            ++ready;
            continue;
        }
        int expected = spare;
        if (! slot.state.compare_exchange_strong (expected, changing, std::memory_order_acq_rel))
            continue; // the audio thread took it
        const bool fits = ready < standbyVoices && fitsNow (*slot.voice, target);
        if (fits)
            slot.madeFor.store (madeNowFor (target), std::memory_order_relaxed);
        if (fits || (ready < standbyVoices && make (slot, target)))
        {
            ++ready;
            slot.state.store (spare, std::memory_order_release);
        }
        else
        {
            delete slot.voice;
            slot.voice = nullptr;
            slot.madeFor.store (0, std::memory_order_relaxed);
            slot.state.store (empty, std::memory_order_release);
        }
    }

    for (auto& slot : slots)
    {
        if (ready >= standbyVoices)
            break;
        int expected = empty;
        if (! slot.state.compare_exchange_strong (expected, changing, std::memory_order_acq_rel))
            continue;
        if (make (slot, target))
        {
            slot.state.store (spare, std::memory_order_release);
            ++ready;
        }
        else
        {
            slot.state.store (empty, std::memory_order_release);
            break;
        }
    }
}

bool SoundingResponses::fitsNow (const PartitionedConvolver& voice, int length) const noexcept
{
    return voice.fits (length, channels, blockSize);
}

int SoundingResponses::takeSpare (int length) noexcept
{
    for (int i = 0; i < maxVoices; ++i)
    {
        auto& slot = slots[(size_t) i];
        // Taken before its convolver is looked at: the background thread may be freeing or
        // remaking a spare it still sees as one.
        int expected = spare;
        if (! slot.state.compare_exchange_strong (expected, busy, std::memory_order_acq_rel))
            continue;
        if (fitsNow (*slot.voice, length))
            return i;
        slot.state.store (spare, std::memory_order_release);
    }
    return -1;
}

bool SoundingResponses::spareWillCome (int length) const noexcept
{
    // The background thread makes spares for capacity samples in any slot that is not busy.
    if (length > capacity.load (std::memory_order_relaxed))
        return false;
    for (const auto& slot : slots)
        if (slot.state.load (std::memory_order_relaxed) != busy)
            return true;
    return false;
}

int SoundingResponses::takeForced (int length) noexcept
{
    // Every convolver is busy: the tail nearest to its end gives way, a fading one first.
    int chosen = -1;
    for (int i = 0; i < maxVoices; ++i)
    {
        auto& slot = slots[(size_t) i];
        if (i == current || slot.state.load (std::memory_order_relaxed) != busy || ! fitsNow (*slot.voice, length))
            continue;
        if (slot.muted)
        {
            chosen = i; // silent already
            break;
        }
        if (chosen < 0)
        {
            chosen = i;
            continue;
        }
        const auto& best = slots[(size_t) chosen];
        const bool fading = slot.fadeLeft > 0, bestFading = best.fadeLeft > 0;
        if ((fading && ! bestFading) || (fading == bestFading && (fading ? slot.fadeLeft < best.fadeLeft : slot.retiredAt < best.retiredAt)))
            chosen = i;
    }
    if (chosen >= 0)
        slots[(size_t) chosen].voice->clearTail();
    return chosen;
}

void SoundingResponses::free (Slot& slot) noexcept
{
    slot.fadeLeft = 0;
    slot.muted = false;
    slot.retiredAt = 0;
    slot.state.store (spare, std::memory_order_release);
}

bool SoundingResponses::start (const float* a, int lengthA, const float* b, int lengthB, float gainA, float gainB,
                               bool mayAllocate, bool mayCut) noexcept
{
    const int length = std::max ({ 0, lengthA, lengthB });

    int chosen = takeSpare (length);
    if (chosen < 0 && mayAllocate)
    {
        for (int i = 0; i < maxVoices && chosen < 0; ++i)
        {
            auto& slot = slots[(size_t) i];
            int expected = slot.state.load (std::memory_order_acquire);
            if (expected != empty && expected != spare)
                continue;
            if (slot.state.compare_exchange_strong (expected, busy, std::memory_order_acq_rel)
                && (slot.voice != nullptr || make (slot, std::max (length, capacity.load()))))
                chosen = i;
            else if (slot.state.load (std::memory_order_relaxed) == busy)
                slot.state.store (empty, std::memory_order_release);
        }
    }
    // A realtime caller that finds no spare may wait for the background thread to make
    // one (its next round) rather than cut a tail that rings; with every convolver busy a
    // tail gives way, as it does for a caller that may allocate.
    if (chosen < 0 && ! mayAllocate && ! mayCut && spareWillCome (length))
        return false;
    if (chosen < 0)
        chosen = takeForced (length);
    if (chosen < 0)
        return false;

    auto& slot = slots[(size_t) chosen];
    // Within what the convolver was made for, prepare allocates nothing; a caller that may
    // allocate may also hand over something longer.
    if (! slot.voice->prepare (a, lengthA, b, lengthB, gainA, gainB, channels, blockSize))
    {
        free (slot);
        return false;
    }
    slot.retiredAt = 0;
    slot.fadeLeft = 0;

    if (current >= 0 && current != chosen)
    {
        slots[(size_t) current].retiredAt = ++retirements;
        tailsMayExist = true;
    }
    current = chosen;
    currentForgotten = false;

    // Beyond the tails kept whole, the oldest ones fade out.
    for (;;)
    {
        int whole = 0, oldest = -1;
        for (int i = 0; i < maxVoices; ++i)
        {
            const auto& s = slots[(size_t) i];
            if (i == current || s.state.load (std::memory_order_relaxed) != busy || s.fadeLeft > 0 || s.muted)
                continue;
            ++whole;
            if (oldest < 0 || s.retiredAt < slots[(size_t) oldest].retiredAt)
                oldest = i;
        }
        if (whole <= exactTails)
            break;
        slots[(size_t) oldest].fadeLeft = fadeSamples;
    }
    return true;
}

void SoundingResponses::forgetAll() noexcept
{
    for (int i = 0; i < maxVoices; ++i)
    {
        auto& slot = slots[(size_t) i];
        if (i != current && slot.state.load (std::memory_order_relaxed) == busy)
        {
            slot.muted = true;
            slot.fadeLeft = 0;
            tailsMayExist = true;
        }
    }
    if (current >= 0 && ! currentForgotten)
        slots[(size_t) current].voice->clearTail();
    currentForgotten = true;
    clearOneMuted();
}

bool SoundingResponses::clearOneMuted() noexcept
{
    for (int i = 0; i < maxVoices; ++i)
    {
        auto& slot = slots[(size_t) i];
        if (i != current && slot.muted && slot.state.load (std::memory_order_relaxed) == busy)
        {
            slot.voice->clearTail();
            free (slot);
            return true;
        }
    }
    return false;
}

// Tails keep the gains they had. Before the first start this does nothing, and start brings its
// own gains.
void SoundingResponses::setGains (float gainA, float gainB) noexcept
{
    if (current >= 0)
        slots[(size_t) current].voice->setGains (gainA, gainB);
}

// Renders the tail into fadeBuffer and adds it to the outputs under a linear ramp. fadeLeft
// carries the ramp across calls: a fade of 240 samples in blocks of 100 plays 100, 100 and 40,
// from a gain of 240/240 down to 1/240, and then the slot is freed.
void SoundingResponses::playFading (Slot& slot, float* const* outputs, int numOutputs, int numSamples) noexcept
{
    const int numChannels = std::min (numOutputs, PartitionedConvolver::maxChannels);
    float* piece[PartitionedConvolver::maxChannels];
    for (int c = 0; c < numChannels; ++c)
        piece[c] = fadeBuffer.data() + (size_t) c * fadePiece;

    for (int done = 0; done < numSamples && slot.fadeLeft > 0;)
    {
        const int n = std::min ({ fadePiece, numSamples - done, slot.fadeLeft });
        slot.voice->process (nullptr, 0, piece, numChannels, n, false);
        for (int c = 0; c < numChannels; ++c)
        {
            if (outputs[c] == nullptr)
                continue;
            int left = slot.fadeLeft;
            for (int i = 0; i < n; ++i, --left)
                outputs[c][done + i] += piece[c][i] * ((float) left / (float) fadeSamples);
        }
        slot.fadeLeft -= n;
        done += n;
    }

    if (slot.fadeLeft <= 0)
    {
        slot.voice->clearTail();
        free (slot);
    }
}

void SoundingResponses::process (const float* const* inputs, int numInputs, float* const* outputs, int numOutputs,
                                 int numSamples) noexcept
{
    if (numSamples <= 0)
        return;

    // Channels beyond what a convolver holds are silent.
    for (int c = channels; c < numOutputs; ++c)
        if (outputs[c] != nullptr)
            std::fill (outputs[c], outputs[c] + numSamples, 0.0f);
    numOutputs = std::min (numOutputs, channels);

    currentForgotten = false;
    if (current >= 0)
        slots[(size_t) current].voice->process (inputs, numInputs, outputs, numOutputs, numSamples, false);
    else
        for (int c = 0; c < numOutputs; ++c)
            if (outputs[c] != nullptr)
                std::fill (outputs[c], outputs[c] + numSamples, 0.0f);

    if (! tailsMayExist)
        return;
    // Forgotten ones are silent; clearing them takes time with long responses: one a call.
    clearOneMuted();
    bool any = false;
    for (int i = 0; i < maxVoices; ++i)
    {
        auto& slot = slots[(size_t) i];
        if (i == current || slot.state.load (std::memory_order_relaxed) != busy)
            continue;
        any = true;
        if (slot.muted)
            continue;
        if (slot.fadeLeft > 0)
        {
            playFading (slot, outputs, numOutputs, numSamples);
            continue;
        }
        slot.voice->process (nullptr, 0, outputs, numOutputs, numSamples, true);
        if (slot.voice->isSilent())
            free (slot);
    }
    tailsMayExist = any;
}

// Null before the first successful start. The convolver stays owned here, and once a later start
// has retired it, it can be reused or deleted, so the pointer is not to be kept.
const PartitionedConvolver* SoundingResponses::getCurrent() const noexcept
{
    return current >= 0 ? slots[(size_t) current].voice : nullptr;
}

int SoundingResponses::getNumSounding() const noexcept
{
    int n = current >= 0 ? 1 : 0;
    for (int i = 0; i < maxVoices; ++i)
        if (i != current && slots[(size_t) i].state.load (std::memory_order_relaxed) == busy)
            ++n;
    return n;
}

int SoundingResponses::getNumMade() const noexcept
{
    int n = 0;
    for (const auto& slot : slots)
        if (slot.voice != nullptr)
            ++n;
    return n;
}
