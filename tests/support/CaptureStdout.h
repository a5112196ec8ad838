#pragma once

#include <iostream>
#include <sstream>
#include <string>

#include "engine/BackgroundService.h"

// Captures what is written to std::cout while it lives. Engines in realtime use write
// their lines from a background thread: what they queued before is written out first,
// and what they queue meanwhile is written out before the text is read and at the end.
class CaptureStdout
{
public:
    CaptureStdout()
    {
        BackgroundService::runAllNow();
        previous = std::cout.rdbuf (captured.rdbuf());
    }
    ~CaptureStdout()
    {
        BackgroundService::runAllNow();
        std::cout.rdbuf (previous);
    }

    std::string text() const
    {
        BackgroundService::runAllNow();
        return captured.str();
    }

private:
    std::ostringstream captured;
    std::streambuf* previous = nullptr;
};
