#include "processor/Speaker_KorvanesAudioProcessor.h"

#include "processor/ParameterText.h"
#include "processor/StateBlob.h"

juce::String Speaker_KorvanesAudioProcessor::formatParameterValue (float value)
{
    return ParameterText::format (value);
}

void Speaker_KorvanesAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    std::vector<StateBlob::Entry> entries;
    for (const int index : ParameterTable::savedOrder())
        entries.push_back ({ parameterName (index), readParameter (index) });

    StateBlob::write (entries, destData);
}

void Speaker_KorvanesAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto entries = StateBlob::read (data, sizeInBytes);
    if (! entries.has_value())
        return;

    std::array<float, ParameterIndex::count> before {};
    for (int index = 0; index < numParameters; ++index)
        before[(size_t) index] = readParameter (index);

    // Names match whatever their case; the last of two elements of one name wins.
    for (const auto& entry : *entries)
    {
        for (int index = 0; index < numParameters; ++index)
        {
            if (! ParameterTable::rows[(size_t) index].restorable || ! entry.name.equalsIgnoreCase (parameterName (index)))
                continue;

            writeParameter (index, entry.value);
            gui_needs_update.store (true, std::memory_order_release);
            break;
        }
    }

    // What the restore changed is heard from the next block on, as if the editor had made
    // the change: each microphone whose position, distance or tilt changed is loaded again
    // and the combined response is rebuilt when a switch, solo, the balance or eco mode
    // changed. A restore of the settings already held raises nothing. The values are all
    // written first, then the requests raised.
    raiseRequestsForChanges (before);

    gui_needs_update.store (true, std::memory_order_release);
}
