#pragma once

#include <juce_core/juce_core.h>

#include "engine/AtomicFileWriter.h"

// The renderer's output file: an AtomicFileWriter whose temporary file is also removed
// when a signal such as SIGINT or SIGTERM ends the process (see InterruptCleanup), so
// that an interrupted render leaves nothing behind and an earlier file of that name as it
// was.
class AtomicOutputFile : public AtomicFileWriter
{
public:
    explicit AtomicOutputFile (const juce::File& target);
};
