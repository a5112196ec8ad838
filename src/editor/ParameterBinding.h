#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class Speaker_KorvanesAudioProcessor;

// How a control and a processor parameter go together: a change the user makes writes
// the parameter and then the request that makes the next block hear it, both told to
// the host; the processor's value is shown in the control without writing anything back.
namespace ParameterBinding
{
// The new value, then its request (Speaker_KorvanesAudioProcessor::requestFor) set to 1.
void writeSetting (Speaker_KorvanesAudioProcessor& processor, int index, float value);

// The setting's new value told to the host inside a change gesture on it, as a host
// expects of a user's edit; writeFramed then raises its request as writeSetting does.
void setFramed (Speaker_KorvanesAudioProcessor& processor, int index, float value);
void writeFramed (Speaker_KorvanesAudioProcessor& processor, int index, float value);

// A switch's parameter value: 1 when on, 0 when off.
float valueOf (const juce::Button& button) noexcept;

// The slider's onValueChange writes its value as the setting; a drag is one gesture.
void writeOnChange (juce::Slider& slider, Speaker_KorvanesAudioProcessor& processor, int index);
// The button's onClick writes its new toggle state as the setting.
void writeOnClick (juce::Button& button, Speaker_KorvanesAudioProcessor& processor, int index);

// Both without notification, so showing a value never writes it back. A NaN shows as the
// slider's minimum and any other value is clamped to its range; a switch is on only at 1.
void show (juce::Slider& slider, float value);
void show (juce::Button& button, float value);
} // namespace ParameterBinding
