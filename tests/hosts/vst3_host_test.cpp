// The VST3 in a real host: JUCE's own VST3 hosting loads the built bundle (or an installed
// one, see HostPaths) and drives it as hosts do, and every output is compared with
// korvanes-render on the same input.

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <functional>

#include <memory>
#include <vector>

#include "HostPaths.h"
#include "HostedPlugin.h"
#include "support/FakeDisplay.h"
#include "support/IgnoreXErrors.h"
#include "RenderTool.h"
#include "TestAudio.h"

namespace
{
// Renderer and plug-in run the same processor code; only the build of it differs.
constexpr float tolerance = 1.0e-5f;

const char* const tableNames[] = {
    "mic1_is_activated", "solo1_is_selected", "mic1_position",    "mic1_distance",
    "mic1_centre_45",    "mic2_is_activated", "solo2_is_selected", "mic2_position",
    "mic2_distance",     "mic2_centre_45",    "balance",           "mic1_load_new_IR",
    "mic2_load_new_IR",  "create_new_IRsum",  "eco_mode",          "eco_mode__was_toggled",
    "has_clipped",
};

// Hosts see every parameter mapped from its range onto 0..1: positions 0..4, distances
// 0..2, balance -1..1, switches and requests 0..1.
juce::Range<float> rangeOf (const juce::String& name)
{
    if (name.endsWith ("_position"))
        return { 0.0f, 4.0f };
    if (name.endsWith ("_distance"))
        return { 0.0f, 2.0f };
    if (name == "balance")
        return { -1.0f, 1.0f };
    return { 0.0f, 1.0f };
}

float toHost (const juce::String& name, float raw)
{
    const auto r = rangeOf (name);
    return (raw - r.getStart()) / r.getLength();
}

float fromHost (const juce::String& name, float normalised)
{
    const auto r = rangeOf (name);
    return r.getStart() + normalised * r.getLength();
}

float rawValue (HostedPlugin& host, const juce::String& name)
{
    return fromHost (name, host.parameter (name)->getValue());
}

// A setting is written as a host writes it, the value alone: the plug-in itself asks for
// what the change needs, as the editor would.
void applySettings (HostedPlugin& host, const RenderTool::Settings& settings)
{
    for (const auto& [name, value] : settings)
        ASSERT_TRUE (host.setParameter (name, toHost (name, value))) << name;
}

// The user's settings as the host sees them, for the renderer to play the same.
RenderTool::Settings hostVisibleSettings (HostedPlugin& host)
{
    RenderTool::Settings settings;
    for (const int index : { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 14 })
        settings.emplace_back (tableNames[index], rawValue (host, tableNames[index]));
    return settings;
}

juce::AudioBuffer<float> renderReference (const juce::AudioBuffer<float>& input, double rate, int block,
                                          const RenderTool::Settings& settings,
                                          const RenderTool::TimedChanges& changes = {})
{
    juce::AudioBuffer<float> reference;
    const auto failure = RenderTool::render (input, rate, block, HostPaths::libraryRoot(), settings, reference, changes);
    EXPECT_TRUE (failure.isEmpty()) << failure;
    return reference;
}
} // namespace

TEST (Vst3Host, LoadsTheBundleWithItsCabinetLibrary)
{
    EXPECT_TRUE (HostPaths::libraryRoot().getChildFile ("IRs_Korvanes/44100/Korvane JJ CENTRE45 0.wav").existsAsFile());

    HostedPlugin host (44100.0, 512);
    ASSERT_TRUE (host.isLoaded()) << host.error();
    EXPECT_EQ (host.plugin().getName(), "Duzuvez_AvuzezavUva");
    EXPECT_EQ (host.plugin().getTotalNumInputChannels(), 2);
    EXPECT_EQ (host.plugin().getTotalNumOutputChannels(), 2);
}

//==============================================================================
// A host that never opens the editor (a headless one, a render farm) sees the plug-in make
// no display connection, although JUCE's wrapper starts its message thread at load, and
// the editor still opens one. The first is this program run again against a fake display
// that counts who connects; the fake display sees the same program connect once it makes
// the editor.
TEST (Vst3HostWithoutEditor, PlaysSavesAndRestores)
{
    HostedPlugin host (44100.0, 256);
    ASSERT_TRUE (host.isLoaded()) << host.error();

    const auto input = TestAudio::makeSignal (44100.0, 2048);
    juce::AudioBuffer<float> output (2, input.getNumSamples());
    for (const auto& [start, length] : blockPlan (input.getNumSamples(), { 256 }))
        host.processBlock (input, output, start, length);
    EXPECT_GT (output.getMagnitude (0, input.getNumSamples()), 0.0f);

    juce::MemoryBlock state;
    host.plugin().getStateInformation (state);
    host.plugin().setStateInformation (state.getData(), (int) state.getSize());
}

TEST (Vst3HostWithoutEditor, OpensNoDisplayConnection)
{
    const fakedisplay::FakeDisplay display;
    ASSERT_TRUE (display.isListening()) << "no free port for a fake display";

    const auto run = fakedisplay::runWithDisplay (fakedisplay::thisProgramRunning ("Vst3HostWithoutEditor.PlaysSavesAndRestores"),
                                                  display.name());

    EXPECT_EQ (run.exitCode, 0) << run.output;
    EXPECT_EQ (display.connections(), 0) << run.output;
}

// The editor made, as a host makes it to show it.
TEST (Vst3HostEditor, IsMadeAndDeleted)
{
    HostedPlugin host (44100.0, 256);
    ASSERT_TRUE (host.isLoaded()) << host.error();
    std::unique_ptr<juce::AudioProcessorEditor> editor (host.plugin().createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getWidth(), 600);
    EXPECT_EQ (editor->getHeight(), 375);
    host.plugin().editorBeingDeleted (editor.get());
}

// On a real display the editor is shown: the plug-in's own connection puts its window
// into the host's. (X window ids carry the id base of the connection that made them.)
TEST (Vst3HostEditor, ShowsThePluginsWindowInTheHosts)
{
    auto* x11 = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
    ASSERT_NE (x11, nullptr);
    using OpenDisplay = void* (*) (const char*);
    using QueryTree = int (*) (void*, unsigned long, unsigned long*, unsigned long*, unsigned long**, unsigned int*);
    using Free = int (*) (void*);
    using CloseDisplay = int (*) (void*);
    const auto openDisplay = reinterpret_cast<OpenDisplay> (dlsym (x11, "XOpenDisplay"));
    const auto queryTree = reinterpret_cast<QueryTree> (dlsym (x11, "XQueryTree"));
    const auto xFree = reinterpret_cast<Free> (dlsym (x11, "XFree"));
    ignoreXErrorsLikeTheApplication();
    auto* display = openDisplay (nullptr);
    if (display == nullptr)
        GTEST_SKIP() << "no X display";

    HostedPlugin host (44100.0, 256);
    ASSERT_TRUE (host.isLoaded()) << host.error();
    std::unique_ptr<juce::AudioProcessorEditor> editor (host.plugin().createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    editor->addToDesktop (0);
    editor->setVisible (true);

    // The windows below the host's that another connection made.
    const auto hostWindow = (unsigned long) editor->getWindowHandle();
    const auto idBase = [] (unsigned long window) { return window & ~0x1fffffUL; };
    const std::function<int (unsigned long)> foreignBelow = [&] (unsigned long window)
    {
        unsigned long root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        int found = 0;
        if (queryTree (display, window, &root, &parent, &children, &count) != 0)
        {
            for (unsigned int i = 0; i < count; ++i)
                found += (idBase (children[i]) != idBase (hostWindow) ? 1 : 0) + foreignBelow (children[i]);
            if (children != nullptr)
                xFree (children);
        }
        return found;
    };

    int pluginWindows = 0;
    for (int i = 0; i < 50 && pluginWindows == 0; ++i)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        pluginWindows = foreignBelow (hostWindow);
    }
    EXPECT_GT (pluginWindows, 0);

    editor->removeFromDesktop();
    host.plugin().editorBeingDeleted (editor.get());
    editor.reset();
    reinterpret_cast<CloseDisplay> (dlsym (x11, "XCloseDisplay")) (display);
}

TEST (Vst3HostEditor, ConnectsToTheDisplay)
{
    const fakedisplay::FakeDisplay display;
    ASSERT_TRUE (display.isListening()) << "no free port for a fake display";

    const auto run = fakedisplay::runWithDisplay (fakedisplay::thisProgramRunning ("Vst3HostEditor.IsMadeAndDeleted"),
                                                  display.name());

    EXPECT_GT (display.connections(), 0) << run.output;
}

TEST (Vst3Host, ListsTheSeventeenParametersByTheirNames)
{
    HostedPlugin host (44100.0, 512);
    ASSERT_TRUE (host.isLoaded()) << host.error();

    // The VST3 wrapper adds a bypass parameter of its own after the processor's 17.
    const auto& params = host.plugin().getParameters();
    ASSERT_EQ (params.size(), 18);
    for (int i = 0; i < 17; ++i)
        EXPECT_EQ (params[i]->getName (1024), tableNames[i]) << "index " << i;
    EXPECT_EQ (params[17]->getName (1024), "Bypass");
}

// What a host reads and writes, mapped back to the parameter table's raw numbers, from
// loading (the defaults) through an edit to a state moved into another instance. Values
// above 1 are the ones a VST3 wrapper clips when parameters are not mapped onto 0..1.
TEST (Vst3Host, RawValuesAboveOneSurviveTheHost)
{
    HostedPlugin host (44100.0, 512);
    ASSERT_TRUE (host.isLoaded()) << host.error();

    EXPECT_EQ (rawValue (host, "mic1_position"), 4.0f) << "default after loading";
    EXPECT_EQ (rawValue (host, "mic1_is_activated"), 1.0f);
    EXPECT_EQ (rawValue (host, "mic2_position"), 0.0f);

    juce::AudioBuffer<float> silence (2, 512), out (2, 512);
    silence.clear();
    ASSERT_TRUE (host.setParameter ("mic2_position", toHost ("mic2_position", 3.0f)));
    host.processBlock (silence, out, 0, 512);
    EXPECT_EQ (rawValue (host, "mic2_position"), 3.0f) << "after an edit";
    EXPECT_EQ (host.parameter ("mic2_position")->getCurrentValueAsText(), "3");

    juce::MemoryBlock state;
    host.plugin().getStateInformation (state);
    HostedPlugin other (44100.0, 512);
    ASSERT_TRUE (other.isLoaded()) << other.error();
    other.plugin().setStateInformation (state.getData(), (int) state.getSize());
    other.processBlock (silence, out, 0, 512);
    EXPECT_EQ (rawValue (other, "mic2_position"), 3.0f) << "after the state moved";
    EXPECT_EQ (rawValue (other, "mic1_position"), 4.0f) << "after the state moved";
}

//==============================================================================
// Automation: the host changes parameters through its parameter interface while it
// plays, between blocks. From the next block on the change is heard, exactly as
// korvanes-render plays it with --at at the same places.
TEST (Vst3Host, AutomationWhilePlayingMatchesTheRendererWithAt)
{
    constexpr double rate = 44100.0;
    constexpr int block = 512;
    const int numSamples = (int) (rate * 0.8);
    const auto input = TestAudio::makeSignal (rate, numSamples);

    struct Automation
    {
        int beforeBlock;
        juce::int64 renderAt; // a sample inside the block before, or the block's start
        const char* name;
        float value;
    };
    const Automation lane[] = {
        { 12, 12 * block, "mic1_position", 3.0f },
        { 20, 20 * block - 100, "balance", 0.5f },
        { 20, 20 * block, "balance", 0.5f },      // sent again unchanged: nothing to do
        { 28, 28 * block - 1, "mic2_distance", 2.0f },
        { 36, 36 * block, "eco_mode", 1.0f },
        { 44, 44 * block - 300, "mic2_is_activated", 0.0f },
        { 52, 52 * block, "mic1_position", 4.0f },
        { 60, 60 * block, "eco_mode", 0.0f },
    };

    HostedPlugin host (rate, block);
    ASSERT_TRUE (host.isLoaded()) << host.error();

    juce::AudioBuffer<float> output (2, numSamples);
    int index = 0;
    for (const auto& [start, length] : blockPlan (numSamples, { block }))
    {
        for (const auto& a : lane)
        {
            if (a.beforeBlock == index)
            {
                ASSERT_TRUE (host.setParameter (a.name, toHost (a.name, a.value))) << a.name;
            }
        }
        host.processBlock (input, output, start, length);
        ++index;
    }
    EXPECT_EQ (rawValue (host, "mic1_position"), 4.0f);
    EXPECT_EQ (rawValue (host, "mic2_distance"), 2.0f);

    RenderTool::TimedChanges changes;
    for (const auto& a : lane)
        changes.push_back ({ a.renderAt, a.name, a.value });
    const auto reference = renderReference (input, rate, block, {}, changes);
    ASSERT_EQ (reference.getNumSamples(), numSamples);
    EXPECT_GT (TestAudio::peak (reference), 0.01f);
    EXPECT_LT (TestAudio::peak (reference), 1.0f);
    EXPECT_LE (TestAudio::maxDifference (reference, output), tolerance);

    // And the automation is heard: without it the sound differs.
    const auto unautomated = renderReference (input, rate, block, {});
    EXPECT_GT (TestAudio::maxDifference (unautomated, output), 1.0e-3f);
}

// The order of a host that runs blocks (loading the default responses) before it
// restores a saved project's state, as an LV2 host does: the restored settings are heard
// from the next block on, as korvanes-render plays the same settings changed there.
TEST (Vst3Host, StateRestoredAfterBlocksIsHeard)
{
    constexpr double rate = 48000.0;
    constexpr int block = 256;
    const int numSamples = (int) (rate * 0.5);
    const auto input = TestAudio::makeSignal (rate, numSamples);
    const RenderTool::Settings saved { { "mic1_position", 3.0f }, { "mic1_distance", 1.0f },
                                       { "mic2_is_activated", 0.0f }, { "balance", 0.25f } };
    constexpr int restoreBeforeBlock = 30;

    juce::MemoryBlock state;
    {
        HostedPlugin source (rate, block);
        ASSERT_TRUE (source.isLoaded()) << source.error();
        applySettings (source, saved);
        // A block, so the state is saved with no request pending, as a host saves it.
        juce::AudioBuffer<float> silence (2, block), ignored (2, block);
        silence.clear();
        source.processBlock (silence, ignored, 0, block);
        source.plugin().getStateInformation (state);
        ASSERT_GT (state.getSize(), 0u);
    }

    HostedPlugin host (rate, block);
    ASSERT_TRUE (host.isLoaded()) << host.error();
    juce::AudioBuffer<float> output (2, numSamples);
    int index = 0;
    for (const auto& [start, length] : blockPlan (numSamples, { block }))
    {
        if (index++ == restoreBeforeBlock)
            host.plugin().setStateInformation (state.getData(), (int) state.getSize());
        host.processBlock (input, output, start, length);
    }
    for (const auto& [name, value] : saved)
        EXPECT_EQ (rawValue (host, name), value) << name;

    RenderTool::TimedChanges changes;
    for (const auto& [name, value] : saved)
        changes.push_back ({ (juce::int64) restoreBeforeBlock * block, name, value });
    const auto reference = renderReference (input, rate, block, {}, changes);
    ASSERT_EQ (reference.getNumSamples(), numSamples);
    EXPECT_LE (TestAudio::maxDifference (reference, output), tolerance);

    // The same state restored again while playing (a host reopening the project) changes
    // nothing: the sound is that of the state restored before the first block.
    HostedPlugin again (rate, block);
    ASSERT_TRUE (again.isLoaded()) << again.error();
    again.plugin().setStateInformation (state.getData(), (int) state.getSize());
    index = 0;
    for (const auto& [start, length] : blockPlan (numSamples, { block }))
    {
        if (index++ == restoreBeforeBlock)
            again.plugin().setStateInformation (state.getData(), (int) state.getSize());
        again.processBlock (input, output, start, length);
    }
    const auto restoredFirst = renderReference (input, rate, block, saved);
    EXPECT_LE (TestAudio::maxDifference (restoredFirst, output), tolerance);
}

//==============================================================================
struct HostCase
{
    const char* name;
    double sampleRate;
    int preparedBlock;                               // announced in prepareToPlay
    std::vector<int> blocks;                         // block sizes, taken in turn
    std::vector<RenderTool::Settings> instances;     // one entry per instance, all playing at once
    bool moveState;                                  // settings made on another instance, state moved
    int referenceBlock;                              // korvanes-render's fixed block size
};

void PrintTo (const HostCase& c, std::ostream* os) { *os << c.name; }

class Vst3HostBehaviour : public ::testing::TestWithParam<HostCase> {};

TEST_P (Vst3HostBehaviour, OutputMatchesTheRenderer)
{
    const auto& c = GetParam();
    const int numSamples = (int) (c.sampleRate * 0.6);
    const auto input = TestAudio::makeSignal (c.sampleRate, numSamples);

    std::vector<std::unique_ptr<HostedPlugin>> hosts;
    for (const auto& settings : c.instances)
    {
        auto host = std::make_unique<HostedPlugin> (c.sampleRate, c.preparedBlock);
        ASSERT_TRUE (host->isLoaded()) << host->error();

        if (c.moveState)
        {
            // The settings are made on another instance, which plays a block so they reach
            // its processor, and its saved state is restored into this one.
            HostedPlugin source (c.sampleRate, c.preparedBlock);
            ASSERT_TRUE (source.isLoaded()) << source.error();
            applySettings (source, settings);
            juce::AudioBuffer<float> silence (2, c.preparedBlock), ignored (2, c.preparedBlock);
            silence.clear();
            source.processBlock (silence, ignored, 0, c.preparedBlock);

            juce::MemoryBlock state;
            source.plugin().getStateInformation (state);
            ASSERT_GT (state.getSize(), 0u);
            host->plugin().setStateInformation (state.getData(), (int) state.getSize());

            for (const auto& [name, value] : settings)
                EXPECT_EQ (rawValue (*host, name), value) << name << " after the state moved";
        }
        else
        {
            applySettings (*host, settings);
        }
        hosts.push_back (std::move (host));
    }

    // Every instance plays each block before the next block starts, as in a host's graph.
    std::vector<juce::AudioBuffer<float>> outputs (hosts.size(), juce::AudioBuffer<float> (2, numSamples));
    for (const auto& [start, length] : blockPlan (numSamples, c.blocks))
        for (size_t k = 0; k < hosts.size(); ++k)
            hosts[k]->processBlock (input, outputs[k], start, length);

    for (size_t k = 0; k < hosts.size(); ++k)
    {
        for (const auto& [name, value] : c.instances[k])
            EXPECT_EQ (rawValue (*hosts[k], name), value) << name << " of instance " << k;

        // The renderer plays what the host sees; that this is what the host set is the
        // business of RawValuesAboveOneSurviveTheHost.
        const auto reference = renderReference (input, c.sampleRate, c.referenceBlock, hostVisibleSettings (*hosts[k]));
        ASSERT_EQ (reference.getNumSamples(), numSamples);
        const float level = TestAudio::peak (reference);
        EXPECT_GT (level, 0.01f) << "the reference is silent";
        EXPECT_LT (level, 1.0f) << "the clip guard would act on the reference";
        EXPECT_LE (TestAudio::maxDifference (reference, outputs[k]), tolerance) << "instance " << k;
    }
}

INSTANTIATE_TEST_SUITE_P (
    HostBehaviours, Vst3HostBehaviour,
    ::testing::Values (
        HostCase { "defaults_44100", 44100.0, 512, { 512 }, { {} }, false, 512 },
        HostCase { "rate_48000", 48000.0, 256, { 256 }, { {} }, false, 256 },
        HostCase { "rate_96000", 96000.0, 1024, { 1024 }, { {} }, false, 1024 },
        HostCase { "rate_88200_uses_the_44100_library", 88200.0, 512, { 512 }, { {} }, false, 512 },
        HostCase { "block_size_changes_between_calls", 44100.0, 512, { 512, 64, 300, 1, 17, 512, 128 }, { {} }, false, 512 },
        // The response is built for the first block; longer ones follow. They stay within
        // the announced maximum: VST3 forbids more, and JUCE's wrapper overruns its
        // buffers when a host sends more.
        HostCase { "blocks_longer_than_the_response_was_built_for", 48000.0, 4096, { 128, 128, 2048, 100, 4096 }, { {} }, false, 128 },
        HostCase { "several_instances_at_once", 44100.0, 512, { 512 },
                   { {}, { { "mic2_position", 3.0f } }, { { "mic1_position", 1.0f }, { "balance", 0.5f } } }, false, 512 },
        HostCase { "state_moved_between_instances", 44100.0, 512, { 512 },
                   { { { "mic2_position", 1.0f }, { "mic1_distance", 1.0f }, { "solo2_is_selected", 1.0f }, { "balance", 0.25f } } }, true, 512 }),
    [] (const ::testing::TestParamInfo<HostCase>& info) { return std::string (info.param.name); });
