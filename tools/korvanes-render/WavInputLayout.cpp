#include "WavInputLayout.h"

#include <cstdint>
#include <cstring>

namespace
{
uint32_t le32 (const uint8_t* p) noexcept
{
    return (uint32_t) p[0] | ((uint32_t) p[1] << 8) | ((uint32_t) p[2] << 16) | ((uint32_t) p[3] << 24);
}

uint64_t le64 (const uint8_t* p) noexcept
{
    return (uint64_t) le32 (p) | ((uint64_t) le32 (p + 4) << 32);
}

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
        end = le64 (ds64 + 8) + 8;
        rf64DataLength = (juce::int64) le64 (ds64 + 16);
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

    while ((uint64_t) position < end && position < layout.fileSize)
    {
        uint8_t chunk[8];
        if (! readAt (in, position, chunk, 8))
            break;

        const uint32_t length = le32 (chunk + 4);
        const juce::int64 start = position + 8;
        juce::int64 next = start + length + (length & 1);

        if (is (chunk, "data"))
        {
            if (rf64 && rf64DataLength > 0)
                next = start + rf64DataLength + (rf64DataLength & 1);
            layout.dataOffset = start;
        }
        else if (isLoadedMetadata (chunk))
        {
            if (start + (juce::int64) length > layout.fileSize)
                layout.chunksFit = false;
        }
        else if (! isKnown (chunk) && length == 0)
        {
            break;
        }

        position = next;
    }

    return layout;
}

juce::int64 WavInputLayout::framesHeld (juce::int64 declared, int frameBytes) const noexcept
{
    if (dataOffset < 0 || frameBytes <= 0 || declared <= 0)
        return 0;
    return juce::jmin (declared, juce::jmax ((juce::int64) 0, fileSize - dataOffset) / frameBytes);
}
