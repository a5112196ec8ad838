/*
 * Gives one microphone's controls their looks, ranges and callbacks, and later shows parameter
 * values and clipping in them. The editor's constructor calls setUp once for each column, passing
 * the other column so that the two solos can switch each other off. From then on a user's edit
 * goes out through ParameterBinding as a value followed by its request, while show and
 * showClipping bring the processor's state back on the editor's timer. The methods are const
 * because a column holds only references: what changes is the controls, not the column.
 */
#include "editor/MicColumn.h"

#include "editor/ControlStyle.h"
#include "editor/ParameterBinding.h"
#include "processor/Speaker_KorvanesAudioProcessor.h"

using namespace ParameterBinding;
using namespace ParameterIndex;

// The five indices at the end are plain ints in the order of Traits (activated, solo, position,
// distance, tilt), so two swapped ones would still compile and bind a control to the wrong
// parameter.
const MicColumn::Traits MicColumn::first { "Mic 1", juce::Slider::TextBoxLeft, false, mic1_is_activated,
                                           solo1_is_selected, mic1_position, mic1_distance, mic1_centre_45 };
const MicColumn::Traits MicColumn::second { "Mic 2", juce::Slider::TextBoxRight, true, mic2_is_activated,
                                            solo2_is_selected, mic2_position, mic2_distance, mic2_centre_45 };

namespace
{
// Off and on share one colour and differ in alpha: 0x70 is 112 of 255, about 44 per cent, against
// fully opaque.
const juce::Colour micButtonOffFill (0x70b8aba8);
const juce::Colour micButtonOnFill (0xffb8aba8);
const juce::Colour clipFill (0xffff0000);

constexpr const char* fredTooltip = "Where the Fredman 45 mic would be with another mic aimed Dead centre";

struct MarkLook
{
    const char* tooltip;
    float fontHeight;
};

// Matched by index with the column's positionMarks, so the rows must keep the order in which the
// editor lists its labels.
constexpr MarkLook markLooks[MicColumn::numPositionMarks] = {
    { "Dead Centre", 15.0f },
    { "Between the Centre and Edge of the Dustcap", 15.0f },
    { "Between my \"Between\" and \"Edge\" positions", 15.0f },
    { "Edge of Dustcap", 15.0f },
    { fredTooltip, 15.0f },
    { fredTooltip, 10.7f }, // the small "45" beside "Fred"
};
} // namespace

void MicColumn::setUp (Speaker_KorvanesAudioProcessor& processor, const MicColumn& other) const
{
    using ControlStyle::greyText;
    using ControlStyle::whiteText;
    const auto bold = juce::Font::bold;
    const auto centred = juce::Justification::centred;

    // The sliders take the stops hosts see.
    const auto& distance = ParameterTable::rows[(size_t) traits.distance];
    ControlStyle::setUpSlider (distanceSlider, distance.minimum, distance.maximum, distance.step,
                               juce::Slider::LinearHorizontal, traits.distanceTextBox, 30, 20);
    writeOnChange (distanceSlider, processor, traits.distance);

    ControlStyle::setUpLabel (distanceLabel,
                              "0: against the Cab Cloth\n0.5: Half an Inch away from the Cab Cloth\n"
                              "1: 1 Inch away from the Cab Cloth",
                              15.0f, bold, centred, whiteText, traits.distanceLabelHighlight);

    soloToggle.setButtonText ("Solo");
    soloToggle.setColour (juce::ToggleButton::textColourId, greyText);
    // The captures are references to the controls and copies of the indices, never the column
    // itself: the columns are locals of the editor's constructor and are gone by the time of a
    // click.
    soloToggle.onClick = [&processor, &solo = soloToggle, index = traits.soloIsSelected, &otherSolo = other.soloToggle,
                          otherIndex = other.traits.soloIsSelected]
    {
        setFramed (processor, index, valueOf (solo));

        // As a click on the other solo would, except that it leaves this one alone.
        if (otherSolo.getToggleState())
        {
            // With a notification the other solo's own onClick would run, find this one on and
            // switch it off again.
            otherSolo.setToggleState (false, juce::dontSendNotification);
            writeFramed (processor, otherIndex, 0.0f);
        }

        // This solo's request comes last, once both values are in place. Clicking solo 1 while
        // solo 2 is on writes solo 1 = 1, solo 2 = 0, solo 2's request, then solo 1's request.
        processor.setRawParameterNotifyingHost (Speaker_KorvanesAudioProcessor::requestFor (index), 1.0f);
    };

    micButton.setButtonText (traits.micButtonText);
    micButton.setColour (juce::TextButton::buttonColourId, micButtonOffFill);
    micButton.setColour (juce::TextButton::buttonOnColourId, micButtonOnFill);
    writeOnClick (micButton, processor, traits.isActivated);

    ControlStyle::setUpLabel (positionLabel, nullptr, 15.0f, bold, centred, whiteText);

    const auto& position = ParameterTable::rows[(size_t) traits.position];
    ControlStyle::setUpSlider (positionSlider, position.minimum, position.maximum, position.step,
                               juce::Slider::LinearVertical, juce::Slider::NoTextBox, 0, 0);
    writeOnChange (positionSlider, processor, traits.position);

    for (size_t i = 0; i < positionMarks.size(); ++i)
        ControlStyle::setUpLabel (*positionMarks[i], markLooks[i].tooltip, markLooks[i].fontHeight, juce::Font::plain,
                                  juce::Justification::centredLeft, greyText);

    // The two escaped bytes are the degree sign in UTF-8, and CharPointer_UTF8 makes juce::String
    // decode them as one character.
    tiltButton.setTooltip (juce::String (juce::CharPointer_UTF8 ("tilt microphone by 45\xc2\xb0")));
    tiltButton.setButtonText ("45");
    // Both fills have alpha 0, so the state shows in the text: opaque grey when off, the same grey
    // at alpha 0x70 when on.
    tiltButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0x00bbbbff));
    tiltButton.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0x004444ff));
    tiltButton.setColour (juce::TextButton::textColourOnId, juce::Colour (0x70b0b0b0));
    tiltButton.setColour (juce::TextButton::textColourOffId, greyText);
    writeOnClick (tiltButton, processor, traits.centre45);
}

void MicColumn::show (Speaker_KorvanesAudioProcessor& processor) const
{
    // The namespace is spelled out because inside this method a plain show would find the member
    // function and hide the free ones.
    ParameterBinding::show (positionSlider, processor.getParameter (traits.position));
    ParameterBinding::show (distanceSlider, processor.getParameter (traits.distance));
    ParameterBinding::show (micButton, processor.getParameter (traits.isActivated));
    ParameterBinding::show (soloToggle, processor.getParameter (traits.soloIsSelected));
    ParameterBinding::show (tiltButton, processor.getParameter (traits.centre45));
}

void MicColumn::showClipping (bool clipped) const
{
    // Only the "on" fill is changed, so a microphone that is switched off keeps its usual look
    // while the output clips.
    const auto wanted = clipped ? clipFill : micButtonOnFill;

    // Only on a change, so an unchanged state does not repaint the button every tick.
    if (micButton.findColour (juce::TextButton::buttonOnColourId) != wanted)
        micButton.setColour (juce::TextButton::buttonOnColourId, wanted);
}
