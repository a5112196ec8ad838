#pragma once

#include <juce_core/juce_core.h>

// Where a WAV file's samples lie, found by walking the chunks the way JUCE's reader does
// (RIFF or RF64, the last data chunk before the declared end). The reader trusts the
// header: it reads past the end of the file as zeros, however much the data chunk
// declares, and allocates whatever a metadata chunk declares before reading it.
struct WavInputLayout
{
    // Walks the chunks of stream (which is left at an undefined position).
    static WavInputLayout of (juce::InputStream& stream);

    // How many whole frames of frameBytes each the file really holds, at most declared.
    juce::int64 framesHeld (juce::int64 declared, int frameBytes) const noexcept;

    // Every metadata chunk that the reader loads into memory (bext, smpl, cue , LIST, ...)
    // ends within the file; one that runs past it would make the reader allocate what it
    // declares, up to 4 GiB.
    bool chunksFit = true;
    // The file offset of the last data chunk's samples, -1 without one.
    juce::int64 dataOffset = -1;
    juce::int64 fileSize = 0;
};
