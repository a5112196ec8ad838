#include "editor/Speaker_KorvanesAudioProcessorEditor.h"

#include "processor/Speaker_KorvanesAudioProcessor.h"

Speaker_KorvanesAudioProcessorEditor::Speaker_KorvanesAudioProcessorEditor (Speaker_KorvanesAudioProcessor& owner)
    : juce::AudioProcessorEditor (owner)
{
    setSize (600, 375);
}

Speaker_KorvanesAudioProcessorEditor::~Speaker_KorvanesAudioProcessorEditor() = default;

void Speaker_KorvanesAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff231b1b));
}
