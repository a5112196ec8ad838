#include "processor/Speaker_KorvanesAudioProcessor.h"
#include "processor/XmlSafetyCheck.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

// The state blob: an XML document with one element per saved parameter, wrapped in
// JUCE's XML-to-bytes layout (magic, length, one-line XML text without a declaration,
// a zero byte).

namespace
{
constexpr juce::uint32 xmlBlobMagic = 0x21324356; // "VC2!"
constexpr int blobHeaderSize = 8;

// The saved parameters, in the order they are written.
constexpr int savedParameters[] = {
    ParameterIndex::mic1_is_activated, ParameterIndex::solo1_is_selected,
    ParameterIndex::mic2_is_activated, ParameterIndex::solo2_is_selected,
    ParameterIndex::mic1_position,     ParameterIndex::mic2_position,
    ParameterIndex::mic1_distance,     ParameterIndex::mic2_distance,
    ParameterIndex::mic1_centre_45,    ParameterIndex::mic2_centre_45,
    ParameterIndex::balance,           ParameterIndex::create_new_IRsum,
    ParameterIndex::eco_mode,
};

// The parameters a restore accepts, in the order their names are compared. The load
// requests are accepted although never written, so a hand-made blob can ask for a reload;
// the eco marker and the clip indicator are never taken from a blob.
constexpr int restorableParameters[] = {
    ParameterIndex::mic1_is_activated, ParameterIndex::solo1_is_selected,
    ParameterIndex::mic1_load_new_IR,  ParameterIndex::mic1_position,
    ParameterIndex::mic1_distance,     ParameterIndex::mic1_centre_45,
    ParameterIndex::mic2_is_activated, ParameterIndex::solo2_is_selected,
    ParameterIndex::mic2_load_new_IR,  ParameterIndex::mic2_position,
    ParameterIndex::mic2_distance,     ParameterIndex::mic2_centre_45,
    ParameterIndex::balance,           ParameterIndex::create_new_IRsum,
    ParameterIndex::eco_mode,
};

// A double outside the float range becomes an infinity of its sign instead of an
// undefined conversion.
float toFloat (double value) noexcept
{
    if (std::isnan (value))
        return std::numeric_limits<float>::quiet_NaN();
    if (value > (double) FLT_MAX)
        return std::numeric_limits<float>::infinity();
    if (value < -(double) FLT_MAX)
        return -std::numeric_limits<float>::infinity();
    return (float) value;
}

// The leading decimal number of a text, rewritten as "[-]digits" "e" exponent with at
// most 40 digits and a bounded exponent, or an empty string when the text does not start
// with one (blanks aside). JUCE's reader overflows an int on exponents of ten or more
// digits, so untrusted text never reaches it unbounded; the value read stays the same.
juce::String boundedNumberText (const juce::String& text)
{
    const auto trimmed = text.trimStart();
    auto p = trimmed.getCharPointer();
    const auto isDigit = [] (juce::juce_wchar c) { return c >= '0' && c <= '9'; };

    const bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;

    if (! (isDigit (*p) || (*p == '.' && isDigit (p[1]))))
        return {};

    std::string digits;
    juce::int64 exponent = 0;
    bool afterPoint = false;

    for (;; ++p)
    {
        const auto c = *p;
        if (isDigit (c))
        {
            if (digits.empty() && c == '0')
            {
                exponent -= afterPoint ? 1 : 0;
            }
            else if (digits.size() < 40)
            {
                digits += (char) c;
                exponent -= afterPoint ? 1 : 0;
            }
            else
            {
                exponent += afterPoint ? 0 : 1;
            }
        }
        else if (c == '.' && ! afterPoint)
        {
            afterPoint = true;
        }
        else
        {
            break;
        }
    }

    if (*p == 'e' || *p == 'E')
    {
        auto q = p + 1;
        const bool negativeExponent = *q == '-';
        if (*q == '-' || *q == '+')
            ++q;

        juce::int64 written = 0;
        for (; isDigit (*q); ++q)
            written = juce::jmin ((juce::int64) 1000000, written * 10 + (*q - '0'));

        exponent += negativeExponent ? -written : written;
    }

    const juce::String sign (negative ? "-" : "");
    if (digits.empty())
        return sign + "0";

    return sign + juce::String (digits) + "e" + juce::String (juce::jlimit ((juce::int64) -2000000, (juce::int64) 2000000, exponent));
}

// A number from a text as JUCE's getDoubleValue reads it: blanks skipped, the longest
// leading number, "nan" and "inf" understood, 0 when there is none. Unlike JUCE's reader
// it keeps the sign of a negative zero, which would otherwise turn the default balance
// into +0 on every save and restore.
double readNumber (const juce::String& text)
{
    const auto bounded = boundedNumberText (text);
    if (bounded.isEmpty())
        return text.getDoubleValue();

    const double value = bounded.getDoubleValue();
    return (value == 0.0 && bounded.startsWithChar ('-')) ? -0.0 : value;
}

// The document of a blob, or nullptr when the blob is not one: too short, wrong magic,
// a zero length or a text that is not XML (malformed UTF-8 included). A length beyond
// the blob's end reads to it.
std::unique_ptr<juce::XmlElement> readXmlFromBlob (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= blobHeaderSize)
        return nullptr;

    const auto* bytes = static_cast<const char*> (data);

    if (juce::ByteOrder::littleEndianInt (bytes) != xmlBlobMagic)
        return nullptr;

    const juce::uint32 length = juce::ByteOrder::littleEndianInt (bytes + 4);
    if (length == 0)
        return nullptr;

    const auto available = (juce::uint32) (sizeInBytes - blobHeaderSize);
    // A copy with its own terminator, so that no reader walks past the caller's bytes.
    const std::string text (bytes + blobHeaderSize, (size_t) juce::jmin (length, available));

    if (! XmlSafetyCheck::isSafeToParse (text))
        return nullptr;

    return juce::parseXML (juce::String::fromUTF8 (text.c_str(), (int) text.size()));
}
} // namespace

juce::String Speaker_KorvanesAudioProcessor::formatParameterValue (float value)
{
    // General notation with six significant digits, as a default-formatted stream writes
    // a float: 4 -> "4", 0.5 -> "0.5", -0.0 -> "-0", 1e6 -> "1e+06".
    char text[32];
    std::snprintf (text, sizeof (text), "%g", (double) value);
    return juce::String (text);
}

void Speaker_KorvanesAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    juce::XmlElement root ("Root");

    for (const int index : savedParameters)
        root.createNewChildElement (parameterName (index))
            ->addTextElement (formatParameterValue (readParameter (index)));

    juce::MemoryOutputStream xmlText;
    root.writeTo (xmlText, juce::XmlElement::TextFormat().singleLine().withoutHeader());

    // Built by hand rather than with copyXmlToBinary, which adds an XML declaration.
    destData.reset();
    juce::MemoryOutputStream out (destData, false);
    out.writeInt ((int) xmlBlobMagic);
    out.writeInt ((int) xmlText.getDataSize());
    out.write (xmlText.getData(), xmlText.getDataSize());
    out.writeByte (0);
}

void Speaker_KorvanesAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto root = readXmlFromBlob (data, sizeInBytes);
    if (root == nullptr)
        return;

    std::array<float, ParameterIndex::count> before {};
    for (int index = 0; index < numParameters; ++index)
        before[(size_t) index] = readParameter (index);

    for (auto* child : root->getChildIterator())
    {
        for (const int index : restorableParameters)
        {
            if (! child->getTagName().equalsIgnoreCase (parameterName (index)))
                continue;

            writeParameter (index, toFloat (readNumber (child->getAllSubText())));
            gui_needs_update.store (true, std::memory_order_release);
            break;
        }
    }

    // What the restore changed is heard from the next block on, as if the editor had made
    // the change: each microphone whose position, distance or tilt changed is loaded again
    // and the combined response is rebuilt when a switch, solo, the balance or eco mode
    // changed. A restore of the settings already held raises nothing. The values are all
    // written first, then the requests raised.
    raiseRequestsForChanges (before);

    gui_needs_update.store (true, std::memory_order_release);
}
