#include "engine/WavChunkScreen.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace
{
uint64_t readLE32 (const uint8_t* p) noexcept
{
    return (uint64_t) p[0] | ((uint64_t) p[1] << 8) | ((uint64_t) p[2] << 16) | ((uint64_t) p[3] << 24);
}

uint64_t readLE64 (const uint8_t* p) noexcept
{
    return readLE32 (p) | (readLE32 (p + 4) << 32);
}

bool isId (const uint8_t* p, const char* id) noexcept
{
    return std::memcmp (p, id, 4) == 0;
}

// Calls visit (header, size) for every chunk the reader walks, in order, with the size
// the reader uses for it, until visit returns false. False when the file is no RIFF or
// RF64 WAVE whose chunks can be followed, or when visit refused a chunk.
template <typename Visit>
bool walkChunks (const uint8_t* file, uint64_t fileSize, Visit&& visit) noexcept
{
    if (file == nullptr || fileSize < 12 || ! isId (file + 8, "WAVE"))
        return false;

    const bool rf64 = isId (file, "RF64");
    if (! rf64 && ! isId (file, "RIFF"))
        return false;

    // Where the reader stops walking: 8 plus the RIFF size, or for RF64 plus the ds64 one
    // (wrapping as the reader's sum does). Chunks beyond it are never read.
    uint64_t declaredEnd = 0;
    uint64_t pos = 12;
    uint64_t rf64DataSize = 0;

    if (rf64)
    {
        if (fileSize < 20 || ! isId (file + 12, "ds64"))
            return false;
        const uint64_t size = readLE32 (file + 16);
        if (size < 28 || size > fileSize - 20)
            return false;
        declaredEnd = readLE64 (file + 20) + 8;
        rf64DataSize = readLE64 (file + 28);
        if (rf64DataSize > (uint64_t) INT64_MAX)
            return false;
        pos = 20 + size + (size & 1);
    }
    else
    {
        declaredEnd = readLE32 (file + 4) + 8;
    }

    const uint64_t walkEnd = std::min (declaredEnd, fileSize);

    // A fragment of fewer than 8 bytes at the end is no chunk; the reader reads nothing
    // there that it would allocate for.
    while (pos < walkEnd && fileSize - pos >= 8)
    {
        const uint8_t* header = file + pos;
        uint64_t size = readLE32 (header + 4);
        if (rf64 && isId (header, "data") && rf64DataSize > 0)
            size = rf64DataSize;

        if (! visit (pos, size))
            return false;

        // Cannot overflow: visit has checked that the chunk ends within the file.
        pos += 8 + size + (size & 1);
    }
    return true;
}

bool formatFits (const uint8_t* body, uint64_t size, int maxChannels) noexcept
{
    if (size < 16)
        return false;
    const int numChannels = (int) body[2] | ((int) body[3] << 8);
    const int bitsPerSample = (int) body[14] | ((int) body[15] << 8);
    return numChannels <= maxChannels && bitsPerSample <= 64;
}
} // namespace

bool WavChunkScreen::passes (const void* data, size_t numBytes, int maxChannels) noexcept
{
    const auto* file = static_cast<const uint8_t*> (data);
    const uint64_t fileSize = numBytes;
    bool hasData = false;

    const bool walked = walkChunks (file, fileSize, [&] (uint64_t pos, uint64_t size)
    {
        const uint8_t* header = file + pos;
        const uint64_t body = pos + 8;
        if (size > fileSize - body)
            return false;
        if (isId (header, "fmt ") && ! formatFits (file + body, size, maxChannels))
            return false;
        hasData = hasData || isId (header, "data");
        return true;
    });

    return walked && hasData;
}

void WavChunkScreen::hideMetadata (void* data, size_t numBytes) noexcept
{
    auto* file = static_cast<uint8_t*> (data);
    walkChunks (file, numBytes, [&] (uint64_t pos, uint64_t size)
    {
        uint8_t* header = file + pos;
        if (size > numBytes - (pos + 8))
            return false;
        if (size > 0 && ! isId (header, "fmt ") && ! isId (header, "data"))
            std::memcpy (header, "JUNK", 4);
        return true;
    });
}
