#include "processor/HostParameter.h"

#include <cmath>

#include "processor/Speaker_KorvanesAudioProcessor.h"

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")

namespace
{
bool isSwitch (int index)
{
    return index != ParameterIndex::mic1_position && index != ParameterIndex::mic2_position
           && index != ParameterIndex::mic1_distance && index != ParameterIndex::mic2_distance
           && index != ParameterIndex::balance;
}
} // namespace

juce::NormalisableRange<float> HostParameter::rangeOf (int index)
{
    switch (index)
    {
        case ParameterIndex::mic1_position:
        case ParameterIndex::mic2_position: return { 0.0f, 4.0f, 1.0f };
        case ParameterIndex::mic1_distance:
        case ParameterIndex::mic2_distance: return { 0.0f, 2.0f, 1.0f };
        case ParameterIndex::balance: return { -1.0f, 1.0f };
        default: return { 0.0f, 1.0f, 1.0f };
    }
}

HostParameter::HostParameter (Speaker_KorvanesAudioProcessor& owner, int parameterIndex)
    : juce::AudioProcessorParameterWithID (Speaker_KorvanesAudioProcessor::parameterName (parameterIndex),
                                           Speaker_KorvanesAudioProcessor::parameterName (parameterIndex)),
      processor (owner),
      index (parameterIndex),
      range (rangeOf (parameterIndex)),
      defaultRaw (owner.getParameter (parameterIndex))
{
}

float HostParameter::toNormalised (float raw) const noexcept
{
    // A value outside the range (a hand-edited state, say) is shown at the nearer end.
    if (! std::isfinite (raw))
        return raw > 0.0f ? 1.0f : 0.0f;
    return (juce::jlimit (range.start, range.end, raw) - range.start) / (range.end - range.start);
}

float HostParameter::toRaw (float normalised) const noexcept
{
    if (! std::isfinite (normalised))
        normalised = 0.0f;
    const float raw = range.start + juce::jlimit (0.0f, 1.0f, normalised) * (range.end - range.start);
    // Stepped parameters take only their stops, so switches are exactly 0 or 1.
    return range.interval > 0.0f ? std::round (raw) : raw;
}

float HostParameter::getValue() const { return toNormalised (processor.getParameter (index)); }

// A host's change goes the way of the editor's: the value, then (when it really changed)
// the request that makes the next block hear it.
void HostParameter::setValue (float newValue) { processor.setParameterFromHost (index, toRaw (newValue)); }

float HostParameter::getDefaultValue() const { return toNormalised (defaultRaw); }

int HostParameter::getNumSteps() const
{
    return range.interval > 0.0f ? (int) std::lround ((range.end - range.start) / range.interval) + 1
                                 : juce::AudioProcessor::getDefaultNumParameterSteps();
}

bool HostParameter::isDiscrete() const { return range.interval > 0.0f; }

bool HostParameter::isBoolean() const { return isSwitch (index); }

bool HostParameter::isAutomatable() const
{
    // Requests and indicators are the processor's own business, not something to automate.
    return index < ParameterIndex::mic1_load_new_IR || index == ParameterIndex::eco_mode;
}

juce::String HostParameter::getText (float normalisedValue, int maximumLength) const
{
    return Speaker_KorvanesAudioProcessor::formatParameterValue (toRaw (normalisedValue)).substring (0, maximumLength);
}

float HostParameter::getValueForText (const juce::String& text) const
{
    const double value = text.getDoubleValue();
    return std::isfinite (value) ? toNormalised ((float) juce::jlimit (-1.0e6, 1.0e6, value)) : getDefaultValue();
}

JUCE_END_IGNORE_WARNINGS_GCC_LIKE
