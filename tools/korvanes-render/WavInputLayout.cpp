/*
 * Walks the chunk list of a WAV stream once and keeps what it finds in a WavInputLayout, so that
 * the questions about samples, format and length are answered later without the stream. The walk
 * checks the header, works out where the chunks should end, then steps from chunk to chunk, noting
 * format, data position and the reason it stopped. The message methods depend on those notes: the
 * reason for missing samples is built from the walk's end and the last chunk.
 */
#include "WavInputLayout.h"

#include <cstdint>
#include <cstring>

namespace
{
// Built from shifts, so the result does not depend on the host's byte order or on alignment; the
// casts come first because shifting a promoted int by 24 could overflow its sign bit.
uint32_t le32 (const uint8_t* p) noexcept
{
    return (uint32_t) p[0] | ((uint32_t) p[1] << 8) | ((uint32_t) p[2] << 16) | ((uint32_t) p[3] << 24);
}

uint64_t le64 (const uint8_t* p) noexcept
{
    return (uint64_t) le32 (p) | ((uint64_t) le32 (p + 4) << 32);
}

// Seeks before each read, so no caller depends on where the last one left the stream. A short read
// counts as failure, and the destination may then be partly filled.
bool readAt (juce::InputStream& in, juce::int64 position, void* destination, int numBytes)
{
    return in.setPosition (position) && in.read (destination, numBytes) == numBytes;
}

bool is (const uint8_t* id, const char* name) noexcept
{
    return std::memcmp (id, name, 4) == 0;
}

// The chunks JUCE's reader reads into memory (the rest it skips or reads a few fields of).
bool isLoadedMetadata (const uint8_t* id) noexcept
{
    for (const char* name : { "bext", "smpl", "inst", "INST", "cue ", "axml", "iXML", "LIST", "acid", "Trkn" })
        if (is (id, name))
            return true;
    return false;
}

// The chunks the reader knows; any other chunk of length 0 ends its walk.
bool isKnown (const uint8_t* id) noexcept
{
    return is (id, "fmt ") || is (id, "data") || isLoadedMetadata (id);
}

// A chunk id as a message shows it, whatever bytes it holds.
juce::String printable (const uint8_t* id)
{
    juce::String text;
    for (int i = 0; i < 4; ++i)
        text += id[i] >= 0x20 && id[i] < 0x7f ? (juce::juce_wchar) id[i] : (juce::juce_wchar) '?';
    return text;
}

constexpr int formatPcm = 1, formatFloat = 3, formatExtensible = 0xfffe;

// The format tag and bits of a format chunk that starts at position, read as the reader
// reads them (16 bytes, whatever the chunk's length); an extensible one of the full
// length gives its sub-format's tag, the first two bytes of the sub-format GUID.
void readFormat (juce::InputStream& in, juce::int64 position, uint32_t length, WavInputLayout& layout)
{
    uint8_t fmt[26];
    // The sub-format's tag lies at bytes 24 and 25, hence the 26 bytes. A shorter chunk tagged
    // extensible keeps the tag 0xfffe, which isReadableSampleFormat rejects.
    const bool extensibleLength = length >= 40;
    if (! readAt (in, position, fmt, extensibleLength ? 26 : 16))
        return;

    layout.formatTag = fmt[0] | (fmt[1] << 8);
    layout.bitsPerSample = fmt[14] | (fmt[15] << 8);
    if (layout.formatTag == formatExtensible && extensibleLength)
        layout.formatTag = fmt[24] | (fmt[25] << 8);
}
} // namespace

WavInputLayout WavInputLayout::of (juce::InputStream& in)
{
    WavInputLayout layout;
    layout.fileSize = in.getTotalLength();

    uint8_t header[12];
    if (! readAt (in, 0, header, 12) || ! is (header + 8, "WAVE"))
        return layout;

    // The walk ends at the size the RIFF header (or the ds64 chunk of RF64) declares, or at
    // the end of the file, whichever comes first; uint64_t as in the reader.
    uint64_t end = 0;
    juce::int64 position = 12;
    juce::int64 rf64DataLength = 0;
    const bool rf64 = is (header, "RF64");
    if (rf64)
    {
        uint8_t ds64[24];
        if (! readAt (in, 12, ds64, 24) || ! is (ds64, "ds64") || le32 (ds64 + 4) < 28)
            return layout;
        const uint32_t length = le32 (ds64 + 4);
        // The declared size leaves out the 8 bytes of id and size before it, so they are added to
        // get a file offset.
        end = le64 (ds64 + 8) + 8;
        rf64DataLength = (juce::int64) le64 (ds64 + 16);
        // 20 is the 12-byte header plus the ds64 chunk's own id and length; a ds64 length of 28
        // puts the next chunk at 48.
        position = 20 + (juce::int64) length + (length & 1);
    }
    else if (is (header, "RIFF"))
    {
        end = (uint64_t) le32 (header + 4) + 8;
    }
    else
    {
        return layout;
    }

    // The returns above leave walkEnd at notWave; from here on the header counts as a WAVE one.
    layout.walkEnd = WalkEnd::endOfFile;
    bool formatSeen = false;

    while (position < layout.fileSize)
    {
        if ((uint64_t) position >= end)
        {
            layout.walkEnd = WalkEnd::declaredEnd;
            layout.lastChunkOffset = position;
            break;
        }

        uint8_t chunk[8];
        if (! readAt (in, position, chunk, 8))
            break;

        const uint32_t length = le32 (chunk + 4);
        const juce::int64 start = position + 8;
        // Chunks are padded to even length: one at 12 with length 5 has its content at 20 and the
        // next chunk at 26. The sum is 64-bit, so a length near 4 GiB does not wrap.
        juce::int64 next = start + length + (length & 1);
        layout.lastChunkId = printable (chunk);
        layout.lastChunkOffset = position;

        if (is (chunk, "fmt "))
        {
            readFormat (in, start, length, layout);
            formatSeen = true;
        }
        else if (is (chunk, "data"))
        {
            // The ds64 length replaces the chunk's 32-bit one; when it is 0, the chunk's own
            // length stands.
            if (rf64 && rf64DataLength > 0)
                next = start + rf64DataLength + (rf64DataLength & 1);
            // The walk goes on after this, so a later data chunk overwrites both fields.
            layout.dataOffset = start;
            layout.formatBeforeData = formatSeen;
        }
        else if (isLoadedMetadata (chunk))
        {
            // Compared without the pad byte, so an odd-sized last chunk whose padding was left out
            // still fits.
            if (start + (juce::int64) length > layout.fileSize)
                layout.chunksFit = false;
        }
        else if (! isKnown (chunk) && length == 0)
        {
            layout.walkEnd = WalkEnd::emptyChunk;
            break;
        }

        // No break is needed: position then lies past the file's end and the loop condition stops
        // the walk.
        if (next > layout.fileSize)
            layout.walkEnd = WalkEnd::chunkPastEnd;
        position = next;
    }

    return layout;
}

juce::String WavInputLayout::whyNoSamples() const
{
    if (hasSamples())
        return {};
    // With a data chunk present, only the format chunk can be at fault: either none was read, or
    // it came after the last data chunk.
    if (dataOffset >= 0)
        return formatTag < 0 ? "it has no format chunk" : "its data chunk comes before its format chunk";

    const juce::String at = " at byte " + juce::String (lastChunkOffset);
    switch (walkEnd)
    {
        case WalkEnd::declaredEnd:  return "the size in its header ends it" + at + ", before any data chunk";
        case WalkEnd::emptyChunk:   return "its chunks end at an empty \"" + lastChunkId + "\" chunk" + at + ", before any data chunk";
        case WalkEnd::chunkPastEnd: return "its \"" + lastChunkId + "\" chunk" + at + " runs past the end of the file, before any data chunk";
        case WalkEnd::notWave:
        case WalkEnd::endOfFile:    break;
    }
    return "it has no data chunk";
}

juce::String WavInputLayout::sampleFormatName() const
{
    switch (formatTag)
    {
        case -1:          return {};
        case formatPcm:   return juce::String (bitsPerSample) + "-bit PCM";
        case formatFloat: return juce::String (bitsPerSample) + "-bit float";
        case 2:
        case 0x11:        return "ADPCM";
        case 6:           return "A-law";
        case 7:           return "mu-law";
        default:          return "format 0x" + juce::String::toHexString (formatTag).paddedLeft ('0', 4);
    }
}

bool WavInputLayout::isReadableSampleFormat() const noexcept
{
    const auto bits = bitsPerSample;
    // Without a format chunk the tag is -1 and this is false too, so callers check formatTag first
    // to tell the two apart.
    return formatTag == formatFloat ? bits == 32
                                    : formatTag == formatPcm && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
}

juce::int64 WavInputLayout::framesHeld (juce::int64 declared, int frameBytes) const noexcept
{
    if (dataOffset < 0 || frameBytes <= 0 || declared <= 0)
        return 0;
    // The division drops a partial last frame: 1002 bytes after dataOffset at 4 bytes a frame hold
    // 250 frames, so 1000 declared gives 250 and 200 declared gives 200.
    return juce::jmin (declared, juce::jmax ((juce::int64) 0, fileSize - dataOffset) / frameBytes);
}
