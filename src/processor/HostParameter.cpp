#include "processor/HostParameter.h"

#include <cmath>

#include "processor/Speaker_KorvanesAudioProcessor.h"

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")

namespace
{
// The row of an index; outside the table, a switch that is neither saved nor automated.
const ParameterInfo& rowOf (int index) noexcept
{
    static constexpr ParameterInfo outside { "", 0.0f, 0.0f, 1.0f, 1.0f, ParameterKind::indicator, -1, -1, false };
    const auto* row = ParameterTable::find (index);
    return row != nullptr ? *row : outside;
}
} // namespace

juce::NormalisableRange<float> HostParameter::rangeOf (int index)
{
    const auto& row = rowOf (index);
    return { row.minimum, row.maximum, row.step };
}

HostParameter::HostParameter (Speaker_KorvanesAudioProcessor& owner, int parameterIndex)
    : juce::AudioProcessorParameterWithID (Speaker_KorvanesAudioProcessor::parameterName (parameterIndex),
                                           Speaker_KorvanesAudioProcessor::parameterName (parameterIndex)),
      processor (owner),
      index (parameterIndex),
      range (rangeOf (parameterIndex)),
      defaultRaw (rowOf (parameterIndex).defaultValue)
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

float HostParameter::getValue() const
{
    // A request shows what the host was last told or set, not the flag the audio thread
    // clears behind its back: hosts compare a value against this (JUCE's VST3 and LV2
    // wrappers before they set one, LV2's after a block to report one, VST3's controller
    // after a state load), so their view and hostsView never part.
    if (rowOf (index).kind == ParameterKind::request)
        if (const float view = hostsView.load (std::memory_order_relaxed); ! std::isnan (view))
            return view;
    return toNormalised (processor.getParameter (index));
}

// A host's change goes the way of the editor's: the value, then (when it really changed)
// the request that makes the next block hear it. A request the host sends as it already
// knew it is its copy of an earlier one, carried out already; one it turns off asks for
// nothing and takes back no pending request (a host's undo sends the setting and the
// request's earlier value together).
void HostParameter::setValue (float newValue)
{
    const float raw = toRaw (newValue);
    if (rowOf (index).kind == ParameterKind::request)
    {
        const float view = toNormalised (raw);
        if (hostsView.exchange (view, std::memory_order_relaxed) == view || raw == 0.0f)
            return;
    }
    processor.setParameterFromHost (index, raw);
}

void HostParameter::tellHost (float raw)
{
    const float normalised = toNormalised (raw);
    hostsView.store (normalised, std::memory_order_relaxed);
    sendValueChangedMessageToListeners (normalised);
}

float HostParameter::getDefaultValue() const { return toNormalised (defaultRaw); }

int HostParameter::getNumSteps() const
{
    return range.interval > 0.0f ? (int) std::lround ((range.end - range.start) / range.interval) + 1
                                 : juce::AudioProcessor::getDefaultNumParameterSteps();
}

bool HostParameter::isDiscrete() const { return range.interval > 0.0f; }

bool HostParameter::isBoolean() const { return rowOf (index).isSwitch(); }

// Requests and indicators are the processor's own business, not something to automate.
bool HostParameter::isAutomatable() const { return rowOf (index).isAutomatable(); }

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
