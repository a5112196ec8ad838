#pragma once

// One run of the state fuzzer, shared by the fuzzer and the test that replays its corpus:
// the blob reader on its own, then a processor's restore, an editor tick and a save.

#include <cmath>
#include <cstring>
#include <vector>

#include <juce_core/juce_core.h>

#include "editor/Speaker_KorvanesAudioProcessorEditor.h"
#include "processor/Speaker_KorvanesAudioProcessor.h"
#include "processor/StateBlob.h"

class StateRun
{
public:
    StateRun()
    {
        editor.stopTimer();
        processor.getStateInformation (defaults);
    }

    // What was wrong with the handling of these bytes; empty when nothing was.
    juce::String run (const void* data, int size)
    {
        if (auto problem = readBackAsWritten (data, size); problem.isNotEmpty())
            return problem;

        processor.setStateInformation (defaults.getData(), (int) defaults.getSize());
        processor.gui_needs_update = false;
        processor.setStateInformation (data, size);
        const bool accepted = processor.gui_needs_update;
        editor.timerCallback();
        if (processor.gui_needs_update)
            return "the editor's tick left gui_needs_update raised";

        juce::MemoryBlock saved;
        processor.getStateInformation (saved);
        if (! accepted && saved != defaults)
            return "a refused blob changed the state";

        // One save and restore settles every value on its six-digit text; from then on the
        // blob must restore to itself byte for byte.
        const auto settled = saveAfterRestore (saved);
        if (saveAfterRestore (settled) != settled)
            return "a saved state does not restore to itself";

        for (int i = 0; i < editor.getNumChildComponents(); ++i)
            if (auto* slider = dynamic_cast<juce::Slider*> (editor.getChildComponent (i)))
                if (! std::isfinite (slider->getValue()))
                    return "the slider " + slider->getName() + " shows " + juce::String (slider->getValue());

        return {};
    }

    const juce::MemoryBlock& defaultBlob() const noexcept { return defaults; }

private:
    // Whatever the reader takes, written out and read again, gives the same names; written
    // once more it gives the same bytes.
    static juce::String readBackAsWritten (const void* data, int size)
    {
        const auto entries = StateBlob::read (data, size);
        if (! entries.has_value())
            return {};

        juce::MemoryBlock once, twice;
        StateBlob::write (*entries, once);
        const auto again = StateBlob::read (once.getData(), (int) once.getSize());
        if (! again.has_value())
            return "a written blob is not read back";
        if (again->size() != entries->size())
            return "a written blob reads back with another number of values";
        for (size_t i = 0; i < again->size(); ++i)
            if ((*again)[i].name != (*entries)[i].name)
                return "a written blob reads back with the name " + (*again)[i].name + " for " + (*entries)[i].name;

        StateBlob::write (*again, twice);
        const auto settled = StateBlob::read (twice.getData(), (int) twice.getSize());
        if (! settled.has_value())
            return "a blob written twice is not read back";
        juce::MemoryBlock thrice;
        StateBlob::write (*settled, thrice);
        return thrice == twice ? juce::String() : "a written blob does not settle";
    }

    static juce::MemoryBlock saveAfterRestore (const juce::MemoryBlock& blob)
    {
        Speaker_KorvanesAudioProcessor p;
        p.setStateInformation (blob.getData(), (int) blob.getSize());
        juce::MemoryBlock saved;
        p.getStateInformation (saved);
        return saved;
    }

    Speaker_KorvanesAudioProcessor processor;
    Speaker_KorvanesAudioProcessorEditor editor { processor };
    juce::MemoryBlock defaults;
};
