#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "processor/HostParameter.h"
#include "processor/Speaker_KorvanesAudioProcessor.h"

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")

namespace
{
HostParameter& hostParameter (Speaker_KorvanesAudioProcessor& p, int index)
{
    return *dynamic_cast<HostParameter*> (p.getParameters()[index]);
}

// Hosts see each raw range mapped onto 0..1; the processor keeps the raw value.
TEST (HostParameters, MapEachRangeOntoZeroToOne)
{
    struct Case
    {
        int index;
        float raw, normalised;
        const char* text;
        int steps;
    };
    const Case cases[] = {
        { ParameterIndex::mic1_position, 4.0f, 1.0f, "4", 5 },
        { ParameterIndex::mic2_position, 3.0f, 0.75f, "3", 5 },
        { ParameterIndex::mic1_distance, 1.0f, 0.5f, "1", 3 },
        { ParameterIndex::balance, 0.5f, 0.75f, "0.5", juce::AudioProcessor::getDefaultNumParameterSteps() },
        { ParameterIndex::balance, -1.0f, 0.0f, "-1", juce::AudioProcessor::getDefaultNumParameterSteps() },
        { ParameterIndex::mic2_is_activated, 0.0f, 0.0f, "0", 2 },
        { ParameterIndex::eco_mode, 1.0f, 1.0f, "1", 2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (Speaker_KorvanesAudioProcessor::parameterName (c.index));
        Speaker_KorvanesAudioProcessor p;
        auto& param = hostParameter (p, c.index);
        EXPECT_EQ (param.getName (100), Speaker_KorvanesAudioProcessor::parameterName (c.index));
        EXPECT_EQ (param.paramID, Speaker_KorvanesAudioProcessor::parameterName (c.index));
        EXPECT_EQ (param.getNumSteps(), c.steps);

        p.gui_needs_update = false;
        param.setValue (c.normalised);
        EXPECT_EQ (p.getParameter (c.index), c.raw);
        EXPECT_TRUE (p.gui_needs_update.load());
        EXPECT_EQ (param.getValue(), c.normalised);
        EXPECT_EQ (param.getText (c.normalised, 100), c.text);
        EXPECT_EQ (param.getValueForText (c.text), c.normalised);
    }
}

TEST (HostParameters, DefaultsAndValuesOutsideTheRange)
{
    Speaker_KorvanesAudioProcessor p;
    ASSERT_EQ (p.getParameters().size(), 17);
    EXPECT_EQ (hostParameter (p, ParameterIndex::mic1_position).getDefaultValue(), 1.0f);
    EXPECT_EQ (hostParameter (p, ParameterIndex::balance).getDefaultValue(), 0.5f);
    EXPECT_EQ (hostParameter (p, ParameterIndex::eco_mode__was_toggled).getDefaultValue(), 1.0f);

    // A stepped parameter takes only its stops; a switch is exactly 0 or 1.
    auto& position = hostParameter (p, ParameterIndex::mic1_position);
    position.setValue (0.6f);
    EXPECT_EQ (p.getParameter (ParameterIndex::mic1_position), 2.0f);
    hostParameter (p, ParameterIndex::solo1_is_selected).setValue (0.7f);
    EXPECT_EQ (p.getParameter (ParameterIndex::solo1_is_selected), 1.0f);

    // Raw values a state may carry show at the nearer end, and nothing a host sends
    // leaves the range.
    for (float raw : { 7.0f, -3.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
    {
        p.setParameter (ParameterIndex::mic1_position, raw);
        const float shown = position.getValue();
        EXPECT_TRUE (shown >= 0.0f && shown <= 1.0f) << raw;
    }
    for (float sent : { 2.0f, -1.0f, std::numeric_limits<float>::quiet_NaN() })
    {
        position.setValue (sent);
        const float raw = p.getParameter (ParameterIndex::mic1_position);
        EXPECT_TRUE (raw >= 0.0f && raw <= 4.0f) << sent;
    }
}

// The editor's writes reach the host as 0..1 values.
TEST (HostParameters, RawWritesNotifyTheHostWithTheMappedValue)
{
    struct Listener : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
        {
            changes.emplace_back (index, value);
        }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        std::vector<std::pair<int, float>> changes;
    } listener;

    Speaker_KorvanesAudioProcessor p;
    p.addListener (&listener);
    p.setRawParameterNotifyingHost (ParameterIndex::mic2_position, 3.0f);
    p.setRawParameterNotifyingHost (ParameterIndex::mic2_load_new_IR, 1.0f);
    p.setRawParameterNotifyingHost (99, 1.0f);
    p.removeListener (&listener);

    EXPECT_EQ (p.getParameter (ParameterIndex::mic2_position), 3.0f);
    ASSERT_EQ (listener.changes.size(), 2u);
    EXPECT_EQ (listener.changes[0], std::make_pair ((int) ParameterIndex::mic2_position, 0.75f));
    EXPECT_EQ (listener.changes[1], std::make_pair ((int) ParameterIndex::mic2_load_new_IR, 1.0f));
}
} // namespace

JUCE_END_IGNORE_WARNINGS_GCC_LIKE
