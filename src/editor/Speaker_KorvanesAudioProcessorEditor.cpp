#include "editor/Speaker_KorvanesAudioProcessorEditor.h"

#include <cmath>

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

std::unique_ptr<juce::Slider> makeSlider (juce::Slider::Listener& listener, const char* name, double minimum,
                                          double maximum, double interval, juce::Slider::SliderStyle style,
                                          juce::Slider::TextEntryBoxPosition textBox, int textBoxWidth,
                                          int textBoxHeight)
{
    auto slider = std::make_unique<juce::Slider> (name);
    slider->setRange (minimum, maximum, interval);
    slider->setSliderStyle (style);
    slider->setTextBoxStyle (textBox, false, textBoxWidth, textBoxHeight);
    slider->setColour (juce::Slider::thumbColourId, sliderThumbColour);
    slider->setColour (juce::Slider::textBoxHighlightColourId, highlightColour);
    slider->addListener (&listener);
    return slider;
}

std::unique_ptr<juce::Label> makeLabel (const char* name, const char* text, const char* tooltip, float fontHeight,
                                        int fontStyle, juce::Justification justification, juce::Colour textColour,
                                        bool setsEditingHighlight = true)
{
    auto label = std::make_unique<juce::Label> (name, text);
    if (tooltip != nullptr)
        label->setTooltip (tooltip);
    label->setFont (juce::Font (fontHeight, fontStyle));
    label->setJustificationType (justification);
    label->setEditable (false, false, false);
    label->setColour (juce::Label::textColourId, textColour);
    label->setColour (juce::TextEditor::textColourId, juce::Colour (0xff000000));
    label->setColour (juce::TextEditor::backgroundColourId, juce::Colour (0x00000000));
    if (setsEditingHighlight)
        label->setColour (juce::TextEditor::highlightColourId, highlightColour);
    return label;
}

std::unique_ptr<juce::ToggleButton> makeSoloToggle (juce::Button::Listener& listener)
{
    auto toggle = std::make_unique<juce::ToggleButton> ("new toggle button");
    toggle->setButtonText ("Solo");
    toggle->addListener (&listener);
    toggle->setColour (juce::ToggleButton::textColourId, greyText);
    return toggle;
}

std::unique_ptr<juce::TextButton> makeMicButton (juce::Button::Listener& listener, const char* text)
{
    auto button = std::make_unique<juce::TextButton> ("new button");
    button->setButtonText (text);
    button->addListener (&listener);
    button->setColour (juce::TextButton::buttonColourId, micButtonOffFill);
    button->setColour (juce::TextButton::buttonOnColourId, micButtonOnFill);
    return button;
}

std::unique_ptr<juce::TextButton> makeTiltButton (juce::Button::Listener& listener)
{
    auto button = std::make_unique<juce::TextButton> ("new button");
    button->setTooltip (juce::String (juce::CharPointer_UTF8 ("tilt microphone by 45\xc2\xb0")));
    button->setButtonText ("45");
    button->addListener (&listener);
    button->setColour (juce::TextButton::buttonColourId, juce::Colour (0x00bbbbff));
    button->setColour (juce::TextButton::buttonOnColourId, juce::Colour (0x004444ff));
    button->setColour (juce::TextButton::textColourOnId, juce::Colour (0x70b0b0b0));
    button->setColour (juce::TextButton::textColourOffId, greyText);
    return button;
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

    const auto add = [this] (auto& member, auto control) -> auto&
    {
        member = std::move (control);
        addAndMakeVisible (member.get());
        return *member;
    };

    const auto bold = juce::Font::bold;
    const auto plain = juce::Font::plain;
    const auto left = juce::Justification::centredLeft;

    add (distanceSlider1, makeSlider (*this, "distance slider1", 0, 2, 1, juce::Slider::LinearHorizontal,
                                      juce::Slider::TextBoxLeft, 30, 20));
    add (distanceLabel1, makeLabel ("distance label 1", "Distance", distanceTooltip, 15.0f, bold,
                                    juce::Justification::centred, whiteText, false));
    add (balanceSlider, makeSlider (*this, "balance slider", -1, 1, 0.1, juce::Slider::LinearHorizontal,
                                    juce::Slider::TextBoxAbove, 35, 20));
    add (balanceLabel, makeLabel ("balance label", "Balance", "Balance between both Microphones", 15.0f, plain,
                                  juce::Justification::centredBottom, greyText));
    add (soloToggle1, makeSoloToggle (*this));
    add (soloToggle2, makeSoloToggle (*this));
    add (mic1Button, makeMicButton (*this, "Mic 1"));
    add (mic2Button, makeMicButton (*this, "Mic 2"));
    add (positionLabel1, makeLabel ("position label 1", "Position", nullptr, 15.0f, bold,
                                    juce::Justification::centred, whiteText));
    add (distanceLabel2, makeLabel ("distance label 2", "Distance", distanceTooltip, 15.0f, bold,
                                    juce::Justification::centred, whiteText));
    add (positionLabel2, makeLabel ("position label 2", "Position", nullptr, 15.0f, bold,
                                    juce::Justification::centred, whiteText));

    auto& eco = add (ecoModeToggle, std::make_unique<juce::ToggleButton> ("new toggle button"));
    eco.setTooltip ("reduces complexity of computations for lower cpu load, but for the cost of sound quality");
    eco.setButtonText ("Eco Mode");
    eco.addListener (this);
    eco.setColour (juce::ToggleButton::textColourId, greyText);

    add (positionSlider1, makeSlider (*this, "position slider1", 0, 4, 1, juce::Slider::LinearVertical,
                                      juce::Slider::NoTextBox, 0, 0));
    add (centreLabel1, makeLabel ("new label", "Centre", "Dead Centre", 15.0f, plain, left, greyText));
    add (betweenLabel1, makeLabel ("new label", "Between", "Between the Centre and Edge of the Dustcap", 15.0f,
                                   plain, left, greyText));
    add (bbaeLabel1, makeLabel ("new label", "BBAE", "Between my \"Between\" and \"Edge\" positions", 15.0f,
                                plain, left, greyText));
    add (edgeLabel1, makeLabel ("new label", "Edge", "Edge of Dustcap", 15.0f, plain, left, greyText));
    add (fredLabel1, makeLabel ("new label", "Fred", fredTooltip, 15.0f, plain, left, greyText));
    add (fred45Label1, makeLabel ("new label", "45", fredTooltip, 10.7f, plain, left, greyText));
    add (tiltButton1, makeTiltButton (*this));
    add (distanceSlider2, makeSlider (*this, "distance slider2", 0, 2, 1, juce::Slider::LinearHorizontal,
                                      juce::Slider::TextBoxRight, 30, 20));
    add (positionSlider2, makeSlider (*this, "new slider", 0, 4, 1, juce::Slider::LinearVertical,
                                      juce::Slider::NoTextBox, 0, 0));
    add (centreLabel2, makeLabel ("new label", "Centre", "Dead Centre", 15.0f, plain, left, greyText));
    add (betweenLabel2, makeLabel ("new label", "Between", "Between the Centre and Edge of the Dustcap", 15.0f,
                                   plain, left, greyText));
    add (bbaeLabel2, makeLabel ("new label", "BBAE", "Between my \"Between\" and \"Edge\" positions", 15.0f,
                                plain, left, greyText));
    add (edgeLabel2, makeLabel ("new label", "Edge", "Edge of Dustcap", 15.0f, plain, left, greyText));
    add (fredLabel2, makeLabel ("new label", "Fred", fredTooltip, 15.0f, plain, left, greyText));
    add (fred45Label2, makeLabel ("new label", "45", fredTooltip, 10.7f, plain, left, greyText));
    add (tiltButton2, makeTiltButton (*this));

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
    JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")
    owner().setParameterNotifyingHost (index, value);
    JUCE_END_IGNORE_WARNINGS_GCC_LIKE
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

    if (p.gui_needs_update.load (std::memory_order_acquire))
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

        p.gui_needs_update.store (false, std::memory_order_release);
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
