#include "editor/Speaker_KorvanesAudioProcessorEditor.h"

#include <cmath>
#include <type_traits>

#include "processor/Speaker_KorvanesAudioProcessor.h"

namespace
{
// Every child's member name and fixed bounds, in declaration order.
struct ChildPlacement
{
    const char* memberName;
    int x, y, w, h;
};

constexpr ChildPlacement childPlacements[] = {
    { "distanceSlider1", 164, 226, 112, 18 }, { "distanceLabel1", 164, 186, 120, 14 },
    { "balanceSlider", 222, 106, 150, 40 },   { "balanceLabel", 222, 73, 150, 24 },
    { "soloToggle1", 122, 77, 56, 24 },       { "soloToggle2", 422, 77, 56, 24 },
    { "mic1Button", 106, 29, 48, 32 },        { "mic2Button", 438, 29, 48, 32 },
    { "positionLabel1", 8, 150, 80, 14 },     { "distanceLabel2", 311, 186, 120, 14 },
    { "positionLabel2", 512, 150, 80, 14 },   { "ecoModeToggle", 256, 8, 88, 24 },
    { "positionSlider1", 92, 184, 16, 152 },  { "centreLabel1", 28, 184, 64, 24 },
    { "betweenLabel1", 28, 216, 64, 24 },     { "bbaeLabel1", 28, 248, 64, 24 },
    { "edgeLabel1", 28, 280, 64, 24 },        { "fredLabel1", 28, 312, 64, 24 },
    { "fred45Label1", 57, 320, 24, 24 },      { "tiltButton1", 68, 198, 24, 16 },
    { "distanceSlider2", 327, 226, 112, 18 }, { "positionSlider2", 552, 184, 16, 152 },
    { "centreLabel2", 488, 184, 64, 24 },     { "betweenLabel2", 488, 216, 64, 24 },
    { "bbaeLabel2", 488, 248, 64, 24 },       { "edgeLabel2", 488, 280, 64, 24 },
    { "fredLabel2", 488, 312, 64, 24 },       { "fred45Label2", 517, 320, 24, 24 },
    { "tiltButton2", 528, 198, 24, 16 },
};
constexpr int numChildren = (int) (sizeof (childPlacements) / sizeof (childPlacements[0]));

const juce::Colour backgroundColour (0xff231b1b);
const juce::Colour sliderThumbColour (0xffa89b98);
const juce::Colour highlightColour (0x001111ee);
const juce::Colour whiteText (0xffffffff);
const juce::Colour greyText (0xffb0b0b0);
const juce::Colour micButtonOffFill (0x70b8aba8);
const juce::Colour micButtonOnFill (0xffb8aba8);
const juce::Colour clipFill (0xffff0000);

const char* const distanceTooltip = "0: against the Cab Cloth\n0.5: Half an Inch away from the Cab Cloth\n"
                                    "1: 1 Inch away from the Cab Cloth";
const char* const fredTooltip = "Where the Fredman 45 mic would be with another mic aimed Dead centre";

void setUpSlider (juce::Slider& slider, juce::Slider::Listener& listener, double minimum, double maximum,
                  double interval, juce::Slider::SliderStyle style, juce::Slider::TextEntryBoxPosition textBox,
                  int textBoxWidth, int textBoxHeight)
{
    slider.setRange (minimum, maximum, interval);
    slider.setSliderStyle (style);
    slider.setTextBoxStyle (textBox, false, textBoxWidth, textBoxHeight);
    slider.setColour (juce::Slider::thumbColourId, sliderThumbColour);
    slider.setColour (juce::Slider::textBoxHighlightColourId, highlightColour);
    slider.addListener (&listener);
}

void setUpLabel (juce::Label& label, const char* tooltip, float fontHeight, int fontStyle,
                 juce::Justification justification, juce::Colour textColour, bool setsEditingHighlight = true)
{
    if (tooltip != nullptr)
        label.setTooltip (tooltip);
    label.setFont (juce::Font (fontHeight, fontStyle));
    label.setJustificationType (justification);
    label.setEditable (false, false, false);
    label.setColour (juce::Label::textColourId, textColour);
    label.setColour (juce::TextEditor::textColourId, juce::Colour (0xff000000));
    label.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0x00000000));
    if (setsEditingHighlight)
        label.setColour (juce::TextEditor::highlightColourId, highlightColour);
}

void setUpSoloToggle (juce::ToggleButton& toggle, juce::Button::Listener& listener)
{
    toggle.setButtonText ("Solo");
    toggle.addListener (&listener);
    toggle.setColour (juce::ToggleButton::textColourId, greyText);
}

void setUpMicButton (juce::TextButton& button, juce::Button::Listener& listener, const char* text)
{
    button.setButtonText (text);
    button.addListener (&listener);
    button.setColour (juce::TextButton::buttonColourId, micButtonOffFill);
    button.setColour (juce::TextButton::buttonOnColourId, micButtonOnFill);
}

void setUpTiltButton (juce::TextButton& button, juce::Button::Listener& listener)
{
    button.setTooltip (juce::String (juce::CharPointer_UTF8 ("tilt microphone by 45\xc2\xb0")));
    button.setButtonText ("45");
    button.addListener (&listener);
    button.setColour (juce::TextButton::buttonColourId, juce::Colour (0x00bbbbff));
    button.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0x004444ff));
    button.setColour (juce::TextButton::textColourOnId, juce::Colour (0x70b0b0b0));
    button.setColour (juce::TextButton::textColourOffId, greyText);
}

// The slider position for a parameter value: NaN shows as the minimum, anything else is
// clamped to the range, so a restored value never reaches the slider unbounded.
double sliderValueFor (const juce::Slider& slider, float value) noexcept
{
    if (std::isnan (value))
        return slider.getMinimum();
    return juce::jlimit (slider.getMinimum(), slider.getMaximum(), (double) value);
}
} // namespace

Speaker_KorvanesAudioProcessorEditor::Speaker_KorvanesAudioProcessorEditor (Speaker_KorvanesAudioProcessor& p)
    : juce::AudioProcessorEditor (p)
{
    setLookAndFeel (&lookAndFeel);

    // Each control is created, added and shown, then given its settings.
    const auto add = [this] (auto& member, auto&&... constructorArgs) -> auto&
    {
        member = std::make_unique<typename std::remove_reference_t<decltype (member)>::element_type> (constructorArgs...);
        addAndMakeVisible (member.get());
        return *member;
    };

    const auto bold = juce::Font::bold;
    const auto plain = juce::Font::plain;
    const auto centred = juce::Justification::centred;
    const auto left = juce::Justification::centredLeft;
    const auto horizontal = juce::Slider::LinearHorizontal;
    const auto vertical = juce::Slider::LinearVertical;
    const char* const betweenTooltip = "Between the Centre and Edge of the Dustcap";
    const char* const bbaeTooltip = "Between my \"Between\" and \"Edge\" positions";

    setUpSlider (add (distanceSlider1, "distance slider1"), *this, 0, 2, 1, horizontal, juce::Slider::TextBoxLeft, 30, 20);
    setUpLabel (add (distanceLabel1, "distance label 1", "Distance"), distanceTooltip, 15.0f, bold, centred, whiteText,
                false);
    setUpSlider (add (balanceSlider, "balance slider"), *this, -1, 1, 0.1, horizontal, juce::Slider::TextBoxAbove, 35, 20);
    setUpLabel (add (balanceLabel, "balance label", "Balance"), "Balance between both Microphones", 15.0f, plain,
                juce::Justification::centredBottom, greyText);
    setUpSoloToggle (add (soloToggle1, "new toggle button"), *this);
    setUpSoloToggle (add (soloToggle2, "new toggle button"), *this);
    setUpMicButton (add (mic1Button, "new button"), *this, "Mic 1");
    setUpMicButton (add (mic2Button, "new button"), *this, "Mic 2");
    setUpLabel (add (positionLabel1, "position label 1", "Position"), nullptr, 15.0f, bold, centred, whiteText);
    setUpLabel (add (distanceLabel2, "distance label 2", "Distance"), distanceTooltip, 15.0f, bold, centred, whiteText);
    setUpLabel (add (positionLabel2, "position label 2", "Position"), nullptr, 15.0f, bold, centred, whiteText);

    auto& eco = add (ecoModeToggle, "new toggle button");
    eco.setTooltip ("reduces complexity of computations for lower cpu load, but for the cost of sound quality");
    eco.setButtonText ("Eco Mode");
    eco.addListener (this);
    eco.setColour (juce::ToggleButton::textColourId, greyText);

    setUpSlider (add (positionSlider1, "position slider1"), *this, 0, 4, 1, vertical, juce::Slider::NoTextBox, 0, 0);
    setUpLabel (add (centreLabel1, "new label", "Centre"), "Dead Centre", 15.0f, plain, left, greyText);
    setUpLabel (add (betweenLabel1, "new label", "Between"), betweenTooltip, 15.0f, plain, left, greyText);
    setUpLabel (add (bbaeLabel1, "new label", "BBAE"), bbaeTooltip, 15.0f, plain, left, greyText);
    setUpLabel (add (edgeLabel1, "new label", "Edge"), "Edge of Dustcap", 15.0f, plain, left, greyText);
    setUpLabel (add (fredLabel1, "new label", "Fred"), fredTooltip, 15.0f, plain, left, greyText);
    setUpLabel (add (fred45Label1, "new label", "45"), fredTooltip, 10.7f, plain, left, greyText);
    setUpTiltButton (add (tiltButton1, "new button"), *this);
    setUpSlider (add (distanceSlider2, "distance slider2"), *this, 0, 2, 1, horizontal, juce::Slider::TextBoxRight, 30, 20);
    setUpSlider (add (positionSlider2, "new slider"), *this, 0, 4, 1, vertical, juce::Slider::NoTextBox, 0, 0);
    setUpLabel (add (centreLabel2, "new label", "Centre"), "Dead Centre", 15.0f, plain, left, greyText);
    setUpLabel (add (betweenLabel2, "new label", "Between"), betweenTooltip, 15.0f, plain, left, greyText);
    setUpLabel (add (bbaeLabel2, "new label", "BBAE"), bbaeTooltip, 15.0f, plain, left, greyText);
    setUpLabel (add (edgeLabel2, "new label", "Edge"), "Edge of Dustcap", 15.0f, plain, left, greyText);
    setUpLabel (add (fredLabel2, "new label", "Fred"), fredTooltip, 15.0f, plain, left, greyText);
    setUpLabel (add (fred45Label2, "new label", "45"), fredTooltip, 10.7f, plain, left, greyText);
    setUpTiltButton (add (tiltButton2, "new button"), *this);

    // Eco mode is reachable only through the parameter itself.
    ecoModeToggle->setVisible (false);
    ecoModeToggle->setEnabled (false);

    setSize (editorWidth, editorHeight);

    // The first tick shows the processor's current state.
    owner().gui_needs_update.store (true, std::memory_order_release);
    startTimer (timerIntervalMs);

    for (juce::Button* b : { (juce::Button*) mic1Button.get(), (juce::Button*) mic2Button.get(),
                             (juce::Button*) soloToggle1.get(), (juce::Button*) soloToggle2.get(),
                             (juce::Button*) tiltButton1.get(), (juce::Button*) tiltButton2.get() })
        b->setClickingTogglesState (true);
}

Speaker_KorvanesAudioProcessorEditor::~Speaker_KorvanesAudioProcessorEditor()
{
    stopTimer();
    setLookAndFeel (nullptr);

    // Children go in declaration order, the order they were created in.
    distanceSlider1.reset();
    distanceLabel1.reset();
    balanceSlider.reset();
    balanceLabel.reset();
    soloToggle1.reset();
    soloToggle2.reset();
    mic1Button.reset();
    mic2Button.reset();
    positionLabel1.reset();
    distanceLabel2.reset();
    positionLabel2.reset();
    ecoModeToggle.reset();
    positionSlider1.reset();
    centreLabel1.reset();
    betweenLabel1.reset();
    bbaeLabel1.reset();
    edgeLabel1.reset();
    fredLabel1.reset();
    fred45Label1.reset();
    tiltButton1.reset();
    distanceSlider2.reset();
    positionSlider2.reset();
    centreLabel2.reset();
    betweenLabel2.reset();
    bbaeLabel2.reset();
    edgeLabel2.reset();
    fredLabel2.reset();
    fred45Label2.reset();
    tiltButton2.reset();
}

Speaker_KorvanesAudioProcessor& Speaker_KorvanesAudioProcessorEditor::owner() const noexcept
{
    return static_cast<Speaker_KorvanesAudioProcessor&> (processor);
}

juce::Component* Speaker_KorvanesAudioProcessorEditor::findChildByMemberName (const juce::String& memberName) const noexcept
{
    // Children were added in declaration order, so the table index is the child index.
    for (int i = 0; i < numChildren; ++i)
        if (memberName == childPlacements[i].memberName)
            return getChildComponent (i);
    return nullptr;
}

//==============================================================================
void Speaker_KorvanesAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (backgroundColour);
}

void Speaker_KorvanesAudioProcessorEditor::resized()
{
    // Fixed bounds whatever the editor's size.
    for (int i = 0; i < numChildren; ++i)
        if (auto* child = getChildComponent (i))
            child->setBounds (childPlacements[i].x, childPlacements[i].y, childPlacements[i].w, childPlacements[i].h);
}

//==============================================================================
void Speaker_KorvanesAudioProcessorEditor::writeParameter (int index, float value)
{
    owner().setRawParameterNotifyingHost (index, value);
}

void Speaker_KorvanesAudioProcessorEditor::sliderValueChanged (juce::Slider* slider)
{
    using namespace ParameterIndex;

    struct SliderLink
    {
        juce::Slider* slider;
        int parameter;
        int request;
    };

    const SliderLink links[] = {
        { distanceSlider1.get(), mic1_distance, mic1_load_new_IR },
        { positionSlider1.get(), mic1_position, mic1_load_new_IR },
        { distanceSlider2.get(), mic2_distance, mic2_load_new_IR },
        { positionSlider2.get(), mic2_position, mic2_load_new_IR },
        { balanceSlider.get(), balance, create_new_IRsum },
    };

    for (const auto& link : links)
    {
        if (link.slider != slider)
            continue;

        // The setting first, then the request that refers to it.
        writeParameter (link.parameter, (float) slider->getValue());
        writeParameter (link.request, 1.0f);
        return;
    }
}

void Speaker_KorvanesAudioProcessorEditor::switchOffOtherSolo (juce::Button& otherSolo, int otherParameter)
{
    // The same as a click on it, except that it must not touch the solo the user clicked.
    if (! otherSolo.getToggleState())
        return;

    otherSolo.setToggleState (false, juce::dontSendNotification);
    writeParameter (otherParameter, 0.0f);
    writeParameter (ParameterIndex::create_new_IRsum, 1.0f);
}

void Speaker_KorvanesAudioProcessorEditor::buttonClicked (juce::Button* button)
{
    using namespace ParameterIndex;

    if (button == nullptr)
        return;

    const float state = button->getToggleState() ? 1.0f : 0.0f;

    if (button == mic1Button.get())
    {
        writeParameter (mic1_is_activated, state);
        writeParameter (create_new_IRsum, 1.0f);
    }
    else if (button == mic2Button.get())
    {
        writeParameter (mic2_is_activated, state);
        writeParameter (create_new_IRsum, 1.0f);
    }
    else if (button == soloToggle1.get())
    {
        writeParameter (solo1_is_selected, state);
        switchOffOtherSolo (*soloToggle2, solo2_is_selected);
        writeParameter (create_new_IRsum, 1.0f);
    }
    else if (button == soloToggle2.get())
    {
        writeParameter (solo2_is_selected, state);
        switchOffOtherSolo (*soloToggle1, solo1_is_selected);
        writeParameter (create_new_IRsum, 1.0f);
    }
    else if (button == tiltButton1.get())
    {
        writeParameter (mic1_centre_45, state);
        writeParameter (mic1_load_new_IR, 1.0f);
    }
    else if (button == tiltButton2.get())
    {
        writeParameter (mic2_centre_45, state);
        writeParameter (mic2_load_new_IR, 1.0f);
    }
}

//==============================================================================
void Speaker_KorvanesAudioProcessorEditor::timerCallback()
{
    using namespace ParameterIndex;
    auto& p = owner();

    // Cleared before the values are read, not after: a write that lands while they are
    // read sets the flag again, so the next tick shows it instead of it being lost.
    if (p.gui_needs_update.exchange (false, std::memory_order_acq_rel))
    {
        // No notifications: the copy must not write back or raise any request.
        const auto showValue = [&p] (juce::Slider& slider, int index)
        { slider.setValue (sliderValueFor (slider, p.getParameter (index)), juce::dontSendNotification); };

        showValue (*balanceSlider, balance);
        showValue (*positionSlider1, mic1_position);
        showValue (*positionSlider2, mic2_position);
        showValue (*distanceSlider1, mic1_distance);
        showValue (*distanceSlider2, mic2_distance);

        const auto showSwitch = [&p] (juce::Button& button, int index)
        { button.setToggleState (p.getParameter (index) == 1.0f, juce::dontSendNotification); };

        showSwitch (*mic1Button, mic1_is_activated);
        showSwitch (*mic2Button, mic2_is_activated);
        showSwitch (*soloToggle1, solo1_is_selected);
        showSwitch (*soloToggle2, solo2_is_selected);
        showSwitch (*tiltButton1, mic1_centre_45);
        showSwitch (*tiltButton2, mic2_centre_45);
        showSwitch (*ecoModeToggle, eco_mode);
    }

    updateClipIndicator();
}

void Speaker_KorvanesAudioProcessorEditor::updateClipIndicator()
{
    const auto wanted = owner().getParameter (ParameterIndex::has_clipped) != 0.0f ? clipFill : micButtonOnFill;

    // Only on a change, so an unchanged state does not repaint the buttons every tick.
    for (auto* button : { mic1Button.get(), mic2Button.get() })
        if (button->findColour (juce::TextButton::buttonOnColourId) != wanted)
            button->setColour (juce::TextButton::buttonOnColourId, wanted);
}
