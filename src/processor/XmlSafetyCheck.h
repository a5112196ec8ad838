#pragma once

#include <string>

// A check of untrusted XML text before JUCE's XML parser sees it. That parser reads past
// the end of malformed entity and character references and of truncated UTF-8 sequences,
// loops forever on a processing instruction inside the root that is followed by text,
// expands entities declared in a document type, and recurses once per nesting level (as
// do the text collector and the element destructor). Text that passes can be parsed
// without any of that; text our own programs write always passes.
//
// Used for the state blob and for the standalone application's settings file.
class XmlSafetyCheck
{
public:
    // Documents nested deeper than this are refused: a hostile file could otherwise
    // exhaust the stack. Our own documents are a few levels deep.
    static constexpr int maxElementDepth = 1000;

    // Whether text (UTF-8) may be handed to JUCE's parser. Refused, wherever they stand
    // (also in comments and attribute values, since the parser's idea of where those are
    // differs on broken input): any '&' that does not start a well-formed reference, any
    // "<!" that does not start a comment or a CDATA section, any "<?" after the root's
    // start, nesting deeper than maxElementDepth, and malformed UTF-8 before the first
    // zero byte (where the parser stops).
    static bool isSafeToParse (const std::string& text) noexcept;
};
