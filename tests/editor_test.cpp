/*
 * Checks the plugin editor against a live processor: layout and look of its child controls, the
 * parameter writes a user's change causes, and how a timer tick copies parameters back into the
 * controls. Most tests use a fixture whose processor logs each write before applying it, so a test
 * acts on a control and compares the log with an expected list. The other direction starts with a
 * parameter change or a restored state, runs one tick by hand and reads the controls. Both
 * directions meet in the processor's gui_needs_update flag, which a tick needs before it copies
 * values and lowers once it has.
 */
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <typeinfo>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "editor/Speaker_KorvanesAudioProcessorEditor.h"
#include "processor/Speaker_KorvanesAudioProcessor.h"

// Overriding and calling setParameter and getParameter, which JUCE marks as deprecated, would
// otherwise warn throughout the tests below.
JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")

namespace
{
using Write = std::pair<int, float>;
using Writes = std::vector<Write>;

// Records every parameter write that reaches the processor, in order.
class RecordingProcessor : public Speaker_KorvanesAudioProcessor
{
public:
    // Sees writes from the test as well as from the editor, since both go through this virtual
    // call. That is why tests clear the log after preparing a state and before the action they
    // measure.
    void setParameter (int index, float newValue) override
    {
        writes.emplace_back (index, newValue);
        Speaker_KorvanesAudioProcessor::setParameter (index, newValue);
    }

    // Grows until a test clears it; nothing here trims it between steps.
    Writes writes;
};

// Gives failure messages a readable log such as "(3, 1.0) (7, 0.5) ", in the order the writes
// came; an empty log gives an empty string.
std::string describe (const Writes& writes)
{
    std::string text;
    for (const auto& w : writes)
        text += "(" + std::to_string (w.first) + ", " + juce::String (w.second).toStdString() + ") ";
    return text;
}

// Runs the message loop for 20 ms so that work posted to it, such as a triggered click, is done
// before the test looks at the result.
void drainMessages()
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
}

// An editor on a recording processor, with its timer stopped so that each test decides
// when a tick happens; the first tick has run and nothing is recorded yet.
class EditorTest : public ::testing::Test
{
protected:
    // Also called again inside table-driven tests, to start each case afresh.
    void SetUp() override
    {
        // The old editor refers to the old processor, so it has to go before the next line
        // replaces that processor. On the first call there is no editor and this does nothing.
        editor.reset();
        processorHolder = std::make_unique<RecordingProcessor>();
        processor = processorHolder.get();
        editor = std::make_unique<Speaker_KorvanesAudioProcessorEditor> (*processor);
        // Otherwise the 200 ms timer could tick while drainMessages runs the loop and copy values
        // at a moment the test did not choose.
        editor->stopTimer();
        // A new editor still shows its construction values, for example 0 for position 1. This
        // tick brings in the processor's defaults, for example 4, which the case tables start
        // from.
        editor->timerCallback();
        // Drops whatever construction and the first tick may have logged, so that a test's
        // expected list holds its own writes only.
        processor->writes.clear();
    }

    // Lets the editor go while its processor still exists. The member order below would do the
    // same, as members are destroyed in reverse order of declaration.
    void TearDown() override { editor.reset(); }

    // Throws on an unknown name, so a misspelt or renamed member fails the test with that name in
    // the message instead of dereferencing null.
    juce::Component& child (const char* memberName)
    {
        auto* c = editor->findChildByMemberName (memberName);
        if (c == nullptr)
            throw std::runtime_error (std::string ("no child ") + memberName);
        return *c;
    }

    // A cast to a reference throws std::bad_cast when the child is of another kind, so the callers
    // need no null check. The same holds for the three accessors below.
    juce::Slider& slider (const char* name) { return dynamic_cast<juce::Slider&> (child (name)); }
    juce::Label& label (const char* name) { return dynamic_cast<juce::Label&> (child (name)); }
    juce::Button& button (const char* name) { return dynamic_cast<juce::Button&> (child (name)); }
    juce::TextButton& textButton (const char* name) { return dynamic_cast<juce::TextButton&> (child (name)); }

    // Changes parameters behind the editor's back and lets one tick show them.
    void showInEditor (const std::vector<Write>& values)
    {
        // Goes through the recording setParameter, which also raises gui_needs_update; without the
        // flag the tick below would leave these controls as they were.
        for (const auto& v : values)
            processor->setParameter (v.first, v.second);
        editor->timerCallback();
        // Removes the preparing writes from the log, so a following click is compared on its own.
        processor->writes.clear();
    }

    void click (const char* name)
    {
        // triggerClick only posts a message; the button toggles and its callback runs once the
        // loop is drained on the next line.
        button (name).triggerClick();
        drainMessages();
    }

    // Reads the processor's own value, which can differ from what a control shows: a restored 2.6
    // stays 2.6 here while the slider stands at 3.
    float parameter (int index) { return processor->getParameter (index); }

    std::unique_ptr<RecordingProcessor> processorHolder;
    // Points into processorHolder, so a pointer or reference taken before SetUp runs again is
    // stale afterwards.
    RecordingProcessor* processor = nullptr;
    // Declared after the processor's owner so that it is destroyed first.
    std::unique_ptr<Speaker_KorvanesAudioProcessorEditor> editor;
};

//==============================================================================
struct ChildRow
{
    const char* member;
    const char* kind;
    // Not unique: several buttons share "new button", for example. The tests therefore look
    // children up by member and only compare this name.
    const char* componentName;
    const char* text;
    // Relative to the editor's top left corner.
    int x, y, w, h;
};

// The row order is the children's z-order at construction, back to front, so row i is compared
// with child i. Adding or moving a child in the editor means changing the matching row here and
// the count of 29 in the test below.
const ChildRow childTable[] = {
    { "distanceSlider1", "Slider", "distance slider1", "", 164, 226, 112, 18 },
    { "distanceLabel1", "Label", "distance label 1", "Distance", 164, 186, 120, 14 },
    { "balanceSlider", "Slider", "balance slider", "", 222, 106, 150, 40 },
    { "balanceLabel", "Label", "balance label", "Balance", 222, 73, 150, 24 },
    { "soloToggle1", "ToggleButton", "new toggle button", "Solo", 122, 77, 56, 24 },
    { "soloToggle2", "ToggleButton", "new toggle button", "Solo", 422, 77, 56, 24 },
    { "mic1Button", "TextButton", "new button", "Mic 1", 106, 29, 48, 32 },
    { "mic2Button", "TextButton", "new button", "Mic 2", 438, 29, 48, 32 },
    { "positionLabel1", "Label", "position label 1", "Position", 8, 150, 80, 14 },
    { "distanceLabel2", "Label", "distance label 2", "Distance", 311, 186, 120, 14 },
    { "positionLabel2", "Label", "position label 2", "Position", 512, 150, 80, 14 },
    { "ecoModeToggle", "ToggleButton", "new toggle button", "Eco Mode", 256, 8, 88, 24 },
    { "positionSlider1", "Slider", "position slider1", "", 92, 184, 16, 152 },
    { "centreLabel1", "Label", "new label", "Centre", 28, 184, 64, 24 },
    { "betweenLabel1", "Label", "new label", "Between", 28, 216, 64, 24 },
    { "bbaeLabel1", "Label", "new label", "BBAE", 28, 248, 64, 24 },
    { "edgeLabel1", "Label", "new label", "Edge", 28, 280, 64, 24 },
    { "fredLabel1", "Label", "new label", "Fred", 28, 312, 64, 24 },
    { "fred45Label1", "Label", "new label", "45", 57, 320, 24, 24 },
    { "tiltButton1", "TextButton", "new button", "45", 68, 198, 24, 16 },
    { "distanceSlider2", "Slider", "distance slider2", "", 327, 226, 112, 18 },
    { "positionSlider2", "Slider", "new slider", "", 552, 184, 16, 152 },
    { "centreLabel2", "Label", "new label", "Centre", 488, 184, 64, 24 },
    { "betweenLabel2", "Label", "new label", "Between", 488, 216, 64, 24 },
    { "bbaeLabel2", "Label", "new label", "BBAE", 488, 248, 64, 24 },
    { "edgeLabel2", "Label", "new label", "Edge", 488, 280, 64, 24 },
    { "fredLabel2", "Label", "new label", "Fred", 488, 312, 64, 24 },
    { "fred45Label2", "Label", "new label", "45", 517, 320, 24, 24 },
    { "tiltButton2", "TextButton", "new button", "45", 528, 198, 24, 16 },
};

// The four classes tested for do not derive from one another, so at most one cast succeeds and
// their order is free. "other" matches no row of the table.
std::string kindOf (juce::Component& c)
{
    if (dynamic_cast<juce::Slider*> (&c) != nullptr)
        return "Slider";
    if (dynamic_cast<juce::Label*> (&c) != nullptr)
        return "Label";
    if (dynamic_cast<juce::ToggleButton*> (&c) != nullptr)
        return "ToggleButton";
    if (dynamic_cast<juce::TextButton*> (&c) != nullptr)
        return "TextButton";
    return "other";
}

// Lookup by name and position among the children must lead to the same object, so a swapped pair
// is caught even when both are of the same kind.
TEST_F (EditorTest, ChildrenInTableOrderWithNamesTextsAndBounds)
{
    EXPECT_EQ (editor->getWidth(), 600);
    EXPECT_EQ (editor->getHeight(), 375);
    // Stops the test here on a wrong count, since the loop below takes 29 children and 29 rows for
    // granted.
    ASSERT_EQ (editor->getNumChildComponents(), 29);

    for (int i = 0; i < 29; ++i)
    {
        const auto& row = childTable[i];
        SCOPED_TRACE (row.member);
        auto& c = child (row.member);
        // Compares addresses: the child found by name has to be the very one at this index.
        EXPECT_EQ (&c, editor->getChildComponent (i));
        EXPECT_EQ (kindOf (c), row.kind);
        EXPECT_EQ (c.getName(), juce::String (row.componentName));
        EXPECT_EQ (c.getBounds(), juce::Rectangle<int> (row.x, row.y, row.w, row.h));
        // Compares the exact type because LookAndFeel_V4 derives from LookAndFeel_V3, so a
        // dynamic_cast to V3 would accept the V4 look too.
        EXPECT_TRUE (typeid (c.getLookAndFeel()) == typeid (juce::LookAndFeel_V3)); // not V4, JUCE 7's default

        // The eco mode toggle is the one child expected to be both hidden and disabled.
        const bool isEco = juce::String (row.member) == "ecoModeToggle";
        EXPECT_EQ (c.isVisible(), ! isEco);
        EXPECT_EQ (c.isEnabled(), ! isEco);

        // Text is compared for labels and buttons only; the empty text in the slider rows is not
        // looked at.
        if (auto* l = dynamic_cast<juce::Label*> (&c))
        {
            EXPECT_EQ (l->getText(), juce::String (row.text));
        }
        if (auto* b = dynamic_cast<juce::Button*> (&c))
        {
            EXPECT_EQ (b->getButtonText(), juce::String (row.text));
        }
    }

    // An unknown name gives null, which the fixture's child() relies on to throw.
    EXPECT_EQ (editor->findChildByMemberName ("noSuchMember"), nullptr);
}

// The layout does not scale: each child keeps the table's bounds even where they fall outside the
// editor.
TEST_F (EditorTest, ResizingKeepsEveryChildAtItsFixedBounds)
{
    // One size above and one below the normal 600 by 375; at 100 by 50 most of the table's bounds
    // lie outside.
    for (auto size : { std::make_pair (800, 500), std::make_pair (100, 50) })
    {
        editor->setSize (size.first, size.second);
        for (const auto& row : childTable)
            EXPECT_EQ (child (row.member).getBounds(), juce::Rectangle<int> (row.x, row.y, row.w, row.h)) << row.member;
    }
}

// Children are found and placed by their component ID, the member's name, not by where
// they stand among the children: a change of that order (z-order) must not mix them up.
TEST_F (EditorTest, ChildrenAreFoundAndPlacedByMemberNameWhateverTheirOrder)
{
    for (const auto& row : childTable)
        child (row.member).toBack(); // reverses the order
    // Each toBack puts a child behind those moved before it, so the last row, tiltButton2, ends at
    // index 0 and the first, distanceSlider1, at index 28. Stopping here if not keeps the rest
    // from passing on an unchanged order.
    ASSERT_EQ (editor->getChildComponent (0), &child ("tiltButton2"));

    // The size has to differ from the current 600 by 375, as JUCE calls resized() only on a real
    // change of size, and it is the layout done there that is under test.
    editor->setSize (800, 500);

    for (const auto& row : childTable)
    {
        SCOPED_TRACE (row.member);
        auto& c = child (row.member);
        // The ID is what lookup and layout go by, so it has to equal the member's name exactly.
        EXPECT_EQ (c.getComponentID(), juce::String (row.member));
        EXPECT_EQ (kindOf (c), row.kind);
        EXPECT_EQ (c.getName(), juce::String (row.componentName));
        EXPECT_EQ (c.getBounds(), juce::Rectangle<int> (row.x, row.y, row.w, row.h));
    }
}

// Covers the ranges, steps and text boxes of the five sliders, then shows by example how values
// are turned into text and snapped to a step.
TEST_F (EditorTest, SliderSettings)
{
    struct Row
    {
        const char* member;
        double minimum, maximum, interval;
        juce::Slider::SliderStyle style;
        juce::Slider::TextEntryBoxPosition textBox;
        int textBoxWidth, textBoxHeight;
    };
    // For the two position sliders the zero box sizes are placeholders, as they have no text box
    // and the sizes are then not compared.
    const Row rows[] = {
        { "distanceSlider1", 0, 2, 1, juce::Slider::LinearHorizontal, juce::Slider::TextBoxLeft, 30, 20 },
        { "balanceSlider", -1, 1, 0.1, juce::Slider::LinearHorizontal, juce::Slider::TextBoxAbove, 35, 20 },
        { "positionSlider1", 0, 4, 1, juce::Slider::LinearVertical, juce::Slider::NoTextBox, 0, 0 },
        { "distanceSlider2", 0, 2, 1, juce::Slider::LinearHorizontal, juce::Slider::TextBoxRight, 30, 20 },
        { "positionSlider2", 0, 4, 1, juce::Slider::LinearVertical, juce::Slider::NoTextBox, 0, 0 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.member);
        auto& s = slider (row.member);
        EXPECT_EQ (s.getMinimum(), row.minimum);
        EXPECT_EQ (s.getMaximum(), row.maximum);
        EXPECT_EQ (s.getInterval(), row.interval);
        EXPECT_EQ (s.getSliderStyle(), row.style);
        EXPECT_EQ (s.getTextBoxPosition(), row.textBox);
        if (row.textBox != juce::Slider::NoTextBox)
        {
            EXPECT_EQ (s.getTextBoxWidth(), row.textBoxWidth);
            EXPECT_EQ (s.getTextBoxHeight(), row.textBoxHeight);
            EXPECT_TRUE (s.isTextBoxEditable());
        }
        EXPECT_EQ (s.findColour (juce::Slider::thumbColourId), juce::Colour (0xffa89b98));
        // The alpha byte comes first in a JUCE colour, so this highlight is fully transparent.
        EXPECT_EQ (s.findColour (juce::Slider::textBoxHighlightColourId), juce::Colour (0x001111ee));
        EXPECT_TRUE (s.getTooltip().isEmpty());
    }

    // Distances show the bare step number, the balance one decimal place.
    EXPECT_EQ (slider ("distanceSlider1").getTextFromValue (2.0), "2");
    // With steps of 0.1 the text needs one decimal; the distances step by 1 and show none.
    EXPECT_EQ (slider ("balanceSlider").getTextFromValue (-0.5), "-0.5");

    // Stops: a position slider snaps to whole steps, the balance to tenths, with the
    // position maximum at the top of the vertical track.
    auto& position = slider ("positionSlider1");
    // Snapping takes the nearest step from the minimum: 2.6 becomes 3. Without a notification the
    // editor's callback does not run.
    position.setValue (2.6, juce::dontSendNotification);
    EXPECT_EQ (position.getValue(), 3.0);
    // Vertical positions grow downwards, so the top of the track, value 4, has the smaller
    // coordinate.
    EXPECT_LT (position.getPositionOfValue (4.0), position.getPositionOfValue (0.0));
    auto& balance = slider ("balanceSlider");
    // From the minimum of -1, 0.33 is 13.3 steps of 0.1 away, which rounds to 13 and gives 0.3.
    // The sum carries a rounding error, hence the tolerance in the next check.
    balance.setValue (0.33, juce::dontSendNotification);
    EXPECT_NEAR (balance.getValue(), 0.3, 1e-12);
}

// Both microphones' labels share their tooltips, so a changed text has to change on both sides of
// the editor.
TEST_F (EditorTest, LabelSettings)
{
    const char* const distanceTip = "0: against the Cab Cloth\n0.5: Half an Inch away from the Cab Cloth\n"
                                    "1: 1 Inch away from the Cab Cloth";
    const char* const fredTip = "Where the Fredman 45 mic would be with another mic aimed Dead centre";
    const auto centred = juce::Justification::centred;
    const auto left = juce::Justification::centredLeft;

    struct Row
    {
        const char* member;
        float fontHeight;
        bool bold;
        // Holds the plain flag bits, so that it can be compared with getFlags().
        int justification;
        juce::uint32 textColour;
        const char* tooltip;
    };
    const Row rows[] = {
        { "distanceLabel1", 15.0f, true, centred, 0xffffffff, distanceTip },
        { "distanceLabel2", 15.0f, true, centred, 0xffffffff, distanceTip },
        { "balanceLabel", 15.0f, false, juce::Justification::centredBottom, 0xffb0b0b0,
          "Balance between both Microphones" },
        { "positionLabel1", 15.0f, true, centred, 0xffffffff, "" },
        { "positionLabel2", 15.0f, true, centred, 0xffffffff, "" },
        { "centreLabel1", 15.0f, false, left, 0xffb0b0b0, "Dead Centre" },
        { "centreLabel2", 15.0f, false, left, 0xffb0b0b0, "Dead Centre" },
        { "betweenLabel1", 15.0f, false, left, 0xffb0b0b0, "Between the Centre and Edge of the Dustcap" },
        { "betweenLabel2", 15.0f, false, left, 0xffb0b0b0, "Between the Centre and Edge of the Dustcap" },
        { "bbaeLabel1", 15.0f, false, left, 0xffb0b0b0, "Between my \"Between\" and \"Edge\" positions" },
        { "bbaeLabel2", 15.0f, false, left, 0xffb0b0b0, "Between my \"Between\" and \"Edge\" positions" },
        { "edgeLabel1", 15.0f, false, left, 0xffb0b0b0, "Edge of Dustcap" },
        { "edgeLabel2", 15.0f, false, left, 0xffb0b0b0, "Edge of Dustcap" },
        { "fredLabel1", 15.0f, false, left, 0xffb0b0b0, fredTip },
        { "fredLabel2", 15.0f, false, left, 0xffb0b0b0, fredTip },
        { "fred45Label1", 10.7f, false, left, 0xffb0b0b0, fredTip },
        { "fred45Label2", 10.7f, false, left, 0xffb0b0b0, fredTip },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.member);
        auto& l = label (row.member);
        EXPECT_FLOAT_EQ (l.getFont().getHeight(), row.fontHeight);
        EXPECT_EQ (l.getFont().isBold(), row.bold);
        EXPECT_EQ (l.getJustificationType().getFlags(), row.justification);
        EXPECT_EQ (l.findColour (juce::Label::textColourId), juce::Colour (row.textColour));
        EXPECT_EQ (l.getTooltip(), juce::String (row.tooltip));
        EXPECT_FALSE (l.isEditableOnSingleClick());
        EXPECT_FALSE (l.isEditableOnDoubleClick());
        EXPECT_FALSE (l.doesLossOfFocusDiscardChanges());
        EXPECT_EQ (l.findColour (juce::TextEditor::textColourId), juce::Colour (0xff000000));
        EXPECT_EQ (l.findColour (juce::TextEditor::backgroundColourId), juce::Colour (0x00000000));
        // Asks whether the colour was set on the label itself rather than inherited;
        // distanceLabel1 is the one label expected to be without its own highlight colour.
        EXPECT_EQ (l.isColourSpecified (juce::TextEditor::highlightColourId),
                   juce::String (row.member) != "distanceLabel1");
    }
}

// A look-up by colour ID is enough here because no parameter has clipped yet; after clipping, the
// on colour of the two mic buttons is a different one.
TEST_F (EditorTest, ButtonSettings)
{
    for (const char* name : { "mic1Button", "mic2Button" })
    {
        SCOPED_TRACE (name);
        auto& b = textButton (name);
        EXPECT_TRUE (b.getTooltip().isEmpty());
        // Off and on share the same RGB and differ in alpha: 0x70, about 44 percent, when off, and
        // fully opaque when on.
        EXPECT_EQ (b.findColour (juce::TextButton::buttonColourId), juce::Colour (0x70b8aba8));
        EXPECT_EQ (b.findColour (juce::TextButton::buttonOnColourId), juce::Colour (0xffb8aba8));
        EXPECT_TRUE (b.getClickingTogglesState());
    }

    for (const char* name : { "tiltButton1", "tiltButton2" })
    {
        SCOPED_TRACE (name);
        auto& b = textButton (name);
        // The two bytes c2 b0 are the degree sign in UTF-8; CharPointer_UTF8 is needed because a
        // juce::String made from a plain char pointer expects ASCII.
        EXPECT_EQ (b.getTooltip(), juce::String (juce::CharPointer_UTF8 ("tilt microphone by 45\xc2\xb0")));
        // Both fills of a tilt button have alpha 0 and so are invisible. The state shows in the
        // text instead, which is opaque when off and drops to alpha 0x70 when on.
        EXPECT_EQ (b.findColour (juce::TextButton::buttonColourId), juce::Colour (0x00bbbbff));
        EXPECT_EQ (b.findColour (juce::TextButton::buttonOnColourId), juce::Colour (0x004444ff));
        EXPECT_EQ (b.findColour (juce::TextButton::textColourOffId), juce::Colour (0xffb0b0b0));
        EXPECT_EQ (b.findColour (juce::TextButton::textColourOnId), juce::Colour (0x70b0b0b0));
        EXPECT_TRUE (b.getClickingTogglesState());
    }

    for (const char* name : { "soloToggle1", "soloToggle2", "ecoModeToggle" })
    {
        SCOPED_TRACE (name);
        // Taken as a plain Button, as a ToggleButton is not a TextButton and textButton() would
        // throw.
        auto& b = button (name);
        EXPECT_EQ (b.findColour (juce::ToggleButton::textColourId), juce::Colour (0xffb0b0b0));
        EXPECT_TRUE (b.getClickingTogglesState());
    }
    EXPECT_TRUE (button ("soloToggle1").getTooltip().isEmpty());
    EXPECT_EQ (button ("ecoModeToggle").getTooltip(),
               "reduces complexity of computations for lower cpu load, but for the cost of sound quality");
}

// Works without the fixture, which stops the timer and runs the first tick, the two things to be
// observed here.
TEST (EditorConstruction, RaisesTheUpdateFlagAndStartsTheTimer)
{
    Speaker_KorvanesAudioProcessor p;
    // Lowered first, so that finding it raised afterwards can only be the work of making the
    // editor.
    p.gui_needs_update = false;

    // createEditor hands over ownership and, unlike createEditorIfNeeded, does not register the
    // editor as the active one, so it can simply be deleted. Being declared after the processor,
    // it goes first.
    std::unique_ptr<juce::AudioProcessorEditor> created (p.createEditor());
    auto* editor = dynamic_cast<Speaker_KorvanesAudioProcessorEditor*> (created.get());
    ASSERT_NE (editor, nullptr);
    EXPECT_TRUE (p.gui_needs_update);
    EXPECT_TRUE (editor->isTimerRunning());
    EXPECT_EQ (editor->getTimerInterval(), 200);

    // Until the first tick the controls show their construction values.
    auto* position = dynamic_cast<juce::Slider*> (editor->findChildByMemberName ("positionSlider1"));
    auto* mic1 = dynamic_cast<juce::Button*> (editor->findChildByMemberName ("mic1Button"));
    ASSERT_TRUE (position != nullptr && mic1 != nullptr);
    // 0 is the slider's own starting value and not the processor's default of 4, so the later
    // change to 4 proves that a tick took place.
    EXPECT_EQ (position->getValue(), 0.0);
    EXPECT_FALSE (mic1->getToggleState());

    // The running timer shows the processor's state without help.
    for (int i = 0; i < 100 && p.gui_needs_update; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    // The loop above ends as soon as a tick lowers the flag and gives up after 100 rounds of 50
    // ms, about five seconds, so a timer that does not run fails here instead of hanging the test.
    EXPECT_FALSE (p.gui_needs_update);
    EXPECT_EQ (position->getValue(), 4.0);
    EXPECT_TRUE (mic1->getToggleState());
}

//==============================================================================
TEST_F (EditorTest, SliderMovesWriteTheSettingThenTheRequest)
{
    using namespace ParameterIndex;
    struct Case
    {
        const char* member;
        double newValue;
        // Setting first, request second; the comparison is exact, so an extra, missing or swapped
        // write fails. An empty list means that nothing at all may be written.
        Writes expected;
    };
    // Starting from the defaults: Mic 1 at 4, Mic 2 at 0, distances 0, balance -0.
    const Case cases[] = {
        { "positionSlider1", 3.0, { { mic1_position, 3.0f }, { mic1_load_new_IR, 1.0f } } },
        { "positionSlider1", 2.6, { { mic1_position, 3.0f }, { mic1_load_new_IR, 1.0f } } },
        { "positionSlider2", 4.0, { { mic2_position, 4.0f }, { mic2_load_new_IR, 1.0f } } },
        { "distanceSlider1", 2.0, { { mic1_distance, 2.0f }, { mic1_load_new_IR, 1.0f } } },
        { "distanceSlider2", 1.0, { { mic2_distance, 1.0f }, { mic2_load_new_IR, 1.0f } } },
        { "balanceSlider", 0.5, { { balance, 0.5f }, { create_new_IRsum, 1.0f } } },
        { "balanceSlider", -1.0, { { balance, -1.0f }, { create_new_IRsum, 1.0f } } },
        { "positionSlider1", 4.0, {} },  // the value it already has
        { "positionSlider1", 99.0, {} }, // clamped to the same top stop
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.member) + " to " + std::to_string (c.newValue));
        // Starts from the defaults again, as otherwise the row that sets position 1 to 4 would be
        // a real change after an earlier move to 3.
        SetUp();

        // Synchronous notification runs the editor's callback before setValue returns, so no
        // message loop is needed before the check.
        slider (c.member).setValue (c.newValue, juce::sendNotificationSync);
        EXPECT_EQ (processor->writes, c.expected) << describe (processor->writes);
    }
}

TEST_F (EditorTest, ButtonClicksWriteTheNewStateThenTheRequest)
{
    using namespace ParameterIndex;
    struct Case
    {
        const char* member;
        Writes expected;
    };
    // Starting from the defaults: both Mics on and tilted.
    const Case cases[] = {
        { "mic1Button", { { mic1_is_activated, 0.0f }, { create_new_IRsum, 1.0f } } },
        { "mic2Button", { { mic2_is_activated, 0.0f }, { create_new_IRsum, 1.0f } } },
        { "tiltButton1", { { mic1_centre_45, 0.0f }, { mic1_load_new_IR, 1.0f } } },
        { "tiltButton2", { { mic2_centre_45, 0.0f }, { mic2_load_new_IR, 1.0f } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.member);
        // Gives each button a new processor and editor, so that it starts switched on and the
        // first click turns it off.
        SetUp();
        click (c.member);
        EXPECT_EQ (processor->writes, c.expected) << describe (processor->writes);
        EXPECT_FALSE (button (c.member).getToggleState());

        // A second click turns it back on.
        processor->writes.clear();
        click (c.member);
        // Stops the test before the log is indexed, in case the second click wrote nothing.
        ASSERT_EQ (processor->writes.size(), 2u);
        // The same parameter as the first click wrote, now with 1.
        EXPECT_EQ (processor->writes[0], Write (c.expected[0].first, 1.0f));
        EXPECT_TRUE (button (c.member).getToggleState());
    }
}

TEST_F (EditorTest, TiltButtonWorksAtEveryPosition)
{
    using namespace ParameterIndex;
    for (int position = 0; position <= 4; ++position)
    {
        SCOPED_TRACE (position);
        // Turns the tilt off again each round, as the previous round's click left it on; the click
        // below therefore has 1 to write at all five positions.
        showInEditor ({ { mic2_position, (float) position }, { mic2_centre_45, 0.0f } });
        click ("tiltButton2");
        EXPECT_EQ (processor->writes, (Writes { { mic2_centre_45, 1.0f }, { mic2_load_new_IR, 1.0f } }));
    }
}

TEST_F (EditorTest, EcoModeToggleNeverWrites)
{
    click ("ecoModeToggle");
    EXPECT_TRUE (processor->writes.empty()) << describe (processor->writes);
}

// The listener entry points run the control's own callback once, so a caller that names
// a control gets the writes of a user's change; controls not the editor's are ignored.
TEST_F (EditorTest, ListenerEntryPointsWriteOnceForTheEditorsControlsOnly)
{
    using namespace ParameterIndex;

    // Changes the value without running the callback, so the writes checked below come from the
    // direct call alone.
    slider ("distanceSlider2").setValue (1.0, juce::dontSendNotification);
    editor->sliderValueChanged (&slider ("distanceSlider2"));
    EXPECT_EQ (processor->writes, (Writes { { mic2_distance, 1.0f }, { mic2_load_new_IR, 1.0f } }))
        << describe (processor->writes);

    processor->writes.clear();
    editor->buttonClicked (&button ("mic1Button")); // on by default, and not toggled by this call
    EXPECT_EQ (processor->writes, (Writes { { mic1_is_activated, 1.0f }, { create_new_IRsum, 1.0f } }))
        << describe (processor->writes);

    processor->writes.clear();
    // Set by the strangers' own callbacks, which shows whether the editor ran a callback of a
    // control it does not own.
    bool strangerRan = false;
    juce::Slider strangerSlider;
    juce::TextButton strangerButton;
    strangerSlider.onValueChange = [&strangerRan] { strangerRan = true; };
    strangerButton.onClick = [&strangerRan] { strangerRan = true; };
    editor->sliderValueChanged (&strangerSlider);
    editor->buttonClicked (&strangerButton);
    // Null is accepted and ignored, like a control from elsewhere.
    editor->sliderValueChanged (nullptr);
    editor->buttonClicked (nullptr);
    // This toggle is the editor's own, yet it leaves no parameter write either.
    editor->buttonClicked (&button ("ecoModeToggle"));
    EXPECT_FALSE (strangerRan);
    EXPECT_TRUE (processor->writes.empty()) << describe (processor->writes);
}

// Clicking one solo button clears the other, and the order of the resulting writes is fixed as
// well.
TEST_F (EditorTest, SoloButtonsAreMutuallyExclusive)
{
    using namespace ParameterIndex;
    // The request that follows each solo change; it appears twice in a row of the table where both
    // solo parameters are written.
    const Write raise { create_new_IRsum, 1.0f };

    struct Case
    {
        const char* what;
        float solo1Before, solo2Before;
        const char* clicked;
        Writes expected;
        bool solo1After, solo2After;
    };
    // With 2 on and 1 clicked, the clicked button writes its new state 1, then the other is
    // switched off with 0, and the two requests follow. With both on, the clicked one toggles to 0
    // and the other is cleared too, so neither stays on.
    const Case cases[] = {
        { "both off, click 1", 0, 0, "soloToggle1", { { solo1_is_selected, 1.0f }, raise }, true, false },
        { "both off, click 2", 0, 0, "soloToggle2", { { solo2_is_selected, 1.0f }, raise }, false, true },
        { "1 on, click 1", 1, 0, "soloToggle1", { { solo1_is_selected, 0.0f }, raise }, false, false },
        { "2 on, click 1", 0, 1, "soloToggle1",
          { { solo1_is_selected, 1.0f }, { solo2_is_selected, 0.0f }, raise, raise }, true, false },
        { "1 on, click 2", 1, 0, "soloToggle2",
          { { solo2_is_selected, 1.0f }, { solo1_is_selected, 0.0f }, raise, raise }, false, true },
        { "both on, click 1", 1, 1, "soloToggle1",
          { { solo1_is_selected, 0.0f }, { solo2_is_selected, 0.0f }, raise, raise }, false, false },
        { "both on, click 2", 1, 1, "soloToggle2",
          { { solo2_is_selected, 0.0f }, { solo1_is_selected, 0.0f }, raise, raise }, false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        SetUp();
        // Set through the parameters because clicks do not lead to both being on, while a host or
        // a saved state could.
        showInEditor ({ { solo1_is_selected, c.solo1Before }, { solo2_is_selected, c.solo2Before } });
        // If the tick did not show the starting state, the click would toggle from the wrong side
        // and the rest would mean little, so the test ends here.
        ASSERT_EQ (button ("soloToggle1").getToggleState(), c.solo1Before == 1.0f);
        ASSERT_EQ (button ("soloToggle2").getToggleState(), c.solo2Before == 1.0f);

        click (c.clicked);

        EXPECT_EQ (processor->writes, c.expected) << describe (processor->writes);
        EXPECT_EQ (button ("soloToggle1").getToggleState(), c.solo1After);
        EXPECT_EQ (button ("soloToggle2").getToggleState(), c.solo2After);
        // The stored parameters have to agree with the buttons, or the next tick would undo what
        // the click showed.
        EXPECT_EQ (parameter (solo1_is_selected), c.solo1After ? 1.0f : 0.0f);
        EXPECT_EQ (parameter (solo2_is_selected), c.solo2After ? 1.0f : 0.0f);

        // The next tick agrees with what the click left and writes nothing.
        processor->writes.clear();
        // The click's own writes go through setParameter, so this tick may copy the values back;
        // doing so must neither change a button nor cause a write.
        editor->timerCallback();
        EXPECT_TRUE (processor->writes.empty());
        EXPECT_EQ (button ("soloToggle1").getToggleState(), c.solo1After);
        EXPECT_EQ (button ("soloToggle2").getToggleState(), c.solo2After);
    }
}

// The second click meets the state the first one left, with no fresh start between them, so a solo
// button can be released by clicking it again.
TEST_F (EditorTest, SoloClickedTwiceFromOffLeavesBothOff)
{
    click ("soloToggle1");
    click ("soloToggle1");
    EXPECT_FALSE (button ("soloToggle1").getToggleState());
    EXPECT_FALSE (button ("soloToggle2").getToggleState());
    EXPECT_EQ (parameter (ParameterIndex::solo1_is_selected), 0.0f);
}

//==============================================================================
TEST_F (EditorTest, TickAfterRestoreCopiesEveryValueAndWritesNothing)
{
    // Each value differs from its default or tests a rule: 2.6 lies between two stops, and 0.5 is
    // neither off nor on.
    const char* xml = "<Root><mic1_is_activated>0</mic1_is_activated><solo1_is_selected>1</solo1_is_selected>"
                      "<mic2_is_activated>0.5</mic2_is_activated><solo2_is_selected>0</solo2_is_selected>"
                      "<mic1_position>2.6</mic1_position><mic2_position>1</mic2_position>"
                      "<mic1_distance>2</mic1_distance><mic2_distance>1</mic2_distance>"
                      "<mic1_centre_45>0</mic1_centre_45><mic2_centre_45>1</mic2_centre_45>"
                      "<balance>0.3</balance><eco_mode>1</eco_mode></Root>";
    const auto text = std::string (xml);
    juce::MemoryBlock blob;
    {
        // The inner block destroys the stream before the blob is used, which is when JUCE trims
        // the memory block to the bytes actually written.
        juce::MemoryOutputStream out (blob, false);
        out.writeInt (0x21324356);
        // The length counts the text alone, without the zero byte written after it.
        out.writeInt ((int) text.size());
        out.write (text.data(), text.size());
        out.writeByte (0);
    }
    processor->setStateInformation (blob.getData(), (int) blob.getSize());
    // Drops anything the restore itself may have logged, so that only writes made by the tick
    // would show up below.
    processor->writes.clear();
    // Without the raised flag the tick would copy nothing, and the checks below would fail for a
    // less obvious reason.
    ASSERT_TRUE (processor->gui_needs_update);

    editor->timerCallback();

    EXPECT_TRUE (processor->writes.empty()) << describe (processor->writes);
    EXPECT_FALSE (processor->gui_needs_update);

    // The parameter is a float and the slider a double, so 0.3 need not arrive exactly.
    EXPECT_NEAR (slider ("balanceSlider").getValue(), 0.3, 1e-6);
    EXPECT_EQ (slider ("positionSlider1").getValue(), 3.0); // nearest stop
    EXPECT_EQ (slider ("positionSlider2").getValue(), 1.0);
    EXPECT_EQ (slider ("distanceSlider1").getValue(), 2.0);
    EXPECT_EQ (slider ("distanceSlider2").getValue(), 1.0);
    EXPECT_FALSE (button ("mic1Button").getToggleState());
    EXPECT_FALSE (button ("mic2Button").getToggleState()); // 0.5 is not on
    EXPECT_TRUE (button ("soloToggle1").getToggleState());
    EXPECT_FALSE (button ("soloToggle2").getToggleState());
    EXPECT_FALSE (button ("tiltButton1").getToggleState());
    EXPECT_TRUE (button ("tiltButton2").getToggleState());
    EXPECT_TRUE (button ("ecoModeToggle").getToggleState());

    // The snapped slider position is not written back into the processor->
    EXPECT_FLOAT_EQ (parameter (ParameterIndex::mic1_position), 2.6f);
}

TEST_F (EditorTest, TickWithoutUpdateFlagLeavesControlsAlone)
{
    processor->setParameter (ParameterIndex::mic1_position, 1.0f);
    // setParameter has just raised the flag; lowering it by hand leaves a changed parameter that
    // the tick has not been told about.
    processor->gui_needs_update = false;
    // The parameter behind this slider is still 0, so a tick that copied anyway would move it back
    // from 2 and be noticed.
    slider ("distanceSlider1").setValue (2.0, juce::dontSendNotification);

    editor->timerCallback();

    EXPECT_EQ (slider ("positionSlider1").getValue(), 4.0);
    EXPECT_EQ (slider ("distanceSlider1").getValue(), 2.0);
}

// A write that lands while a tick copies the values (a host's automation on another
// thread) is shown by the next tick, not lost until some later change. The write is made
// from the value-reading path itself, right after the last value was read, so that the
// outcome does not depend on timing.
class WriteDuringCopyProcessor : public Speaker_KorvanesAudioProcessor
{
public:
    // Slips one write into the middle of a tick by using the editor's own reads as the trigger,
    // without a second thread.
    float getParameter (int index) override
    {
        // Read before the write below, so the caller gets the value as it stood at the time of its
        // call.
        const float value = Speaker_KorvanesAudioProcessor::getParameter (index);

        // Depends on the tick reading eco_mode after balance. If the editor's read order changes,
        // the trigger has to move to whichever parameter is read last.
        if (index == ParameterIndex::eco_mode && writeWhenEcoModeIsRead)
        {
            // Cleared before writing, so the write happens once, even if setParameter should read
            // parameters itself.
            writeWhenEcoModeIsRead = false;
            setParameter (ParameterIndex::balance, 0.5f);
        }

        return value;
    }

    bool writeWhenEcoModeIsRead = false;
};

TEST (EditorTick, AWriteWhileTheValuesAreReadIsShownByTheNextTick)
{
    WriteDuringCopyProcessor p;
    Speaker_KorvanesAudioProcessorEditor editor (p);
    editor.stopTimer();
    // The first tick uses up the flag raised at construction; the trigger is still off, so nothing
    // is written during it.
    editor.timerCallback();
    auto& balance = dynamic_cast<juce::Slider&> (*editor.findChildByMemberName ("balanceSlider"));
    auto& position = dynamic_cast<juce::Slider&> (*editor.findChildByMemberName ("positionSlider1"));
    // The default is -0, which compares equal to 0.
    ASSERT_EQ (balance.getValue(), 0.0);

    // Raises the flag, so that the next tick has a reason to copy the values and thereby reach the
    // trigger.
    p.setParameter (ParameterIndex::mic1_position, 3.0f);
    p.writeWhenEcoModeIsRead = true;
    editor.timerCallback();
    ASSERT_FALSE (p.writeWhenEcoModeIsRead) << "eco mode is read by the copy";
    EXPECT_EQ (position.getValue(), 3.0);
    EXPECT_EQ (balance.getValue(), 0.0) << "balance was read before the write";
    // This holds only if the tick lowers the flag before it reads the values. Lowering it
    // afterwards would wipe out the raise made by the write, and balance would stay at 0 on
    // screen.
    EXPECT_TRUE (p.gui_needs_update) << "the write is still to be shown";

    editor.timerCallback();
    EXPECT_NEAR (balance.getValue(), 0.5, 1e-9);
    EXPECT_FALSE (p.gui_needs_update);
}

TEST_F (EditorTest, ClipIndicatorColoursBothMicButtons)
{
    // Looks the colour up anew at each call, so it shows what the latest tick has set.
    const auto onFill = [this] (const char* name) { return textButton (name).findColour (juce::TextButton::buttonOnColourId); };

    // With Mic 2 off and Mic 1 on, the checks show that both buttons are coloured whatever their
    // toggle state.
    showInEditor ({ { ParameterIndex::mic2_is_activated, 0.0f } });
    processor->setParameter (ParameterIndex::has_clipped, 1.0f);
    processor->gui_needs_update = false; // the audio thread's write does not raise it
    // The flag is down, so the tick has to look at has_clipped on its own, apart from the copying
    // of the other values.
    editor->timerCallback();
    EXPECT_EQ (onFill ("mic1Button"), juce::Colour (0xffff0000));
    EXPECT_EQ (onFill ("mic2Button"), juce::Colour (0xffff0000));

    processor->setParameter (ParameterIndex::has_clipped, 0.0f);
    processor->gui_needs_update = false;
    editor->timerCallback();
    // Back to the normal on colour that ButtonSettings expects, so the red does not stick once the
    // parameter is 0 again.
    EXPECT_EQ (onFill ("mic1Button"), juce::Colour (0xffb8aba8));
    EXPECT_EQ (onFill ("mic2Button"), juce::Colour (0xffb8aba8));

    // Any non-zero value counts as clipped.
    processor->setParameter (ParameterIndex::has_clipped, 0.5f);
    editor->timerCallback();
    EXPECT_EQ (onFill ("mic1Button"), juce::Colour (0xffff0000));
}

// Out-of-range values end at the nearest stop, and NaN ends at the bottom one, so no slider is
// left at a position it cannot draw or move from.
TEST_F (EditorTest, NonFiniteAndHugeValuesShowAsFiniteSliderPositions)
{
    using namespace ParameterIndex;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();

    struct Case
    {
        float value;
        double position, distance, balance;
    };
    // For instance 1e30 gives 4, 2 and 1, the three maxima, while NaN and -1e30 give the minima 0,
    // 0 and -1. 3.0e38 is close to the largest float.
    const Case cases[] = {
        { nan, 0.0, 0.0, -1.0 },  { inf, 4.0, 2.0, 1.0 },      { -inf, 0.0, 0.0, -1.0 },
        { 1e30f, 4.0, 2.0, 1.0 }, { -1e30f, 0.0, 0.0, -1.0 },  { 3.0e38f, 4.0, 2.0, 1.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.value);
        for (int index : { mic1_position, mic2_position, mic1_distance, mic2_distance, balance, mic1_is_activated,
                           solo2_is_selected, eco_mode })
            processor->setParameter (index, c.value);
        // The cases share one editor, so this clears the preparing writes; the values set above
        // replace those of the case before.
        processor->writes.clear();

        editor->timerCallback();

        // The limited positions stay in the sliders and are not written back to the processor.
        EXPECT_TRUE (processor->writes.empty());
        EXPECT_EQ (slider ("positionSlider1").getValue(), c.position);
        EXPECT_EQ (slider ("positionSlider2").getValue(), c.position);
        EXPECT_EQ (slider ("distanceSlider1").getValue(), c.distance);
        EXPECT_EQ (slider ("distanceSlider2").getValue(), c.distance);
        EXPECT_EQ (slider ("balanceSlider").getValue(), c.balance);
        // None of the values equals 1, so even infinity and 1e30 leave the buttons off.
        EXPECT_FALSE (button ("mic1Button").getToggleState());
        EXPECT_FALSE (button ("soloToggle2").getToggleState());

        // The controls still work afterwards.
        slider ("positionSlider1").setValue (c.position == 4.0 ? 3.0 : 1.0, juce::sendNotificationSync);
        // The slider was just moved to a stop other than the one it showed, 3 from the top or 1
        // from the bottom, so a setting and a request are due.
        ASSERT_EQ (processor->writes.size(), 2u);
        EXPECT_TRUE (std::isfinite (processor->writes[0].second));
        processor->writes.clear();
    }
}

// Painting is a separate step from the tick, so a NaN balance together with the clip colour is
// taken through a full drawing of the editor here.
TEST_F (EditorTest, EditorCanBeRenderedAfterStrangeValues)
{
    processor->setParameter (ParameterIndex::balance, std::numeric_limits<float>::quiet_NaN());
    processor->setParameter (ParameterIndex::has_clipped, 1.0f);
    editor->timerCallback();
    const auto image = editor->createComponentSnapshot (editor->getLocalBounds());
    EXPECT_EQ (image.getWidth(), 600);
    EXPECT_EQ (image.getHeight(), 375);
    // No child reaches this corner, as the leftmost one starts at x 8, so the pixel is the
    // editor's own background.
    EXPECT_EQ (image.getPixelAt (2, 2), juce::Colour (0xff231b1b));
}
} // namespace

JUCE_END_IGNORE_WARNINGS_GCC_LIKE
