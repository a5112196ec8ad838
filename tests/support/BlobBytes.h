#pragma once

#include <string>
#include <vector>

#include <juce_core/juce_core.h>

// State blobs made by hand, byte by byte, so that tests see the layout hosts store: magic,
// length (both little-endian 32-bit), the XML text, a zero byte.
namespace blobbytes
{
using Bytes = std::vector<unsigned char>;

inline void appendLittleEndian (Bytes& bytes, juce::uint32 value)
{
    for (int shift = 0; shift < 32; shift += 8)
        bytes.push_back ((unsigned char) ((value >> shift) & 0xff));
}

// A blob of this XML text; lengthField overrides the length written.
inline Bytes blobFromXml (const std::string& xml, juce::int64 lengthField = -1, juce::uint32 magic = 0x21324356)
{
    Bytes bytes;
    appendLittleEndian (bytes, magic);
    appendLittleEndian (bytes, (juce::uint32) (lengthField >= 0 ? lengthField : (juce::int64) xml.size()));
    bytes.insert (bytes.end(), xml.begin(), xml.end());
    bytes.push_back (0);
    return bytes;
}

inline Bytes bytesOf (const juce::MemoryBlock& block)
{
    const auto* data = static_cast<const unsigned char*> (block.getData());
    return Bytes (data, data + block.getSize());
}
} // namespace blobbytes
