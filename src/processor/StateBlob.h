#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include <juce_core/juce_core.h>

// The processor's saved state as bytes: an XML document with one element per value (its
// name the element's tag, its text the value's), wrapped in JUCE's XML-to-bytes layout:
// the magic "VC2!" and the text's length as little-endian 32-bit words, the one-line XML
// text without a declaration, a zero byte. Hosts and state files hold these bytes, so they
// never change. Reading takes untrusted bytes and guards every step before JUCE's XML
// parser sees them.
class StateBlob
{
public:
    struct Entry
    {
        juce::String name;
        float value;
    };

    // The blob of these entries in their order, in place of what dest held.
    static void write (const std::vector<Entry>& entries, juce::MemoryBlock& dest);

    // Every element directly beneath the document's root, in document order: its tag and
    // the number its text holds (ParameterText::read). Nothing when the bytes are not a
    // blob: too short, a null pointer, a wrong magic, a zero length, or a text that
    // XmlSafetyCheck refuses or that is not XML (malformed UTF-8 included). A length beyond
    // the blob's end reads to the end.
    static std::optional<std::vector<Entry>> read (const void* data, int sizeInBytes);

    // Why read refuses these bytes, in a few words for a message ("it is empty", "it does
    // not begin with \"VC2!\"", ...); empty when it takes them.
    static juce::String whyNotABlob (const void* data, int sizeInBytes);

    // State files hold one blob of a few kilobytes; a file larger than this is not one and
    // is not read.
    static constexpr size_t maxFileSize = 16 << 20;
};
