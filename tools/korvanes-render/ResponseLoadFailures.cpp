/*
 * Takes the place of std::cout's buffer and copies the text aside on its way to the original one.
 * Single characters and whole runs both pass through take, which gathers a line up to its newline
 * before testing it. The destructor puts the saved buffer back, so nested objects must end in
 * reverse order.
 */
#include "ResponseLoadFailures.h"

#include <iostream>

namespace
{
const std::string failurePrefix = "IR could not be loaded: ";
}

ResponseLoadFailures::ResponseLoadFailures() : original (std::cout.rdbuf (this)) {}

ResponseLoadFailures::~ResponseLoadFailures()
{
    std::cout.rdbuf (original);
}

int ResponseLoadFailures::overflow (int character)
{
    if (character == traits_type::eof())
        return traits_type::not_eof (character);
    take ((char) character);
    return original->sputc ((char) character);
}

std::streamsize ResponseLoadFailures::xsputn (const char* text, std::streamsize count)
{
    for (std::streamsize i = 0; i < count; ++i)
        take (text[i]);
    return original->sputn (text, count);
}

int ResponseLoadFailures::sync()
{
    return original->pubsync();
}

void ResponseLoadFailures::take (char character)
{
    if (character != '\n')
    {
        line += character;
        return;
    }

    // A line shorter than the prefix compares unequal, so the length of the path cannot go below
    // 0.
    if (line.compare (0, failurePrefix.size(), failurePrefix) == 0)
        files.addIfNotAlreadyThere (juce::String::fromUTF8 (line.data() + failurePrefix.size(),
                                                            (int) (line.size() - failurePrefix.size())));
    line.clear();
}
