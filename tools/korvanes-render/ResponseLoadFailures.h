#pragma once

#include <streambuf>
#include <string>

#include <juce_core/juce_core.h>

// The response files whose loads failed during a render, taken from the engine's own
// report: while one of these exists, everything written to std::cout passes through
// unchanged, and the path of every "IR could not be loaded: PATH" line is noted, each
// file once, in the order they first failed. The engine then plays silence for that
// microphone; the renderer names the files on standard error.
class ResponseLoadFailures : private std::streambuf
{
public:
    ResponseLoadFailures();
    ~ResponseLoadFailures() override;

    ResponseLoadFailures (const ResponseLoadFailures&) = delete;
    ResponseLoadFailures& operator= (const ResponseLoadFailures&) = delete;

    const juce::StringArray& getFiles() const noexcept { return files; }

private:
    int overflow (int character) override;
    std::streamsize xsputn (const char* text, std::streamsize count) override;
    int sync() override;
    void take (char character);

    std::streambuf* original;
    std::string line;
    juce::StringArray files;
};
