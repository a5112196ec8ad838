#include "processor/Speaker_KorvanesAudioProcessor.h"

juce::String Speaker_KorvanesAudioProcessor::formatParameterValue (float value)
{
    return juce::String (value);
}

void Speaker_KorvanesAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    destData.reset();
}

void Speaker_KorvanesAudioProcessor::setStateInformation (const void*, int) {}
