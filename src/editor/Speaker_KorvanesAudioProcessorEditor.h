#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class Speaker_KorvanesAudioProcessor;

class Speaker_KorvanesAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    explicit Speaker_KorvanesAudioProcessorEditor (Speaker_KorvanesAudioProcessor& owner);
    ~Speaker_KorvanesAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;
};
