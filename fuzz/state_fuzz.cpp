// Fuzzes the state blob reader: any bytes handed to setStateInformation must neither
// crash nor break the processor, saving afterwards must give a blob that restores to
// itself, and the editor must be able to show whatever was restored.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>

#include <juce_events/juce_events.h>

#include "editor/Speaker_KorvanesAudioProcessorEditor.h"
#include "processor/Speaker_KorvanesAudioProcessor.h"

namespace
{
struct FuzzState
{
    juce::ScopedJuceInitialiser_GUI juce;
    Speaker_KorvanesAudioProcessor processor;
    std::unique_ptr<Speaker_KorvanesAudioProcessorEditor> editor {
        std::make_unique<Speaker_KorvanesAudioProcessorEditor> (processor)
    };
    juce::MemoryBlock defaults;

    FuzzState()
    {
        editor->stopTimer();
        processor.getStateInformation (defaults);
    }
};

FuzzState* state = nullptr;

juce::MemoryBlock saveAfterRestore (const juce::MemoryBlock& blob)
{
    Speaker_KorvanesAudioProcessor p;
    p.setStateInformation (blob.getData(), (int) blob.getSize());
    juce::MemoryBlock saved;
    p.getStateInformation (saved);
    return saved;
}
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

    auto& p = state->processor;
    p.setStateInformation (state->defaults.getData(), (int) state->defaults.getSize());

    p.setStateInformation (data, (int) size);
    state->editor->timerCallback();

    juce::MemoryBlock saved;
    p.getStateInformation (saved);

    // One save and restore settles every value on its six-digit text; from then on the
    // blob must restore to itself byte for byte.
    const auto settled = saveAfterRestore (saved);
    if (saveAfterRestore (settled) != settled)
        std::abort();

    return 0;
}
