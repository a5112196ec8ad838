/*
 * Builds the plug-in's window from a table of child controls, ties them to the processor's
 * parameters and keeps them up to date from a timer. The constructor creates every child first,
 * since the settings, the microphone columns and the layout all need them to exist, and starts the
 * timer after that. User edits leave through the callbacks that ParameterBinding and MicColumn
 * install. Changes in the processor come back through timerCallback, which watches a flag and a
 * counter that all editors on the same processor share.
 */
#include "editor/Speaker_KorvanesAudioProcessorEditor.h"

#include <type_traits>
#include <variant>

#include "editor/ControlStyle.h"
#include "editor/MicColumn.h"
#include "editor/ParameterBinding.h"
#include "processor/Speaker_KorvanesAudioProcessor.h"

// One row for each child control. Creation, layout and destruction all run over these rows, so a
// new control needs both a member in the editor and a row here.
struct Speaker_KorvanesAudioProcessorEditor::Child
{
    // A pointer to a member rather than to an object, so one static table serves every editor
    // instance through this->*member.
    template <typename Control>
    using Member = std::unique_ptr<Control> Speaker_KorvanesAudioProcessorEditor::*;

    // The variant keeps each control's concrete type, which std::visit hands back so that the
    // right constructor can be called.
    std::variant<Member<juce::Slider>, Member<juce::Label>, Member<juce::ToggleButton>, Member<juce::TextButton>> member;
    // This is the key for resized and findChildByMemberName, so it must be unique; the component
    // names are not, as "new label" stands in several rows.
    const char* componentID; // the member's name
    // A button also takes this as its first text, until setButtonText replaces it.
    const char* name;        // the component name given to the constructor
    const char* labelText;   // a label's constructor text, empty for the others
    int x, y, w, h;
};

using Editor = Speaker_KorvanesAudioProcessorEditor;

// Row order is also stacking order, later rows in front. tiltButton1 covers y 198 to 214 and
// centreLabel1 y 184 to 208 within the same columns, so the button has to come after the label to
// be drawn over it and to receive clicks where they overlap. The small "45" labels likewise follow
// the "Fred" labels they overlap.
const Editor::Child Editor::childTable[] = {
    { &Editor::distanceSlider1, "distanceSlider1", "distance slider1", "", 164, 226, 112, 18 },
    { &Editor::distanceLabel1, "distanceLabel1", "distance label 1", "Distance", 164, 186, 120, 14 },
    { &Editor::balanceSlider, "balanceSlider", "balance slider", "", 222, 106, 150, 40 },
    { &Editor::balanceLabel, "balanceLabel", "balance label", "Balance", 222, 73, 150, 24 },
    { &Editor::soloToggle1, "soloToggle1", "new toggle button", "", 122, 77, 56, 24 },
    { &Editor::soloToggle2, "soloToggle2", "new toggle button", "", 422, 77, 56, 24 },
    { &Editor::mic1Button, "mic1Button", "new button", "", 106, 29, 48, 32 },
    { &Editor::mic2Button, "mic2Button", "new button", "", 438, 29, 48, 32 },
    { &Editor::positionLabel1, "positionLabel1", "position label 1", "Position", 8, 150, 80, 14 },
    { &Editor::distanceLabel2, "distanceLabel2", "distance label 2", "Distance", 311, 186, 120, 14 },
    { &Editor::positionLabel2, "positionLabel2", "position label 2", "Position", 512, 150, 80, 14 },
    { &Editor::ecoModeToggle, "ecoModeToggle", "new toggle button", "", 256, 8, 88, 24 },
    { &Editor::positionSlider1, "positionSlider1", "position slider1", "", 92, 184, 16, 152 },
    { &Editor::centreLabel1, "centreLabel1", "new label", "Centre", 28, 184, 64, 24 },
    { &Editor::betweenLabel1, "betweenLabel1", "new label", "Between", 28, 216, 64, 24 },
    { &Editor::bbaeLabel1, "bbaeLabel1", "new label", "BBAE", 28, 248, 64, 24 },
    { &Editor::edgeLabel1, "edgeLabel1", "new label", "Edge", 28, 280, 64, 24 },
    { &Editor::fredLabel1, "fredLabel1", "new label", "Fred", 28, 312, 64, 24 },
    { &Editor::fred45Label1, "fred45Label1", "new label", "45", 57, 320, 24, 24 },
    { &Editor::tiltButton1, "tiltButton1", "new button", "", 68, 198, 24, 16 },
    { &Editor::distanceSlider2, "distanceSlider2", "distance slider2", "", 327, 226, 112, 18 },
    { &Editor::positionSlider2, "positionSlider2", "new slider", "", 552, 184, 16, 152 },
    { &Editor::centreLabel2, "centreLabel2", "new label", "Centre", 488, 184, 64, 24 },
    { &Editor::betweenLabel2, "betweenLabel2", "new label", "Between", 488, 216, 64, 24 },
    { &Editor::bbaeLabel2, "bbaeLabel2", "new label", "BBAE", 488, 248, 64, 24 },
    { &Editor::edgeLabel2, "edgeLabel2", "new label", "Edge", 488, 280, 64, 24 },
    { &Editor::fredLabel2, "fredLabel2", "new label", "Fred", 488, 312, 64, 24 },
    { &Editor::fred45Label2, "fred45Label2", "new label", "45", 517, 320, 24, 24 },
    { &Editor::tiltButton2, "tiltButton2", "new button", "", 528, 198, 24, 16 },
};

namespace
{
const juce::Colour backgroundColour (0xff231b1b);
} // namespace

Speaker_KorvanesAudioProcessorEditor::Speaker_KorvanesAudioProcessorEditor (Speaker_KorvanesAudioProcessor& p)
    : juce::AudioProcessorEditor (p)
{
    setLookAndFeel (&lookAndFeel);

    // Created and added in member order, each before it is given its settings.
    for (const auto& child : childTable)
    {
        std::visit (
            [this, &child] (auto member)
            {
                // A reference to this editor's own unique_ptr, so the assignments below fill the
                // member itself.
                auto& control = this->*member;
                using Control = typename std::remove_reference_t<decltype (control)>::element_type;
                // Only a label takes its text as a second argument. The test is made at compile
                // time because that call would not compile for a slider.
                if constexpr (std::is_same_v<Control, juce::Label>)
                    control = std::make_unique<Control> (child.name, child.labelText);
                else
                    control = std::make_unique<Control> (child.name);
                control->setComponentID (child.componentID);
                // Adding a child passes no ownership to the component; the unique_ptr member keeps
                // it.
                addAndMakeVisible (control.get());
            },
            child.member);
    }

    // The host's range, moved in tenths.
    const auto& balance = ParameterTable::rows[(size_t) ParameterIndex::balance];
    ControlStyle::setUpSlider (*balanceSlider, balance.minimum, balance.maximum, 0.1, juce::Slider::LinearHorizontal,
                               juce::Slider::TextBoxAbove, 35, 20);
    ParameterBinding::writeOnChange (*balanceSlider, owner(), ParameterIndex::balance);
    ControlStyle::setUpLabel (*balanceLabel, "Balance between both Microphones", 15.0f, juce::Font::plain,
                              juce::Justification::centredBottom, ControlStyle::greyText);

    // Eco mode is reachable only through the parameter itself: the toggle is hidden and
    // a click on it writes nothing.
    ecoModeToggle->setTooltip ("reduces complexity of computations for lower cpu load, but for the cost of sound quality");
    ecoModeToggle->setButtonText ("Eco Mode");
    ecoModeToggle->setColour (juce::ToggleButton::textColourId, ControlStyle::greyText);
    // This must follow the loop above, which made every child visible. The toggle still exists
    // because timerCallback keeps its state in step with the parameter.
    ecoModeToggle->setVisible (false);
    ecoModeToggle->setEnabled (false);

    // Building a column dereferences the control pointers, so it can be done only after the
    // children are created.
    const auto mic1 = micColumn1();
    const auto mic2 = micColumn2();
    mic1.setUp (owner(), mic2);
    mic2.setUp (owner(), mic1);

    // Setting the size calls resized, which finds the children by their IDs and places them, so
    // they must already be added.
    setSize (editorWidth, editorHeight);

    // The first tick shows the processor's current state.
    copiesSeen = owner().guiCopiesMade.load (std::memory_order_relaxed);
    // If another editor's tick takes this flag first, it moves the counter past copiesSeen, and
    // this editor still refreshes.
    owner().gui_needs_update.store (true, std::memory_order_release);
    startTimer (timerIntervalMs);

    // The button then flips its state before onClick runs, so valueOf reads the new state. Without
    // this a click on a text button would write the unchanged value again. The casts give the list
    // a single element type.
    for (juce::Button* b : { (juce::Button*) mic1Button.get(), (juce::Button*) mic2Button.get(),
                             (juce::Button*) soloToggle1.get(), (juce::Button*) soloToggle2.get(),
                             (juce::Button*) tiltButton1.get(), (juce::Button*) tiltButton2.get() })
        b->setClickingTogglesState (true);
}

// Destroying a slider also destroys its callbacks and the Gesture they share, which ends a gesture
// still open from an unfinished drag. The processor must therefore still be alive here.
Speaker_KorvanesAudioProcessorEditor::~Speaker_KorvanesAudioProcessorEditor()
{
    // Comes first, so that no tick can dereference a control that has already been reset.
    stopTimer();
    // The component holds only a pointer to the lookAndFeel member, which is destroyed before the
    // base class is, so the pointer is dropped here.
    setLookAndFeel (nullptr);

    // Children go in member order, the order they were created in.
    for (const auto& child : childTable)
        std::visit ([this] (auto member) { (this->*member).reset(); }, child.member);
}

Speaker_KorvanesAudioProcessor& Speaker_KorvanesAudioProcessorEditor::owner() const noexcept
{
    // The cast holds because the constructor accepts no other processor type.
    return static_cast<Speaker_KorvanesAudioProcessor&> (processor);
}

MicColumn Speaker_KorvanesAudioProcessorEditor::micColumn1() const
{
    // The marks must be listed in the order of markLooks in MicColumn.cpp; they are all label
    // pointers, so a swap would compile and give a mark the wrong tooltip or font size.
    return { MicColumn::first, *distanceSlider1, *distanceLabel1, *soloToggle1, *mic1Button, *positionLabel1,
             *positionSlider1,
             { centreLabel1.get(), betweenLabel1.get(), bbaeLabel1.get(), edgeLabel1.get(), fredLabel1.get(),
               fred45Label1.get() },
             *tiltButton1 };
}

MicColumn Speaker_KorvanesAudioProcessorEditor::micColumn2() const
{
    return { MicColumn::second, *distanceSlider2, *distanceLabel2, *soloToggle2, *mic2Button, *positionLabel2,
             *positionSlider2,
             { centreLabel2.get(), betweenLabel2.get(), bbaeLabel2.get(), edgeLabel2.get(), fredLabel2.get(),
               fred45Label2.get() },
             *tiltButton2 };
}

juce::Component* Speaker_KorvanesAudioProcessorEditor::findChildByMemberName (const juce::String& memberName) const noexcept
{
    // Works because the constructor sets each ID to the member's name; an unknown name gives
    // nullptr.
    return findChildWithID (memberName);
}

//==============================================================================
void Speaker_KorvanesAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (backgroundColour);
}

void Speaker_KorvanesAudioProcessorEditor::resized()
{
    // Fixed bounds whatever the editor's size.
    for (const auto& child : childTable)
        if (auto* component = findChildWithID (child.componentID))
            component->setBounds (child.x, child.y, child.w, child.h);
}

//==============================================================================
void Speaker_KorvanesAudioProcessorEditor::sliderValueChanged (juce::Slider* slider)
{
    // Passes the call on to the slider's own callback, so it writes the parameter as a user's
    // change would. A null slider, one with another parent or one without a callback is ignored.
    if (slider != nullptr && slider->getParentComponent() == this && slider->onValueChange != nullptr)
        slider->onValueChange();
}

void Speaker_KorvanesAudioProcessorEditor::buttonClicked (juce::Button* button)
{
    // This does not flip the toggle state as a real click does: the callback writes whatever state
    // the button has now. The eco toggle has no onClick, so nothing happens for it.
    if (button != nullptr && button->getParentComponent() == this && button->onClick != nullptr)
        button->onClick();
}

//==============================================================================
void Speaker_KorvanesAudioProcessorEditor::timerCallback()
{
    auto& p = owner();

    // Cleared before the values are read, not after: a write that lands while they are
    // read sets the flag again, so the next tick shows it instead of it being lost.
    // Another editor on the processor may have taken the flag: its copy is made here too.
    const bool flagged = p.gui_needs_update.exchange (false, std::memory_order_acq_rel);
    if (flagged || p.guiCopiesMade.load (std::memory_order_relaxed) != copiesSeen)
    {
        // fetch_add returns the old count, so the added 1 makes copiesSeen match this editor's own
        // copy. With the count at 5 and two editors that have both seen 5, the one that takes the
        // flag raises it to 6 and stores 6; the other finds no flag but 6 against its 5, refreshes
        // too and stores 6.
        copiesSeen = flagged ? p.guiCopiesMade.fetch_add (1, std::memory_order_relaxed) + 1
                             : p.guiCopiesMade.load (std::memory_order_relaxed);
        ParameterBinding::show (*balanceSlider, p.getParameter (ParameterIndex::balance));
        micColumn1().show (p);
        micColumn2().show (p);
        ParameterBinding::show (*ecoModeToggle, p.getParameter (ParameterIndex::eco_mode));
    }

    // Outside the condition, so clipping is checked on every tick whether or not a refresh was
    // flagged.
    updateClipIndicator();
}

void Speaker_KorvanesAudioProcessorEditor::updateClipIndicator()
{
    // Any value other than 0 counts as clipped, and both columns show the same state.
    const bool clipped = owner().getParameter (ParameterIndex::has_clipped) != 0.0f;
    micColumn1().showClipping (clipped);
    micColumn2().showClipping (clipped);
}
