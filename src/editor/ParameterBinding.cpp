/*
 * Carries values between controls and parameters: the callbacks installed here push user changes
 * through writeSetting, and the show overloads set controls silently, so a shown value triggers no
 * write.
 */
#include "editor/ParameterBinding.h"

#include <cmath>

#include "processor/Speaker_KorvanesAudioProcessor.h"

namespace ParameterBinding
{
void writeSetting (Speaker_KorvanesAudioProcessor& processor, int index, float value)
{
    // Value first: whoever acts on the request then finds the new value already stored.
    processor.setRawParameterNotifyingHost (index, value);
    processor.setRawParameterNotifyingHost (Speaker_KorvanesAudioProcessor::requestFor (index), 1.0f);
}

float valueOf (const juce::Button& button) noexcept
{
    return button.getToggleState() ? 1.0f : 0.0f;
}

void writeOnChange (juce::Slider& slider, Speaker_KorvanesAudioProcessor& processor, int index)
{
    // The callback is stored in the slider it refers to, so that reference cannot dangle; the
    // processor must outlive the slider.
    slider.onValueChange = [&slider, &processor, index] { writeSetting (processor, index, (float) slider.getValue()); };
}

void writeOnClick (juce::Button& button, Speaker_KorvanesAudioProcessor& processor, int index)
{
    button.onClick = [&button, &processor, index] { writeSetting (processor, index, valueOf (button)); };
}

void show (juce::Slider& slider, float value)
{
    // A restored value must never reach the slider unbounded.
    const double position = std::isnan (value) ? slider.getMinimum()
                                               : juce::jlimit (slider.getMinimum(), slider.getMaximum(), (double) value);
    slider.setValue (position, juce::dontSendNotification);
}

void show (juce::Button& button, float value)
{
    // An exact comparison: 0.99 or a NaN shows as off.
    button.setToggleState (value == 1.0f, juce::dontSendNotification);
}
} // namespace ParameterBinding
