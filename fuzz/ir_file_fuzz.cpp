// Fuzzes the response-file reader: any bytes stored as a response file must load either
// as a usable response or as the failed one, the same through the read-ahead cache and
// on demand, and play finite blocks afterwards, without crashing, hanging or allocating
// far beyond the file's size (run with -rss_limit_mb and -timeout to see the last two).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <streambuf>

#include <unistd.h>

#include <juce_events/juce_events.h>

#include "IRFileRun.h"

namespace
{
// The engine logs every load and rebuild to standard output; the fuzzer's own report
// goes to standard error.
struct NullBuffer : std::streambuf
{
    int overflow (int c) override { return c; }
};

struct FuzzState
{
    juce::ScopedJuceInitialiser_GUI juce;
    juce::File scratch { juce::File::getSpecialLocation (juce::File::tempDirectory)
                             .getNonexistentChildFile ("korvanes_ir_file_fuzz_" + juce::String (getpid()), "") };
    std::unique_ptr<IRFileRun> run;
    NullBuffer nothing;

    FuzzState()
    {
        scratch.createDirectory();
        run = std::make_unique<IRFileRun> (scratch);
        std::cout.rdbuf (&nothing);
    }

    ~FuzzState() { scratch.deleteRecursively(); }
};

FuzzState* state = nullptr;

void removeScratch()
{
    delete state;
    state = nullptr;
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    state = new FuzzState();
    std::atexit (removeScratch);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto problem = state->run->run (data, size).problem;
    if (problem.isNotEmpty())
    {
        std::fprintf (stderr, "ir_file_fuzz: %s\n", problem.toRawUTF8());
        std::abort();
    }
    return 0;
}
