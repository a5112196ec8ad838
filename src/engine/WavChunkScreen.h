#pragma once

#include <cstddef>

// Screens a whole WAV file held in memory before JUCE's WAV reader parses it. The reader
// trusts every size it finds: for a bext, smpl, inst or cue chunk it allocates the
// declared size (up to 4 GiB) before reading, and for an RF64 file it adds the ds64 sizes
// to positions unchecked. Its metadata parsers fare no better: an iXML or axml chunk goes
// to the XML parser, which reads past the end of some texts, never finishes others and
// recurses once per nested element; some LIST adtl layouts make it copy the rest of the
// file over and over, or walk forever at the end of the file. The engine needs only the
// format and the samples, so the reader is shown nothing else.
class WavChunkScreen
{
public:
    // True when the file may be handed to the reader:
    // - RIFF or RF64 with the WAVE form; an RF64 file must carry its ds64 chunk first,
    //   since without it the real sizes are unknown, and its ds64 data size must not be
    //   negative as the reader's signed length.
    // - Every chunk the reader walks (up to the end the RIFF or ds64 size gives, or the end
    //   of the file when that comes first) has a declared size that ends within the file.
    //   For a data chunk of an RF64 file that is the size the reader uses: the ds64 one
    //   when it is not 0. A chunk's pad byte may be missing at the very end.
    // - Every fmt chunk holds at least the 16 bytes of the basic format (the reader reads
    //   them whatever the chunk's size), with at most maxChannels channels (from 128 on the
    //   reader names the channels of an extensible format by values its speaker type
    //   cannot hold) and a sample size of at most 64 bits (above that it derives the frame
    //   size by an int division, and INT_MIN / -1 traps).
    // - There is a data chunk among them: without one the reader reports a file of no
    //   samples, which is a damaged file rather than an empty response.
    // A file that passes may still be no usable WAV at all; that is the reader's to say.
    static bool passes (const void* data, size_t numBytes, int maxChannels) noexcept;

    // Renames every chunk other than fmt and data that the reader would walk to "JUNK",
    // which it skips unread. Empty chunks keep their names: the reader stops its walk at
    // an empty chunk it does not know, and reads nothing from an empty one it does. Only
    // for a file that passes.
    static void hideMetadata (void* data, size_t numBytes) noexcept;
};
