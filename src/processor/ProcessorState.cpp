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

void Speaker_KorvanesAudioProcessor::restoreValue (int index, float value) noexcept
{
    if (ParameterTable::rows[(size_t) index].kind != ParameterKind::request)
    {
        writeParameter (index, value);
        return;
    }

    // A request in a blob may raise a request, never take back one that is pending: the
    // block that carries it out has not run yet, and what it would load or rebuild is
    // what the window shows.
    auto& request = parameters[(size_t) index];
    float held = request.load (std::memory_order_acquire);
    while (! isPending (index, held)
           && ! request.compare_exchange_weak (held, value, std::memory_order_acq_rel, std::memory_order_acquire))
    {
    }
}

bool Speaker_KorvanesAudioProcessor::isPending (int index, float value) noexcept
{
    // A load is requested by exactly 1, the rebuild by any value but 0.
    return index == ParameterIndex::create_new_IRsum ? value != 0.0f : value == 1.0f;
}

int Speaker_KorvanesAudioProcessor::restorableIndexOf (const juce::String& elementName)
{
    for (int index = 0; index < numParameters; ++index)
        if (ParameterTable::rows[(size_t) index].restorable && elementName.equalsIgnoreCase (parameterName (index)))
            return index;
    return -1;
}

void Speaker_KorvanesAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto entries = StateBlob::read (data, sizeInBytes);
    if (! entries.has_value())
        return;

    std::array<float, ParameterIndex::count> before {};
    for (int index = 0; index < numParameters; ++index)
        before[(size_t) index] = readParameter (index);

    // The last of two elements of one name wins.
    for (const auto& entry : *entries)
    {
        if (const int index = restorableIndexOf (entry.name); index >= 0)
        {
            restoreValue (index, entry.value);
            gui_needs_update.store (true, std::memory_order_release);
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
