// Fuzzes the state blob reader: any bytes must neither crash the reader nor a processor
// that restores them; what the reader takes must write and read back as itself, a saved
// state must restore to itself, and the editor must be able to show whatever was restored.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include <juce_events/juce_events.h>

#include "StateRun.h"

namespace
{
struct FuzzState
{
    juce::ScopedJuceInitialiser_GUI juce;
    StateRun run;
};

FuzzState* state = nullptr;
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    state = new FuzzState();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size > (std::size_t) std::numeric_limits<int>::max())
        return 0;

    if (const auto problem = state->run.run (data, (int) size); problem.isNotEmpty())
    {
        std::fprintf (stderr, "%s\n", problem.toRawUTF8());
        std::abort();
    }
    return 0;
}
