#pragma once

#include <juce_core/juce_core.h>

// Where a WAV file's samples lie and how they are coded, found by walking the chunks the
// way JUCE's reader does (RIFF or RF64, the last data chunk before the declared end). The
// reader trusts the header: it reads past the end of the file as zeros, however much the
// data chunk declares, and allocates whatever a metadata chunk declares before reading it.
// Where it finds no samples, or samples it cannot decode, it says nothing of why.
struct WavInputLayout
{
    // Walks the chunks of stream (which is left at an undefined position).
    static WavInputLayout of (juce::InputStream& stream);

    // How many whole frames of frameBytes each the file really holds, at most declared.
    juce::int64 framesHeld (juce::int64 declared, int frameBytes) const noexcept;

    // Whether the reader finds samples: a data chunk, with the format chunk before it (the
    // reader sizes the samples by the format it has met so far).
    bool hasSamples() const noexcept { return dataOffset >= 0 && formatBeforeData; }

    // Why hasSamples is false, in a few words for a message ("it has no data chunk", "its
    // data chunk comes before its format chunk", ...); empty when it is true.
    juce::String whyNoSamples() const;

    // The sample format of the format chunk, as a message names it: "16-bit PCM",
    // "64-bit float", "A-law", "mu-law", "ADPCM", "format 0x0055"; empty without one.
    juce::String sampleFormatName() const;

    // Whether the reader decodes the sample format: PCM of 8, 16, 24 or 32 bits and 32-bit
    // float. It refuses other formats and returns silence for other bit depths.
    bool isReadableSampleFormat() const noexcept;

    // Every metadata chunk that the reader loads into memory (bext, smpl, cue , LIST, ...)
    // ends within the file; one that runs past it would make the reader allocate what it
    // declares, up to 4 GiB.
    bool chunksFit = true;
    // The file offset of the last data chunk's samples, -1 without one.
    juce::int64 dataOffset = -1;
    juce::int64 fileSize = 0;

    // The format chunk's format tag (for WAVE_FORMAT_EXTENSIBLE its sub-format's), -1
    // without a format chunk, and its bits per sample.
    int formatTag = -1;
    int bitsPerSample = 0;
    // Whether a format chunk came before the last data chunk.
    bool formatBeforeData = false;

    // How the walk ended, and the chunk it ended at (its id and file offset) where that
    // chunk ended it.
    enum class WalkEnd
    {
        notWave,      // no RIFF/RF64 WAVE header
        endOfFile,    // the chunks ran to the end of the file
        declaredEnd,  // the size in the header ended the walk before the end of the file
        emptyChunk,   // an unknown chunk of length 0, where the reader stops
        chunkPastEnd  // a chunk that claims more bytes than the file has left
    };
    WalkEnd walkEnd = WalkEnd::notWave;
    juce::String lastChunkId;
    juce::int64 lastChunkOffset = -1;
};
