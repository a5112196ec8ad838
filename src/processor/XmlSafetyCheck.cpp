#include "processor/XmlSafetyCheck.h"

#include <cstring>

#include <juce_core/juce_core.h>

namespace
{
bool isLegalXmlChar (juce::uint32 c) noexcept
{
    return c == 0x9 || c == 0xa || c == 0xd || (c >= 0x20 && c <= 0xd7ff) || (c >= 0xe000 && c <= 0xfffd)
           || (c >= 0x10000 && c <= 0x10ffff);
}

// Whether the reference that starts with the '&' at text[at] is one of the five
// predefined entities or a character reference to a legal XML character.
bool isWellFormedReference (const std::string& text, size_t at) noexcept
{
    const auto followedBy = [&text, at] (const char* name)
    {
        for (size_t k = 0; name[k] != 0; ++k)
        {
            const size_t i = at + 1 + k;
            if (i >= text.size() || juce::CharacterFunctions::toLowerCase ((juce::juce_wchar) (unsigned char) text[i]) != (juce::juce_wchar) name[k])
                return false;
        }
        return true;
    };

    for (const char* name : { "amp;", "lt;", "gt;", "quot;", "apos;" })
        if (followedBy (name))
            return true;

    size_t i = at + 1;
    if (i >= text.size() || text[i] != '#')
        return false;

    const bool hex = ++i < text.size() && (text[i] == 'x' || text[i] == 'X');
    if (hex)
        ++i;

    const size_t first = i;
    juce::uint32 value = 0;
    for (; i < text.size() && i - first < 8; ++i)
    {
        const int digit = hex ? juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) text[i])
                              : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
        if (digit < 0)
            break;
        value = value * (hex ? 16u : 10u) + (juce::uint32) digit;
    }

    return i > first && i < text.size() && text[i] == ';' && isLegalXmlChar (value);
}

bool isBlank (char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// A character of a tag or attribute name, as JUCE's parser reads names (letters, digits,
// '_', '-', ':', '.'), ASCII only: JUCE's reading of other characters depends on its
// Unicode tables.
bool isNameChar (char c) noexcept
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'
           || c == ':' || c == '.';
}

// The position of the '>' that ends the start tag at text[at] (its '<'), when the tag is
// one JUCE's parser reads whole: a name, then attributes of a name, '=' and a quoted
// value, each after blanks, then '>' or "/>"; npos otherwise. JUCE ends a tag it cannot
// read at the first character it does not expect and reads on from there as content, so
// a quote in such a tag would hide the elements after it from a count that skips quoted
// values.
size_t endOfStartTag (const std::string& text, size_t at, bool& closesItself) noexcept
{
    const size_t n = text.size();
    const auto skipName = [&text, n] (size_t i)
    {
        while (i < n && isNameChar (text[i]))
            ++i;
        return i;
    };
    const auto skipBlanks = [&text, n] (size_t i)
    {
        while (i < n && isBlank (text[i]))
            ++i;
        return i;
    };

    size_t i = skipName (at + 1);
    if (i == at + 1)
        return std::string::npos;

    for (;;)
    {
        i = skipBlanks (i);
        if (i >= n)
            return std::string::npos;

        if (text[i] == '>' || (text[i] == '/' && i + 1 < n && text[i + 1] == '>'))
        {
            closesItself = text[i] == '/';
            return closesItself ? i + 1 : i;
        }

        const size_t nameEnd = skipName (i);
        if (nameEnd == i)
            return std::string::npos;

        i = skipBlanks (nameEnd);
        if (i >= n || text[i] != '=')
            return std::string::npos;

        i = skipBlanks (i + 1);
        if (i >= n || (text[i] != '"' && text[i] != '\''))
            return std::string::npos;

        const size_t closingQuote = text.find (text[i], i + 1);
        if (closingQuote == std::string::npos)
            return std::string::npos;
        i = closingQuote + 1;
    }
}

// An upper bound of the element nesting depth of an XML text, or maxElementDepth + 1 when
// a start tag is not one JUCE's parser reads whole (see endOfStartTag).
int estimateElementDepth (const std::string& text) noexcept
{
    const size_t n = text.size();
    const auto startsWith = [&text] (size_t at, const char* prefix)
    { return text.compare (at, std::strlen (prefix), prefix) == 0; };

    int depth = 0, maxDepth = 0;

    for (size_t i = 0; i < n; ++i)
    {
        if (text[i] != '<')
            continue;

        if (startsWith (i, "<!--") || startsWith (i, "<![CDATA["))
        {
            const char* const terminator = startsWith (i, "<!--") ? "-->" : "]]>";
            const auto end = text.find (terminator, i + 2);
            if (end == std::string::npos)
                break;
            i = end + 2;
            continue;
        }

        if (startsWith (i, "<?") || startsWith (i, "<!"))
            continue;

        // JUCE's parser reads a closing tag to the next '>', whatever stands between; not
        // skipping that text can only count more.
        if (startsWith (i, "</"))
        {
            depth = depth > 0 ? depth - 1 : 0;
            continue;
        }

        bool closesItself = false;
        const size_t end = endOfStartTag (text, i, closesItself);
        if (end == std::string::npos)
            return XmlSafetyCheck::maxElementDepth + 1;

        maxDepth = juce::jmax (maxDepth, ++depth);
        if (closesItself)
            --depth;
        i = end;
    }

    return maxDepth;
}

// References, declarations and processing instructions (see the header).
bool hasOnlySafeMarkup (const std::string& text) noexcept
{
    const size_t n = text.size();
    const auto startsWith = [&text] (size_t at, const char* prefix)
    { return text.compare (at, std::strlen (prefix), prefix) == 0; };

    bool insideRoot = false;
    int references = 0;
    size_t referenceWork = 0;
    // One past the last quote of each kind; 0 before the first.
    size_t afterDoubleQuote = 0, afterSingleQuote = 0;

    for (size_t i = 0; i < n; ++i)
    {
        if (text[i] == '"')
            afterDoubleQuote = i + 1;
        else if (text[i] == '\'')
            afterSingleQuote = i + 1;

        if (text[i] == '&')
        {
            if (! isWellFormedReference (text, i) || ++references > XmlSafetyCheck::maxReferences)
                return false;

            referenceWork += i - juce::jmin (afterDoubleQuote, afterSingleQuote);
            if (referenceWork > XmlSafetyCheck::maxReferenceWork)
                return false;
        }

        if (text[i] != '<')
            continue;

        if (startsWith (i, "<?"))
        {
            if (insideRoot)
                return false;
        }
        else if (startsWith (i, "<!"))
        {
            if (! startsWith (i, "<!--") && ! startsWith (i, "<![CDATA["))
                return false;
        }
        else
        {
            insideRoot = true;
        }
    }

    return true;
}
} // namespace

bool XmlSafetyCheck::isSafeToParse (const std::string& text) noexcept
{
    return hasOnlySafeMarkup (text) && estimateElementDepth (text) <= maxElementDepth
           && juce::CharPointer_UTF8::isValidString (text.c_str(), (int) juce::jmin (text.size(), (size_t) 0x7fffffff));
}
