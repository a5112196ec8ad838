#include "processor/StateBlob.h"

#include <string>

#include "processor/ParameterText.h"
#include "processor/XmlSafetyCheck.h"

namespace
{
constexpr juce::uint32 xmlBlobMagic = 0x21324356; // "VC2!"
constexpr int blobHeaderSize = 8;

// The document of a blob, or nullptr with the reason in why (a few words for a message)
// when the bytes are not one: too short, wrong magic, a zero length or a text that is not
// XML (malformed UTF-8 included). A length beyond the blob's end reads to it.
std::unique_ptr<juce::XmlElement> documentOf (const void* data, int sizeInBytes, juce::String& why)
{
    if (data == nullptr || sizeInBytes <= 0)
    {
        why = "it is empty";
        return nullptr;
    }
    if (sizeInBytes <= blobHeaderSize)
    {
        why = "it is too short (" + juce::String (sizeInBytes) + " bytes)";
        return nullptr;
    }

    const auto* bytes = static_cast<const char*> (data);

    if (juce::ByteOrder::littleEndianInt (bytes) != xmlBlobMagic)
    {
        why = "it does not begin with \"VC2!\"";
        return nullptr;
    }

    const juce::uint32 length = juce::ByteOrder::littleEndianInt (bytes + 4);
    if (length == 0)
    {
        why = "its length field is 0";
        return nullptr;
    }

    const auto available = (juce::uint32) (sizeInBytes - blobHeaderSize);
    // A copy with its own terminator, so that no reader walks past the caller's bytes.
    const std::string text (bytes + blobHeaderSize, (size_t) juce::jmin (length, available));

    if (! XmlSafetyCheck::isSafeToParse (text))
    {
        why = "its text is not XML that can be read safely";
        return nullptr;
    }

    auto document = juce::parseXML (juce::String::fromUTF8 (text.c_str(), (int) text.size()));
    if (document == nullptr)
        why = "its text is not XML";
    return document;
}
} // namespace

void StateBlob::write (const std::vector<Entry>& entries, juce::MemoryBlock& dest)
{
    juce::XmlElement root ("Root");

    for (const auto& entry : entries)
        root.createNewChildElement (entry.name)->addTextElement (ParameterText::format (entry.value));

    juce::MemoryOutputStream xmlText;
    root.writeTo (xmlText, juce::XmlElement::TextFormat().singleLine().withoutHeader());

    // Built by hand rather than with copyXmlToBinary, which adds an XML declaration.
    dest.reset();
    juce::MemoryOutputStream out (dest, false);
    out.writeInt ((int) xmlBlobMagic);
    out.writeInt ((int) xmlText.getDataSize());
    out.write (xmlText.getData(), xmlText.getDataSize());
    out.writeByte (0);
}

std::optional<std::vector<StateBlob::Entry>> StateBlob::read (const void* data, int sizeInBytes)
{
    juce::String why;
    const auto root = documentOf (data, sizeInBytes, why);
    if (root == nullptr)
        return std::nullopt;

    std::vector<Entry> entries;
    for (auto* child : root->getChildIterator())
        if (! child->isTextElement())
            entries.push_back ({ child->getTagName(), ParameterText::read (child->getAllSubText()) });
    return entries;
}

juce::String StateBlob::whyNotABlob (const void* data, int sizeInBytes)
{
    juce::String why;
    documentOf (data, sizeInBytes, why);
    return why;
}
