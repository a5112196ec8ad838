#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "editor/ParameterBinding.h"
#include "engine/BackgroundService.h"
#include "processor/HostParameter.h"
#include "processor/Speaker_KorvanesAudioProcessor.h"
#include "support/CaptureStdout.h"
#include "support/Playback.h"
#include "support/ProcessorLog.h"
#include "support/TempFolder.h"
#include "support/WavFixture.h"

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

// A host's change asks for what the editor's change would: a microphone's position,
// distance or tilt its load, a switch, solo, the balance or eco mode the rebuild. A value
// the host sends again unchanged asks for nothing.
TEST (HostParameters, AChangeRaisesItsRequestAndARepeatedValueDoesNot)
{
    using namespace ParameterIndex;
    struct Case
    {
        int index;
        float normalised; // differs from the default
        int request;
    };
    const Case cases[] = {
        { mic1_is_activated, 0.0f, create_new_IRsum }, { solo1_is_selected, 1.0f, create_new_IRsum },
        { mic1_position, 0.75f, mic1_load_new_IR },    { mic1_distance, 0.5f, mic1_load_new_IR },
        { mic1_centre_45, 0.0f, mic1_load_new_IR },    { mic2_is_activated, 0.0f, create_new_IRsum },
        { solo2_is_selected, 1.0f, create_new_IRsum }, { mic2_position, 1.0f, mic2_load_new_IR },
        { mic2_distance, 1.0f, mic2_load_new_IR },     { mic2_centre_45, 0.0f, mic2_load_new_IR },
        { balance, 0.75f, create_new_IRsum },          { eco_mode, 1.0f, create_new_IRsum },
    };
    const auto clearRequests = [] (Speaker_KorvanesAudioProcessor& p)
    {
        for (int r : { mic1_load_new_IR, mic2_load_new_IR, create_new_IRsum })
            p.setParameter (r, 0.0f);
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (Speaker_KorvanesAudioProcessor::parameterName (c.index));
        Speaker_KorvanesAudioProcessor p;
        auto& param = hostParameter (p, c.index);
        EXPECT_EQ (Speaker_KorvanesAudioProcessor::requestFor (c.index), c.request);

        // The default sent again, as hosts do when they open a project: nothing to do.
        clearRequests (p);
        param.setValue (param.getDefaultValue());
        for (int r : { mic1_load_new_IR, mic2_load_new_IR, create_new_IRsum })
            EXPECT_EQ (p.getParameter (r), 0.0f) << "re-sent default, request " << r;

        // A real change: written, and only its own request raised.
        param.setValue (c.normalised);
        EXPECT_EQ (p.getParameter (c.index), param.toRaw (c.normalised));
        for (int r : { mic1_load_new_IR, mic2_load_new_IR, create_new_IRsum })
            EXPECT_EQ (p.getParameter (r), r == c.request ? 1.0f : 0.0f) << "change, request " << r;

        // The same value again, and a value that rounds to the same stop: nothing.
        clearRequests (p);
        param.setValue (c.normalised);
        if (param.isDiscrete())
            param.setValue (param.toNormalised (param.toRaw (c.normalised)) + 0.01f);
        for (int r : { mic1_load_new_IR, mic2_load_new_IR, create_new_IRsum })
            EXPECT_EQ (p.getParameter (r), 0.0f) << "repeated value, request " << r;
    }
}

// Requests and indicators written by a host are stored as before and raise nothing else;
// negative zero and zero are one setting, and so are two NaNs.
TEST (HostParameters, RequestsAndIndicatorsRaiseNothingElse)
{
    using namespace ParameterIndex;
    for (int index : { mic1_load_new_IR, mic2_load_new_IR, create_new_IRsum, eco_mode__was_toggled, has_clipped })
    {
        SCOPED_TRACE (Speaker_KorvanesAudioProcessor::parameterName (index));
        EXPECT_EQ (Speaker_KorvanesAudioProcessor::requestFor (index), -1);
        Speaker_KorvanesAudioProcessor p;
        for (int r : { mic1_load_new_IR, mic2_load_new_IR, create_new_IRsum })
            p.setParameter (r, 0.0f);
        hostParameter (p, index).setValue (1.0f);
        for (int r : { mic1_load_new_IR, mic2_load_new_IR, create_new_IRsum })
            EXPECT_EQ (p.getParameter (r), r == index ? 1.0f : 0.0f) << r;
    }
    EXPECT_EQ (Speaker_KorvanesAudioProcessor::requestFor (-1), -1);
    EXPECT_EQ (Speaker_KorvanesAudioProcessor::requestFor (17), -1);

    EXPECT_TRUE (Speaker_KorvanesAudioProcessor::isSameSetting (-0.0f, 0.0f));
    EXPECT_TRUE (Speaker_KorvanesAudioProcessor::isSameSetting (std::numeric_limits<float>::quiet_NaN(),
                                                                std::numeric_limits<float>::quiet_NaN()));
    EXPECT_FALSE (Speaker_KorvanesAudioProcessor::isSameSetting (3.0f, 3.0000002f));
    EXPECT_FALSE (Speaker_KorvanesAudioProcessor::isSameSetting (3.0f, std::numeric_limits<float>::quiet_NaN()));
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

// A VST3 or LV2 host hands every change the plug-in told it about back to the processor
// a little later, through JUCE's wrapper, which sets it only when it differs from the
// parameter's value then (juce_VST3_Wrapper.cpp setValueAndNotifyIfChanged,
// juce_LV2_Client.cpp setValueFromHost). The editor's change is carried out once all the
// same; a host's own control that turns a request off and on again still raises it.
TEST (HostParameters, AnEditorChangeHandedBackByTheHostIsCarriedOutOnce)
{
    struct Host : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
        {
            told.emplace_back (index, value);
        }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        void handBack (Speaker_KorvanesAudioProcessor& p)
        {
            const auto changes = std::exchange (told, {});
            for (const auto& [index, value] : changes)
                if (auto& parameter = hostParameter (p, index); parameter.getValue() != value)
                    parameter.setValueNotifyingHost (value);
            told.clear(); // the wrapper does not tell itself what it set
        }
        std::vector<std::pair<int, float>> told;
    };

    using namespace ParameterIndex;
    struct Case
    {
        int setting;
        float value;
        int request, loads, rebuilds; // what the change carries out
    };
    const Case cases[] = {
        { mic1_position, 2.0f, mic1_load_new_IR, 1, 1 },
        { mic2_distance, 1.0f, mic2_load_new_IR, 1, 1 },
        { mic1_centre_45, 0.0f, mic1_load_new_IR, 1, 1 },
        { balance, 0.5f, create_new_IRsum, 0, 1 },
    };
    const TempFolder root;
    fixture::writeLibrary (root.folder);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (Speaker_KorvanesAudioProcessor::parameterName (c.setting));
        Speaker_KorvanesAudioProcessor p;
        CaptureStdout quiet;
        playback::prepare (p, root.folder, 64);
        juce::AudioBuffer<float> block (2, 64);
        juce::MidiBuffer midi;
        const auto play = [&]
        {
            block.clear();
            p.processBlock (block, midi);
        };
        for (int i = 0; i < 3; ++i) // the first loads checked and settled
        {
            play();
            BackgroundService::runAllNow();
        }

        Host host;
        p.addListener (&host);
        const auto carriedOut = [&] (const std::function<void()>& change)
        {
            const int loadedBefore = p.getEngine().getNumResponsesLoaded();
            CaptureStdout log;
            change();
            for (int i = 0; i < 3; ++i)
            {
                play();
                host.handBack (p);
            }
            return std::make_pair (p.getEngine().getNumResponsesLoaded() - loadedBefore,
                                   processorlog::count (log.text(), "\nbuffer.getNumChannels():"));
        };
        EXPECT_EQ (carriedOut ([&] { ParameterBinding::writeSetting (p, c.setting, c.value); }),
                   std::make_pair (c.loads, c.rebuilds))
            << "the editor's change";
        EXPECT_EQ (carriedOut ([&] {
                       hostParameter (p, c.request).setValueNotifyingHost (0.0f);
                       hostParameter (p, c.request).setValueNotifyingHost (1.0f);
                       host.told.clear(); // the host's own writes: nothing to hand back
                   }),
                   std::make_pair (c.loads, c.rebuilds))
            << "the host's own control";
        p.removeListener (&host);
    }
}

// What a host shows of a request is what it was told or set, whichever way it learns it:
// JUCE's LV2 wrapper reads the value after the block that carried the request out, its
// VST3 controller reads every value after a state load. Its own control turned on is then
// carried out, and an undo that sends a setting back with the request's earlier value
// (off) together is heard.
TEST (HostParameters, AHostsOwnRequestIsCarriedOutWhateverItLastSawOfTheRequest)
{
    using namespace ParameterIndex;
    enum class Kind
    {
        vst3, // hands back what it was told; after a state load takes every value again
        lv2   // takes a changed value after the block
    };
    struct Host : juce::AudioProcessorListener
    {
        Host (Speaker_KorvanesAudioProcessor& processor, Kind k) : p (processor), kind (k) { takeEveryValue(); }
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
        {
            if (! setting)
                told.emplace_back (index, value);
        }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        void afterBlock()
        {
            for (const auto& [index, value] : std::exchange (told, {}))
                if (kind == Kind::lv2)
                    view[(size_t) index] = hostParameter (p, index).getValue();
                else
                    set (index, value);
        }
        // Its own control, or its automation: set only when it differs, as both wrappers do.
        void set (int index, float value)
        {
            view[(size_t) index] = value;
            auto& parameter = hostParameter (p, index);
            setting = true;
            if (parameter.getValue() != value)
                parameter.setValueNotifyingHost (value);
            setting = false;
        }
        void takeEveryValue()
        {
            for (int index = 0; index < ParameterIndex::count; ++index)
                view[(size_t) index] = hostParameter (p, index).getValue();
        }
        void loadState()
        {
            juce::MemoryBlock state;
            p.getStateInformation (state);
            p.setStateInformation (state.getData(), (int) state.getSize());
            if (kind == Kind::vst3)
                takeEveryValue();
        }

        Speaker_KorvanesAudioProcessor& p;
        const Kind kind;
        std::array<float, ParameterIndex::count> view {};
        std::vector<std::pair<int, float>> told;
        bool setting = false;
    };

    struct Case
    {
        const char* what;
        Kind kind;
        bool stateLoaded; // after the editor's change
        bool undo;        // else the host's control of the request turned on
    };
    const Case cases[] = {
        { "VST3, its control turned on", Kind::vst3, false, false },
        { "VST3 after a state load, its control turned on", Kind::vst3, true, false },
        { "LV2, its control turned on", Kind::lv2, false, false },
        { "LV2 after a state load, its control turned on", Kind::lv2, true, false },
        { "VST3 after a state load, an undo", Kind::vst3, true, true },
        { "LV2, an undo", Kind::lv2, false, true },
    };
    const TempFolder root;
    fixture::writeLibrary (root.folder);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Speaker_KorvanesAudioProcessor p;
        CaptureStdout quiet;
        playback::prepare (p, root.folder, 64);
        juce::AudioBuffer<float> block (2, 64);
        juce::MidiBuffer midi;
        Host host (p, c.kind);
        p.addListener (&host);
        const auto play = [&] (int blocks)
        {
            for (int i = 0; i < blocks; ++i)
            {
                block.clear();
                p.processBlock (block, midi);
                host.afterBlock();
                BackgroundService::runAllNow();
            }
        };
        play (3);

        const float position = p.getParameter (mic1_position);
        ParameterBinding::writeSetting (p, mic1_position, 1.0f);
        play (3);
        if (c.stateLoaded)
        {
            host.loadState();
            play (3);
        }

        const int loadedBefore = p.getEngine().getNumResponsesLoaded();
        if (c.undo)
        {
            host.set (mic1_position, hostParameter (p, mic1_position).toNormalised (position));
            host.set (mic1_load_new_IR, 0.0f);
        }
        else
        {
            if (host.view[(size_t) mic1_load_new_IR] != 0.0f)
                host.set (mic1_load_new_IR, 0.0f);
            host.set (mic1_load_new_IR, 1.0f);
        }
        play (3);
        EXPECT_EQ (p.getEngine().getNumResponsesLoaded() - loadedBefore, 1);
        EXPECT_EQ (p.getParameter (mic1_position), c.undo ? position : 1.0f);
        p.removeListener (&host);
    }
}
} // namespace

JUCE_END_IGNORE_WARNINGS_GCC_LIKE
