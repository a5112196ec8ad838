/*
 * Checks the blob reader and writer directly, without a processor around them. Hand-written XML is
 * wrapped by blobFromXml, which can also be given a length field or a magic that does not fit the
 * text, and the bytes then go through the local read helper. Accepted blobs are compared entry by
 * entry, in order. Refused ones are checked twice with the same bytes: read must give no value,
 * and whyNotABlob must give the exact reason. Two of the reference cases take their size from
 * XmlSafetyCheck::maxReferences, so they move with that limit.
 */
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "processor/StateBlob.h"
#include "processor/XmlSafetyCheck.h"
#include "support/BlobBytes.h"
#include "support/Repeated.h"

namespace
{
using namespace blobbytes;

// An empty vector is passed on as a null pointer with size 0, so the empty case does not depend on
// what data() returns for an empty vector.
std::optional<std::vector<StateBlob::Entry>> read (const Bytes& blob)
{
    return StateBlob::read (blob.empty() ? nullptr : blob.data(), (int) blob.size());
}

// Tells -0.0f from 0.0f, which == would call equal. Two NaNs count as the same whatever their bits
// are.
bool sameFloat (float a, float b)
{
    return std::memcmp (&a, &b, sizeof (float)) == 0 || (std::isnan (a) && std::isnan (b));
}

TEST (StateBlobBytes, WritesTheEntriesInTheirOrder)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The block starts with 16 bytes of other content, so the comparison fails if write appends to
    // it or leaves some of it behind.
    juce::MemoryBlock blob ("previous content", 16);
    StateBlob::write ({ { "b", 4.0f }, { "a", -0.0f }, { "c", 0.123456789f }, { "d", nan }, { "e", 1.0e6f } }, blob);

    // The order b, a, c shows that nothing is sorted. Values carry at most six significant digits:
    // 0.123456789 becomes 0.123457.
    EXPECT_EQ (bytesOf (blob), blobFromXml ("<Root><b>4</b><a>-0</a><c>0.123457</c><d>nan</d><e>1e+06</e></Root>"));

    // The same block now holds a longer blob, so an empty list must also shrink it.
    StateBlob::write ({}, blob);
    EXPECT_EQ (bytesOf (blob), blobFromXml ("<Root/>"));
}

TEST (StateBlobBytes, ReadsEveryElementBeneathTheRootInDocumentOrder)
{
    // The two elements named a both stay. "  -0abc" skips the blanks and stops at the letters,
    // giving -0; 1 and the nested 5 join to "15"; the empty c gives 0. Neither the loose text nor
    // the nested i becomes an entry of its own.
    const auto entries = read (blobFromXml ("<Other x=\"1\"><B>2</B>text<a>  -0abc</a><a>1<i>5</i></a><c/></Other>"));
    ASSERT_TRUE (entries.has_value());

    const std::vector<std::pair<const char*, float>> expected = { { "B", 2.0f }, { "a", -0.0f }, { "a", 15.0f }, { "c", 0.0f } };
    // Stops the test on a different count, because the loop indexes entries by the expected size.
    ASSERT_EQ (entries->size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ ((*entries)[i].name, juce::String (expected[i].first));
        EXPECT_TRUE (sameFloat ((*entries)[i].value, expected[i].second)) << (*entries)[i].value;
    }
}

TEST (StateBlobBytes, LengthFieldBeyondTheEndReadsToTheEnd)
{
    // 0xffffffff would be -1 in a signed 32-bit integer, so a reader that took the field as signed
    // would fail on it.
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
    // The length covers just the first element, so eco_mode lies behind the cut and must not show
    // up as an entry.
    const auto entries = read (blobFromXml (read1 + "<eco_mode>1</eco_mode>", (juce::int64) read1.size()));
    ASSERT_TRUE (entries.has_value());
    ASSERT_EQ (entries->size(), 1u);
    EXPECT_EQ ((*entries)[0].name, "mic2_position");
}

// Bytes that are not a blob are refused whole, before any value is read, and the refusal
// says why.
TEST (StateBlobBytes, InvalidBlobsAreRefused)
{
    const std::string valid = "<Root><mic1_position>2</mic1_position></Root>";
    std::string deep;
    // These 5000 elements are never closed, yet the reason expected below is the one about safe
    // reading, not the one for text that is not XML.
    for (int i = 0; i < 5000; ++i)
        deep += "<a>";
    deep = "<Root><mic1_position>2" + deep + "</mic1_position></Root>";

    Bytes headerOnly = blobFromXml (valid);
    // The 8 bytes left come from a valid blob, so its beginning is right and its size is the only
    // ground for refusing it.
    headerOnly.resize (8);

    struct Case
    {
        const char* what;
        Bytes blob;
        const char* why;
    };
    const char* const unsafe = "its text is not XML that can be read safely";
    // "VC2!" read as a little-endian number is 0x21324356. The wrong magic differs from it in the
    // lowest byte alone, and the big-endian one has the same four bytes reversed.
    const Case cases[] = {
        { "empty", {}, "it is empty" },
        { "header only (8 bytes)", headerOnly, "it is too short (8 bytes)" },
        { "wrong magic", blobFromXml (valid, -1, 0x21324357), "it does not begin with \"VC2!\"" },
        { "big-endian magic", blobFromXml (valid, -1, 0x56433221), "it does not begin with \"VC2!\"" },
        { "zero length", blobFromXml (valid, 0), "its length field is 0" },
        { "not XML", blobFromXml ("this is not XML at all"), "its text is not XML" },
        { "unclosed root", blobFromXml ("<Root><mic1_position>2</mic1_position>"), "its text is not XML" },
        { "nested too deep", blobFromXml (deep), unsafe },
        { "processing instruction inside the root", blobFromXml ("<Root><eco_mode>1</eco_mode>x<?pi?>y</Root>"), unsafe },
        { "malformed UTF-8", blobFromXml ("<Root><eco_mode>1</eco_mode>\xf0</Root>"), unsafe },
        { "undeclared entity", blobFromXml ("<Root><eco_mode>1&nbsp;</eco_mode></Root>"), unsafe },
        { "character reference cut off", blobFromXml ("<Root><eco_mode>1&#x"), unsafe },
        { "reference to character zero", blobFromXml ("<Root><eco_mode>&#0;1</eco_mode></Root>"), unsafe },
        { "document type", blobFromXml ("<!DOCTYPE Root [<!ENTITY e \"1\">]><Root><eco_mode>&e;</eco_mode></Root>"), unsafe },
        { "unterminated comment", blobFromXml ("<Root><eco_mode>1</eco_mode><!-- </Root>"), "its text is not XML" },
        // JUCE ends a tag it cannot read where it stops making sense and reads the rest as
        // content: the nesting after a stray quote is real to it (found by the fuzzer).
        { "a quote in a tag hiding nested elements",
          blobFromXml ("<Root><'a>" + repeated ("<a>", 5000) + "'" + repeated ("</a>", 5000) + "</Root>"), unsafe },
        { "a start tag without a name", blobFromXml ("<Root>< eco_mode>1</eco_mode></Root>"), unsafe },
        { "an attribute without a quoted value", blobFromXml ("<Root><eco_mode x=1>1</eco_mode></Root>"), unsafe },
        // JUCE's parser copies an attribute value once per reference in it: 800,000 took
        // 107 s to restore.
        { "800,000 references in one value",
          blobFromXml ("<Root a=\"" + repeated ("&amp;", 800000) + "\"><eco_mode>1</eco_mode></Root>"), unsafe },
        { "more references than a document holds",
          blobFromXml ("<Root><eco_mode>1" + repeated ("\"'&amp;", XmlSafetyCheck::maxReferences + 1) + "</eco_mode></Root>"),
          unsafe },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_FALSE (read (c.blob).has_value());
        EXPECT_EQ (StateBlob::whyNotABlob (c.blob.empty() ? nullptr : c.blob.data(), (int) c.blob.size()), c.why);
    }

    const auto blob = blobFromXml (valid);
    // The size alone must not be believed: a null pointer with 100 bytes is refused, and so is a
    // valid blob with a negative size.
    EXPECT_FALSE (StateBlob::read (nullptr, 100).has_value());
    EXPECT_FALSE (StateBlob::read (blob.data(), -5).has_value());
    EXPECT_EQ (StateBlob::whyNotABlob (blob.data(), (int) blob.size()), "");
}

// References are refused by their cost, not by their presence: what a settings file holds
// (a path with a few '&' and '<') and references up to the limits pass.
TEST (StateBlobBytes, ReferencesWithinTheLimitsAreRead)
{
    const auto attribute = [] (int count) { return "<Root a=\"" + repeated ("&amp;", count) + "\"><eco_mode>1</eco_mode></Root>"; };
    // Each repetition holds one reference, and eco_mode comes first so that entry 0 is its value.
    const auto text = [] (int count) { return "<Root><eco_mode>1</eco_mode><x>" + repeated ("\"'&lt;", count) + "</x></Root>"; };

    struct Case
    {
        const char* what;
        std::string xml;
        bool accepted;
    };
    // Both the number of references and the length of the value count: 3,000 short ones are
    // refused, but so are three behind 8 << 20 = 8,388,608 characters.
    const Case cases[] = {
        { "a path with references", "<Root a=\"/home/me/R&amp;B &lt;live&gt; &#233;.state\"><eco_mode>1</eco_mode></Root>", true },
        { "2,000 references in one value", attribute (2000), true },
        { "3,000 references in one value", attribute (3000), false },
        { "a long value before a few references",
          "<Root a=\"" + repeated ("x", 8 << 20) + "&amp;&amp;&amp;\"><eco_mode>1</eco_mode></Root>", false },
        { "the most references a document holds, in text", text (XmlSafetyCheck::maxReferences - 1), true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto entries = read (blobFromXml (c.xml));
        // Must stop the test on a mismatch, since the lines below dereference entries.
        ASSERT_EQ (entries.has_value(), c.accepted);
        if (c.accepted)
        {
            ASSERT_FALSE (entries->empty());
            EXPECT_EQ ((*entries)[0].value, 1.0f);
        }
    }
}
} // namespace
