#pragma once

#include <iostream>
#include <sstream>
#include <string>

// Captures what is written to std::cout while it lives.
class CaptureStdout
{
public:
    CaptureStdout() : previous (std::cout.rdbuf (captured.rdbuf())) {}
    ~CaptureStdout() { std::cout.rdbuf (previous); }

    std::string text() const { return captured.str(); }

private:
    std::ostringstream captured;
    std::streambuf* previous;
};
