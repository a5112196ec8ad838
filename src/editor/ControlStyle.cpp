/*
 * Gives JUCE sliders and labels a common look: callers choose range, font and text colour, and the
 * colours fixed here do the rest. Both functions only set properties on a control the caller owns.
 */
#include "editor/ControlStyle.h"

namespace ControlStyle
{
namespace
{
const juce::Colour sliderThumbColour (0xffa89b98);
// The alpha byte is 00, so the highlight is fully transparent.
const juce::Colour highlightColour (0x001111ee);
} // namespace

void setUpSlider (juce::Slider& slider, double minimum, double maximum, double interval,
                  juce::Slider::SliderStyle style, juce::Slider::TextEntryBoxPosition textBox, int textBoxWidth,
                  int textBoxHeight)
{
    slider.setRange (minimum, maximum, interval);
    slider.setSliderStyle (style);
    // The false means not read-only: values can still be typed in.
    slider.setTextBoxStyle (textBox, false, textBoxWidth, textBoxHeight);
    slider.setColour (juce::Slider::thumbColourId, sliderThumbColour);
    slider.setColour (juce::Slider::textBoxHighlightColourId, highlightColour);
}

void setUpLabel (juce::Label& label, const char* tooltip, float fontHeight, int fontStyle,
                 juce::Justification justification, juce::Colour textColour, bool setsEditingHighlight)
{
    // With nullptr the label keeps the tooltip it already had.
    if (tooltip != nullptr)
        label.setTooltip (tooltip);
    label.setFont (juce::Font (fontHeight, fontStyle));
    label.setJustificationType (justification);
    label.setEditable (false, false, false);
    label.setColour (juce::Label::textColourId, textColour);
    label.setColour (juce::TextEditor::textColourId, juce::Colour (0xff000000));
    label.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0x00000000));
    // When skipped, the label's own highlight colour setting stays untouched.
    if (setsEditingHighlight)
        label.setColour (juce::TextEditor::highlightColourId, highlightColour);
}
} // namespace ControlStyle
