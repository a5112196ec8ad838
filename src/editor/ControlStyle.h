#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// How the editor's controls look: the text colours and the settings that its sliders and
// labels share.
namespace ControlStyle
{
inline const juce::Colour whiteText { 0xffffffff };
inline const juce::Colour greyText { 0xffb0b0b0 };

// Range, style and text box, then the thumb and text box highlight colours.
void setUpSlider (juce::Slider& slider, double minimum, double maximum, double interval,
                  juce::Slider::SliderStyle style, juce::Slider::TextEntryBoxPosition textBox, int textBoxWidth,
                  int textBoxHeight);

// A read-only label: tooltip (none for nullptr), font, justification and colours. The
// editing highlight colour can be left unset, as one label has always had it.
void setUpLabel (juce::Label& label, const char* tooltip, float fontHeight, int fontStyle,
                 juce::Justification justification, juce::Colour textColour, bool setsEditingHighlight = true);
} // namespace ControlStyle
