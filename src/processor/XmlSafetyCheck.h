#pragma once

#include <string>

// A check of untrusted XML text before JUCE's XML parser sees it. That parser reads past
// the end of malformed entity and character references and of truncated UTF-8 sequences,
// loops forever on a processing instruction inside the root that is followed by text,
// expands entities declared in a document type, recurses once per nesting level (as do
// the text collector and the element destructor), and appends each reference in an
// attribute value to the value read so far, measuring and copying that again every time,
// so that a value costs its length times its references. Text that passes can be parsed
// without any of that, in milliseconds; text our own programs write always passes.
//
// Used for the state blob and for the standalone application's settings file.
class XmlSafetyCheck
{
public:
    // Documents nested deeper than this are refused: a hostile file could otherwise
    // exhaust the stack. Our own documents are a few levels deep.
    static constexpr int maxElementDepth = 1000;

    // References (&amp;, &#60;, ...) in one document. Our states hold none, and a settings
    // file a few, in a path with '&' or '<' in it.
    static constexpr int maxReferences = 10000;

    // What the references may cost the parser: for each, the bytes of the value it stands
    // in, from the value's opening quote. Where a value begins depends on the parser's
    // reading of broken input, so each reference is charged from the earlier of the last
    // '"' and the last '\'' before it (the value's opening quote is one of them), or from
    // the start. A settings file with a long path full of references stays far below.
    static constexpr size_t maxReferenceWork = (size_t) 1 << 24;

    // Whether text (UTF-8) may be handed to JUCE's parser. Refused, wherever they stand
    // (also in comments and attribute values, since the parser's idea of where those are
    // differs on broken input): any '&' that does not start a well-formed reference, any
    // "<!" that does not start a comment or a CDATA section, any "<?" after the root's
    // start, a start tag other than a name and quoted attributes (JUCE reads on from a
    // tag it cannot read whole as content, and could then nest deeper than the check
    // counts), nesting deeper than maxElementDepth, more references than maxReferences or
    // maxReferenceWork allow, and malformed UTF-8 before the first zero byte (where the
    // parser stops).
    static bool isSafeToParse (const std::string& text) noexcept;
};
