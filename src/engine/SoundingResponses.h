#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "dsp/AlignedBuffer.h"
#include "dsp/PartitionedConvolver.h"

// The convolvers that sound: the current one, which plays the current pair of microphone
// responses, and those of earlier responses, which play out (fed silence) what the blocks
// before a response change started. A change of response keeps up to exactTails earlier
// tails whole; beyond that the oldest starts to fade out over fadeSamples instead of being
// cut. Two more convolvers can fade at once; a change that finds every convolver busy
// (more than two changes within one fade, after exactTails changes within one response's
// length) cuts the tail nearest to its end.
//
// Convolvers are made off the audio thread: configure makes the first ones, and maintain
// (a background thread, while the audio thread runs) keeps standbyVoices spare ones made
// for the longest response the library may hand over, and frees what is no longer needed.
// A realtime change that finds no spare left (more than standbyVoices changes between two
// runs of maintain) can be refused, so that the caller hands it over at a later block,
// once maintain has made one, instead of cutting a tail.
//
// Threads: configure only while the audio thread does not use this object; maintain on
// one background thread at a time; everything else on the audio thread, never allocating
// unless start is told it may (a caller that is not realtime).
class SoundingResponses
{
public:
    static constexpr int exactTails = 16;
    static constexpr int fadingVoices = 2;
    static constexpr int maxVoices = 1 + exactTails + fadingVoices;
    static constexpr int standbyVoices = 2;

    SoundingResponses();
    ~SoundingResponses();

    SoundingResponses (const SoundingResponses&) = delete;
    SoundingResponses& operator= (const SoundingResponses&) = delete;

    // What convolvers are made for: responses reaching up to capacity samples, channels,
    // the announced block size, the fade and the longest piece process hands a fading
    // convolver at once. Makes the current and the spare convolvers now; convolvers that
    // sound keep sounding.
    void configure (int capacity, int numChannels, int blockSize, int fadeSamples);
    // Keeps standbyVoices spare convolvers made for at least capacity samples.
    void maintain (int capacity);

    // Makes a and b (with their gains) the current responses from the next sample on; the
    // current ones become a tail. False, with nothing changed, when no convolver can take
    // them now (never when mayAllocate), or when one would have to be cut that maintain
    // will spare by making one, unless mayCut.
    bool start (const float* a, int lengthA, const float* b, int lengthB, float gainA, float gainB,
                bool mayAllocate, bool mayCut = true) noexcept;
    void setGains (float gainA, float gainB) noexcept;

    // Forgets all input, so that nothing earlier calls started sounds any more (a host
    // that bypasses processing): the current convolver's at once, and the earlier ones
    // fall silent at once and are cleared one a call, in this call and those of forgetAll
    // and process that follow (clearing takes time with long responses).
    void forgetAll() noexcept;

    // Replaces the numOutputs outputs by what every convolver plays for numSamples
    // samples; the current one takes the inputs.
    void process (const float* const* inputs, int numInputs, float* const* outputs, int numOutputs,
                  int numSamples) noexcept;

    const PartitionedConvolver* getCurrent() const noexcept;
    // The current convolver and the earlier ones still sounding.
    int getNumSounding() const noexcept;
    // Convolvers made (busy or spare); not while maintain may run (tests).
    int getNumMade() const noexcept;
    int getCapacity() const noexcept { return capacity.load (std::memory_order_relaxed); }

private:
    enum State : int
    {
        empty,
        spare,  // made and free: the audio thread may take it, the background thread free it
        busy,   // the audio thread's
        changing // the background thread's
    };

    struct Slot
    {
        std::atomic<int> state { empty };
        PartitionedConvolver* voice = nullptr;
        // What the convolver was made for, which maintain reads without taking a spare (a
        // spare it holds is one the audio thread cannot take meanwhile): the configuration
        // (a count of configure calls) in the high half, the capacity in the low one.
        std::atomic<int64_t> madeFor { 0 };
        // The audio thread's, while busy:
        int64_t retiredAt = 0; // 0 for the current one
        int fadeLeft = 0;      // samples of fade still to play, 0 when not fading
        bool muted = false;    // forgotten: silent, its memory cleared when a call has time
    };

    bool fitsNow (const PartitionedConvolver& voice, int length) const noexcept;
    int64_t madeNowFor (int forCapacity) const noexcept;
    int takeSpare (int length) noexcept;
    bool spareWillCome (int length) const noexcept;
    int takeForced (int length) noexcept;
    void free (Slot& slot) noexcept;
    bool clearOneMuted() noexcept;
    void playFading (Slot& slot, float* const* outputs, int numOutputs, int numSamples) noexcept;
    bool make (Slot& slot, int forCapacity);

    std::array<Slot, maxVoices> slots;
    int current = -1;
    int64_t retirements = 0;
    bool tailsMayExist = false; // cleared by a process call that found none
    bool currentForgotten = false; // no input since forgetAll cleared the current one

    // What convolvers are made for; set by configure, read by the background thread.
    std::atomic<int> capacity { 0 };
    std::atomic<int> configuration { 1 };
    int channels = 2;
    int blockSize = 512;
    int fadeSamples = 240;

    AlignedBuffer fadeBuffer; // one piece of a fading convolver's output, per channel
    static constexpr int fadePiece = 256;
};
