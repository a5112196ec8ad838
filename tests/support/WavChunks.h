#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <juce_core/juce_core.h>

// WAV files made chunk by chunk, for headers no writer makes, and patches to made ones.
// Every field is little-endian.
namespace wavchunks
{
using Bytes = std::vector<uint8_t>;

inline void putLE (Bytes& out, uint64_t value, int numBytes)
{
    for (int i = 0; i < numBytes; ++i)
        out.push_back ((uint8_t) (value >> (8 * i)));
}

struct Chunk
{
    std::string id;
    Bytes body;
    int64_t declaredSize = -1; // -1: the body's size
    bool padded = true;        // a pad byte after an odd body
};

// A RIFF (or RF64) WAVE file of the given chunks; the RIFF size covers them all unless
// riffSize says otherwise.
inline Bytes waveFile (const std::vector<Chunk>& chunks, const char* form = "RIFF", int64_t riffSize = -1)
{
    Bytes chunkBytes;
    for (const auto& c : chunks)
    {
        chunkBytes.insert (chunkBytes.end(), c.id.begin(), c.id.end());
        putLE (chunkBytes, (uint64_t) (c.declaredSize >= 0 ? c.declaredSize : (int64_t) c.body.size()), 4);
        chunkBytes.insert (chunkBytes.end(), c.body.begin(), c.body.end());
        if (c.padded && (c.body.size() & 1) != 0)
            chunkBytes.push_back (0);
    }

    Bytes file { (uint8_t) form[0], (uint8_t) form[1], (uint8_t) form[2], (uint8_t) form[3] };
    putLE (file, (uint64_t) (riffSize >= 0 ? riffSize : (int64_t) chunkBytes.size() + 4), 4);
    file.insert (file.end(), { 'W', 'A', 'V', 'E' });
    file.insert (file.end(), chunkBytes.begin(), chunkBytes.end());
    return file;
}

// A 16-byte format chunk; blockAlign 0: channels * bitsPerSample / 8.
inline Chunk fmtChunk (int channels, int bitsPerSample, int format = 1, int blockAlign = 0, uint32_t rate = 48000)
{
    const int align = blockAlign > 0 ? blockAlign : channels * bitsPerSample / 8;
    Bytes body;
    putLE (body, (uint64_t) format, 2);
    putLE (body, (uint64_t) channels, 2);
    putLE (body, rate, 4);
    putLE (body, (uint64_t) rate * (uint64_t) align, 4);
    putLE (body, (uint64_t) align, 2);
    putLE (body, (uint64_t) bitsPerSample, 2);
    return { "fmt ", body };
}

// The 40-byte WAVE_FORMAT_EXTENSIBLE form of a mono format chunk, whose sub-format GUID
// begins with subFormat (the tag the 16-byte form would carry).
inline Chunk extensibleFmtChunk (int bitsPerSample, int subFormat, uint32_t rate = 48000)
{
    auto chunk = fmtChunk (1, bitsPerSample, 0xfffe, 0, rate);
    putLE (chunk.body, 22, 2); // the extension's size
    putLE (chunk.body, (uint64_t) bitsPerSample, 2);
    putLE (chunk.body, 4, 4); // front centre
    putLE (chunk.body, (uint64_t) subFormat, 2);
    const uint8_t guidRest[] = { 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 };
    chunk.body.insert (chunk.body.end(), std::begin (guidRest), std::end (guidRest));
    return chunk;
}

// Offset of a chunk's 8-byte header in a RIFF file, -1 if absent.
inline int chunkOffset (const juce::MemoryBlock& bytes, const char* id)
{
    const auto* p = static_cast<const uint8_t*> (bytes.getData());
    for (size_t pos = 12; pos + 8 <= bytes.getSize();)
    {
        const uint32_t size = (uint32_t) p[pos + 4] | ((uint32_t) p[pos + 5] << 8) | ((uint32_t) p[pos + 6] << 16)
                              | ((uint32_t) p[pos + 7] << 24);
        if (std::memcmp (p + pos, id, 4) == 0)
            return (int) pos;
        pos += 8 + size + (size & 1);
    }
    return -1;
}

// Overwrites the 32-bit field at offset.
inline void putLE32 (juce::MemoryBlock& bytes, int offset, uint32_t value)
{
    auto* p = static_cast<uint8_t*> (bytes.getData()) + offset;
    for (int i = 0; i < 4; ++i)
        p[i] = (uint8_t) (value >> (8 * i));
}
} // namespace wavchunks
