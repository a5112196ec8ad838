#pragma once

// One run of the response-file fuzzer, shared by the fuzzer and the test that replays its
// corpus: the bytes become a response file of a scratch library, are read both ways the
// engine reads a file (ahead into the cache, and on demand when a load misses it), and a
// few blocks are played through the result in normal and in eco mode.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include "engine/IREngine.h"

class IRFileRun
{
public:
    // scratch: a folder of the caller's that this run may fill and overwrite.
    explicit IRFileRun (const juce::File& scratch)
        : root (scratch), rateFolder (scratch.getChildFile ("IRs_Korvanes/48000"))
    {
        rateFolder.createDirectory();
    }

    struct Outcome
    {
        juce::String problem; // what was wrong with the engine's handling; empty when nothing was
        bool loaded = false;  // false when the load gave the failed response
    };

    Outcome run (const void* data, size_t size) const
    {
        // Mic 1's file is there when the folder is read ahead, Mic 2's only afterwards.
        const juce::File ahead = rateFolder.getChildFile (IREngine::irFileName (4.0f, 0.0f, 1.0f));
        const juce::File onDemand = rateFolder.getChildFile (IREngine::irFileName (0.0f, 0.0f, 0.0f));
        onDemand.deleteFile();
        if (! write (ahead, data, size))
            return { "cannot write " + ahead.getFullPathName() };

        IREngine engine;
        engine.setLibraryRoot (root);
        engine.updateIRLocation (48000.0);
        if (! write (onDemand, data, size))
            return { "cannot write " + onDemand.getFullPathName() };

        engine.loadMicIR (1, 4.0f, 0.0f, 1.0f);
        engine.loadMicIR (2, 0.0f, 0.0f, 0.0f);

        const auto& cached = engine.getMicIR (0);
        const auto& read = engine.getMicIR (1);
        Outcome outcome;
        // A file of one channel of two zero samples would look the same; none is loaded here.
        outcome.loaded = ! (cached.getNumChannels() == 1 && cached.getNumSamples() == 2
                            && cached.getSample (0, 0) == 0.0f && cached.getSample (0, 1) == 0.0f);

        outcome.problem = checkResponse (cached);
        if (outcome.problem.isEmpty() && ! sameSamples (cached, read))
            outcome.problem = "the read-ahead copy differs from the file read on demand";

        for (float eco : { 0.0f, 1.0f })
        {
            if (outcome.problem.isNotEmpty())
                break;
            engine.createIRsum (1.0f, 1.0f, 0.0f, 0.0f, 0.25f, blockLength, eco);
            outcome.problem = playBlocks (engine);
            if (outcome.problem.isNotEmpty() && eco != 0.0f)
                outcome.problem << " (eco)";
        }
        return outcome;
    }

private:
    static constexpr int blockLength = 64;

    // Plain stdio: JUCE's file streams sync to disk on every flush, which would make the
    // disk, not the engine, set the pace of the fuzzer.
    static bool write (const juce::File& file, const void* data, size_t size)
    {
        std::FILE* out = std::fopen (file.getFullPathName().toRawUTF8(), "wb");
        if (out == nullptr)
            return false;
        const bool written = size == 0 || std::fwrite (data, 1, size, out) == size;
        return std::fclose (out) == 0 && written;
    }

    // A load gives either the failed response (one channel of two zeros) or a response
    // within the engine's limits whose first channel is finite.
    static juce::String checkResponse (const juce::AudioBuffer<float>& response)
    {
        const int channels = response.getNumChannels();
        const int length = response.getNumSamples();
        if (channels < 1 || channels > IREngine::maxIRFileChannels || length > IREngine::maxIRFileSamples)
            return "response of " + juce::String (channels) + " channels, " + juce::String (length) + " samples";
        for (int i = 0; i < length; ++i)
            if (! std::isfinite (response.getSample (0, i)))
                return "non-finite sample " + juce::String (i) + " in channel 0";
        return {};
    }

    static bool sameSamples (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
    {
        if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
            return false;
        // Bit for bit: both were decoded from the same bytes, NaNs in later channels included.
        const size_t bytes = sizeof (float) * (size_t) a.getNumSamples();
        for (int ch = 0; ch < a.getNumChannels() && bytes > 0; ++ch)
            if (std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), bytes) != 0)
                return false;
        return true;
    }

    // An impulse, then full-scale noise: with channel 0 normalised, every output is finite.
    static juce::String playBlocks (IREngine& engine)
    {
        juce::Random random (1);
        juce::AudioBuffer<float> block (2, blockLength);
        juce::AudioBuffer<float> out;
        for (int b = 0; b < 3; ++b)
        {
            block.clear();
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockLength; ++i)
                    block.setSample (ch, i, b == 0 ? (i == 0 ? 1.0f : 0.0f) : random.nextFloat() * 2.0f - 1.0f);

            engine.process (block, 2, out);
            if (out.getNumSamples() != blockLength || out.getNumChannels() < 2)
                return "block of " + juce::String (out.getNumChannels()) + " x " + juce::String (out.getNumSamples());
            for (int ch = 0; ch < out.getNumChannels(); ++ch)
                for (int i = 0; i < blockLength; ++i)
                    if (! std::isfinite (out.getSample (ch, i)))
                        return "non-finite output in block " + juce::String (b);
        }
        return {};
    }

    juce::File root;
    juce::File rateFolder;
};
