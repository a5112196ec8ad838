#pragma once

#include <atomic>
#include <limits>

#include <juce_audio_processors/juce_audio_processors.h>

class Speaker_KorvanesAudioProcessor;

// How a host sees one of the processor's raw parameters. Plug-in formats such as VST3
// carry every parameter as a value from 0 to 1, so this maps the parameter's range (its
// row of ParameterTable: positions 0 to 4, balance -1 to +1, ...) onto 0 to 1;
// the processor itself keeps and uses the raw values. A host's change (setValue) is heard
// from the next block on: the processor raises the load or rebuild request it needs, and
// a value sent again unchanged raises nothing.
class HostParameter : public juce::AudioProcessorParameterWithID
{
public:
    HostParameter (Speaker_KorvanesAudioProcessor& owner, int index);

    // The range of a parameter's raw values as hosts see it.
    static juce::NormalisableRange<float> rangeOf (int index);

    float getValue() const override;
    void setValue (float newValue) override;
    float getDefaultValue() const override;
    int getNumSteps() const override;
    bool isDiscrete() const override;
    bool isBoolean() const override;
    bool isAutomatable() const override;
    juce::String getText (float normalisedValue, int maximumLength) const override;
    float getValueForText (const juce::String& text) const override;

    float toNormalised (float raw) const noexcept;
    float toRaw (float normalised) const noexcept;

    // Tells the host the raw value (the editor's writes), as a 0 to 1 value.
    void tellHost (float raw);

private:
    Speaker_KorvanesAudioProcessor& processor;
    const int index;
    const juce::NormalisableRange<float> range;
    const float defaultRaw;
    // A request's value as the host last knew it (told or set), NaN before either, and
    // what getValue shows hosts. The audio thread clears requests behind the host's back:
    // a host comparing against the flag itself would hand back every request the editor
    // made (JUCE's VST3 wrapper), and one that takes the flag as its view (JUCE's LV2
    // wrapper after a block, its VST3 controller after a state load) would send a later
    // request of its own that matches hostsView and is ignored as a copy.
    std::atomic<float> hostsView { std::numeric_limits<float>::quiet_NaN() };
};
