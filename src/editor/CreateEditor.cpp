// The processor's createEditor is defined beside the editor it creates, so that nothing
// under src/processor includes the editor: the dependencies point from the editor to the
// processor only.

#include "editor/DisplayConnection.h"
#include "editor/Speaker_KorvanesAudioProcessorEditor.h"
#include "processor/Speaker_KorvanesAudioProcessor.h"

juce::AudioProcessorEditor* Speaker_KorvanesAudioProcessor::createEditor()
{
    // In a plug-in the display is opened for the first editor, not when the host loads it.
    DisplayConnection::allowForEditor();

    if (tooltipWindow == nullptr)
        tooltipWindow = std::make_unique<juce::TooltipWindow>();

    return new Speaker_KorvanesAudioProcessorEditor (*this);
}
