// The editor as a host sees it: the change gestures that frame a user's edits, and the
// clip indicator once the host stops processing.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "editor/Speaker_KorvanesAudioProcessorEditor.h"
#include "processor/Speaker_KorvanesAudioProcessor.h"
#include "support/Playback.h"
#include "support/TempFolder.h"
#include "support/WavFixture.h"

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")

namespace
{
// What a host hears from the processor, in order: "b<index>" a gesture begun, "e<index>"
// one ended, "c<index>" a value changed.
struct HostEars : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override
    {
        events.push_back ("c" + std::to_string (index));
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        events.push_back ("b" + std::to_string (index));
    }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
    {
        events.push_back ("e" + std::to_string (index));
    }

    // Every change of a setting lies inside a gesture on it, and every gesture ends.
    std::string unframed (const std::vector<int>& settings) const
    {
        std::vector<int> open;
        std::string problems;
        for (const auto& e : events)
        {
            const int index = std::stoi (e.substr (1));
            const bool isSetting = std::find (settings.begin(), settings.end(), index) != settings.end();
            if (e[0] == 'b')
                open.push_back (index);
            else if (e[0] == 'e')
            {
                const auto it = std::find (open.begin(), open.end(), index);
                if (it == open.end())
                    problems += "end without begin " + e + "; ";
                else
                    open.erase (it);
            }
            else if (isSetting && std::find (open.begin(), open.end(), index) == open.end())
                problems += "change outside a gesture " + e + "; ";
        }
        for (int index : open)
            problems += "gesture never ended " + std::to_string (index) + "; ";
        return problems;
    }

    std::vector<std::string> events;
};

juce::MouseEvent mouseAt (juce::Component& c, juce::Point<float> where, bool down)
{
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto mods = down ? juce::ModifierKeys::leftButtonModifier : juce::ModifierKeys();
    return { source, where, mods, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, juce::Time::getCurrentTime(), where,
             juce::Time::getCurrentTime(), 1, false };
}

class EditorHostTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        processor = std::make_unique<Speaker_KorvanesAudioProcessor>();
        editor = std::make_unique<Speaker_KorvanesAudioProcessorEditor> (*processor);
        editor->stopTimer();
        editor->timerCallback();
        processor->addListener (&ears);
    }

    void TearDown() override
    {
        editor.reset();
        processor->removeListener (&ears);
    }

    template <typename Control>
    Control& child (const char* name)
    {
        return dynamic_cast<Control&> (*editor->findChildByMemberName (name));
    }

    // A mouse press on the slider at a proportion of its track, and a drag to another.
    void pressAndDrag (juce::Slider& s, float from, float to)
    {
        const auto at = [&s] (float proportion)
        {
            const auto b = s.getLocalBounds().toFloat();
            return s.isVertical() ? juce::Point<float> (b.getCentreX(), b.getBottom() - proportion * b.getHeight())
                                  : juce::Point<float> (b.getX() + proportion * b.getWidth(), b.getBottom() - 3.0f);
        };
        s.mouseDown (mouseAt (s, at (from), true));
        s.mouseDrag (mouseAt (s, at (to), true));
        lastMouse = at (to);
    }

    void release (juce::Slider& s) { s.mouseUp (mouseAt (s, lastMouse, false)); }

    HostEars ears;
    std::unique_ptr<Speaker_KorvanesAudioProcessor> processor;
    std::unique_ptr<Speaker_KorvanesAudioProcessorEditor> editor;
    juce::Point<float> lastMouse;
};

using namespace ParameterIndex;

// Hosts record touch automation, merge undo steps and stop playing a parameter's
// automation back only between a gesture's begin and end.
TEST_F (EditorHostTest, DragsAreFramedByOneGestureOnTheirParameter)
{
    struct Case
    {
        const char* slider;
        int index;
        float from, to;
    };
    const Case cases[] = {
        { "balanceSlider", balance, 0.1f, 0.9f },
        { "positionSlider1", mic1_position, 0.05f, 0.6f },
        { "positionSlider2", mic2_position, 0.9f, 0.4f },
        { "distanceSlider1", mic1_distance, 0.6f, 0.95f },
        { "distanceSlider2", mic2_distance, 0.05f, 0.95f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.slider);
        ears.events.clear();
        auto& s = child<juce::Slider> (c.slider);
        pressAndDrag (s, c.from, c.to);
        release (s);
        ASSERT_FALSE (ears.events.empty()) << "the drag changed nothing";
        EXPECT_EQ (ears.unframed ({ c.index }), "");
        EXPECT_EQ (std::count (ears.events.begin(), ears.events.end(), "b" + std::to_string (c.index)), 1);
    }
}

TEST_F (EditorHostTest, ClicksAreFramedByAGestureOnTheirParameter)
{
    struct Case
    {
        const char* button;
        std::vector<int> settings;
    };
    const Case cases[] = {
        { "mic1Button", { mic1_is_activated } },      { "mic2Button", { mic2_is_activated } },
        { "tiltButton1", { mic1_centre_45 } },        { "tiltButton2", { mic2_centre_45 } },
        { "soloToggle1", { solo1_is_selected, solo2_is_selected } },
        { "soloToggle2", { solo1_is_selected, solo2_is_selected } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.button);
        ears.events.clear();
        child<juce::Button> (c.button).triggerClick();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        ASSERT_FALSE (ears.events.empty());
        EXPECT_EQ (ears.unframed (c.settings), "");
    }
}

// A value set without a drag (a keyboard step, an accessibility client) is its own gesture.
TEST_F (EditorHostTest, AChangeOutsideADragIsFramedOnItsOwn)
{
    auto& s = child<juce::Slider> ("balanceSlider");
    ears.events.clear();
    s.setValue (0.5, juce::sendNotificationSync);
    s.setValue (-0.3, juce::sendNotificationSync);
    ASSERT_FALSE (ears.events.empty()) << "the changes reached nothing";
    EXPECT_EQ (ears.unframed ({ balance }), "");
    EXPECT_EQ (std::count (ears.events.begin(), ears.events.end(), "b" + std::to_string (balance)), 2);
}

// A host closes the window while the user still holds the mouse on a slider.
TEST_F (EditorHostTest, EditorClosedDuringADragEndsItsGesture)
{
    auto& s = child<juce::Slider> ("balanceSlider");
    pressAndDrag (s, 0.2f, 0.7f);
    editor.reset();
    EXPECT_EQ (ears.unframed ({ balance }), "");
}

// The last block before the host stopped processing clipped: the Mic buttons must not
// stay red in an editor open then, or opened later, with nothing playing.
TEST (EditorClipIndicator, ClearsWhenTheHostStopsProcessing)
{
    struct Case
    {
        const char* stop;
        void (*apply) (juce::AudioProcessor&);
    };
    const Case cases[] = {
        { "releaseResources", [] (juce::AudioProcessor& p) { p.releaseResources(); } },
        { "reset", [] (juce::AudioProcessor& p) { p.reset(); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.stop);
        TempFolder root;
        fixture::writeLibrary (root.folder);
        Speaker_KorvanesAudioProcessor p;
        playback::prepare (p, root.folder, 256);
        juce::AudioBuffer<float> loud (2, 256 * 4);
        loud.applyGain (0.0f);
        for (int ch = 0; ch < 2; ++ch)
            for (int n = 0; n < loud.getNumSamples(); ++n)
                loud.setSample (ch, n, n % 2 == 0 ? 8.0f : -8.0f);
        playback::play (p, loud, 256);
        ASSERT_NE (p.getParameter (has_clipped), 0.0f) << "the fixture never clipped";

        c.apply (p);

        Speaker_KorvanesAudioProcessorEditor editor (p);
        editor.stopTimer();
        editor.timerCallback();
        auto& mic1 = dynamic_cast<juce::TextButton&> (*editor.findChildByMemberName ("mic1Button"));
        EXPECT_EQ (mic1.findColour (juce::TextButton::buttonOnColourId), juce::Colour (0xffb8aba8));
        EXPECT_TRUE (mic1.getToggleState());
    }
}

// Two editors on one processor (a host showing the plug-in in two places): each shows
// what the host set.
TEST (TwoEditors, BothShowAHostChange)
{
    Speaker_KorvanesAudioProcessor p;
    Speaker_KorvanesAudioProcessorEditor first (p), second (p);
    first.stopTimer();
    second.stopTimer();
    first.timerCallback();
    second.timerCallback();

    p.getParameters()[mic1_position]->setValueNotifyingHost (0.5f); // position 2
    first.timerCallback();
    second.timerCallback();

    for (auto* e : { &first, &second })
        EXPECT_EQ (dynamic_cast<juce::Slider&> (*e->findChildByMemberName ("positionSlider1")).getValue(), 2.0);
}
} // namespace

JUCE_END_IGNORE_WARNINGS_GCC_LIKE
