#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "processor/StateBlob.h"
#include "support/BlobBytes.h"

namespace
{
using namespace blobbytes;

std::optional<std::vector<StateBlob::Entry>> read (const Bytes& blob)
{
    return StateBlob::read (blob.empty() ? nullptr : blob.data(), (int) blob.size());
}

bool sameFloat (float a, float b)
{
    return std::memcmp (&a, &b, sizeof (float)) == 0 || (std::isnan (a) && std::isnan (b));
}

TEST (StateBlobBytes, WritesTheEntriesInTheirOrder)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    juce::MemoryBlock blob ("previous content", 16);
    StateBlob::write ({ { "b", 4.0f }, { "a", -0.0f }, { "c", 0.123456789f }, { "d", nan }, { "e", 1.0e6f } }, blob);

    EXPECT_EQ (bytesOf (blob), blobFromXml ("<Root><b>4</b><a>-0</a><c>0.123457</c><d>nan</d><e>1e+06</e></Root>"));

    StateBlob::write ({}, blob);
    EXPECT_EQ (bytesOf (blob), blobFromXml ("<Root/>"));
}

TEST (StateBlobBytes, ReadsEveryElementBeneathTheRootInDocumentOrder)
{
    const auto entries = read (blobFromXml ("<Other x=\"1\"><B>2</B>text<a>  -0abc</a><a>1<i>5</i></a><c/></Other>"));
    ASSERT_TRUE (entries.has_value());

    const std::vector<std::pair<const char*, float>> expected = { { "B", 2.0f }, { "a", -0.0f }, { "a", 15.0f }, { "c", 0.0f } };
    ASSERT_EQ (entries->size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ ((*entries)[i].name, juce::String (expected[i].first));
        EXPECT_TRUE (sameFloat ((*entries)[i].value, expected[i].second)) << (*entries)[i].value;
    }
}

TEST (StateBlobBytes, LengthFieldBeyondTheEndReadsToTheEnd)
{
    for (const juce::int64 length : { (juce::int64) 1000, (juce::int64) 0x7fffffff, (juce::int64) 0xffffffff })
    {
        SCOPED_TRACE (length);
        const auto entries = read (blobFromXml ("<Root><mic2_position>2</mic2_position></Root>", length));
        ASSERT_TRUE (entries.has_value());
        ASSERT_EQ (entries->size(), 1u);
        EXPECT_EQ ((*entries)[0].value, 2.0f);
    }
}

TEST (StateBlobBytes, LengthFieldShorterThanTheTextCutsIt)
{
    const std::string read1 = "<Root><mic2_position>2</mic2_position></Root>";
    const auto entries = read (blobFromXml (read1 + "<eco_mode>1</eco_mode>", (juce::int64) read1.size()));
    ASSERT_TRUE (entries.has_value());
    ASSERT_EQ (entries->size(), 1u);
    EXPECT_EQ ((*entries)[0].name, "mic2_position");
}

// Bytes that are not a blob are refused whole, before any value is read.
TEST (StateBlobBytes, InvalidBlobsAreRefused)
{
    const std::string valid = "<Root><mic1_position>2</mic1_position></Root>";
    std::string deep;
    for (int i = 0; i < 5000; ++i)
        deep += "<a>";
    deep = "<Root><mic1_position>2" + deep + "</mic1_position></Root>";

    Bytes headerOnly = blobFromXml (valid);
    headerOnly.resize (8);

    struct Case
    {
        const char* what;
        Bytes blob;
    };
    const Case cases[] = {
        { "empty", {} },
        { "header only (8 bytes)", headerOnly },
        { "wrong magic", blobFromXml (valid, -1, 0x21324357) },
        { "big-endian magic", blobFromXml (valid, -1, 0x56433221) },
        { "zero length", blobFromXml (valid, 0) },
        { "not XML", blobFromXml ("this is not XML at all") },
        { "unclosed root", blobFromXml ("<Root><mic1_position>2</mic1_position>") },
        { "nested too deep", blobFromXml (deep) },
        { "processing instruction inside the root", blobFromXml ("<Root><eco_mode>1</eco_mode>x<?pi?>y</Root>") },
        { "malformed UTF-8", blobFromXml ("<Root><eco_mode>1</eco_mode>\xf0</Root>") },
        { "undeclared entity", blobFromXml ("<Root><eco_mode>1&nbsp;</eco_mode></Root>") },
        { "character reference cut off", blobFromXml ("<Root><eco_mode>1&#x") },
        { "reference to character zero", blobFromXml ("<Root><eco_mode>&#0;1</eco_mode></Root>") },
        { "document type", blobFromXml ("<!DOCTYPE Root [<!ENTITY e \"1\">]><Root><eco_mode>&e;</eco_mode></Root>") },
        { "unterminated comment", blobFromXml ("<Root><eco_mode>1</eco_mode><!-- </Root>") },
    };

    for (const auto& c : cases)
        EXPECT_FALSE (read (c.blob).has_value()) << c.what;

    const auto blob = blobFromXml (valid);
    EXPECT_FALSE (StateBlob::read (nullptr, 100).has_value());
    EXPECT_FALSE (StateBlob::read (blob.data(), -5).has_value());
}
} // namespace
