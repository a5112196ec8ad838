#pragma once

#include <array>

#include <juce_gui_basics/juce_gui_basics.h>

class Speaker_KorvanesAudioProcessor;

// One microphone's column of controls. The editor owns, creates and adds the controls (in
// its own order, which interleaves the two columns); the column gives them their
// settings, makes them write its microphone's parameters, and shows the processor's
// values in them. A column only refers to the controls, so it is cheap to make on use.
struct MicColumn
{
    // What differs between the two columns apart from the controls themselves.
    struct Traits
    {
        const char* micButtonText;
        juce::Slider::TextEntryBoxPosition distanceTextBox;
        bool distanceLabelHighlight; // the first column's distance label has no editing highlight colour
        // This microphone's parameter indices.
        int isActivated, soloIsSelected, position, distance, centre45;
    };
    static const Traits first, second;

    // The marks beside the position slider, top (Centre) to bottom (Fred and its 45).
    static constexpr int numPositionMarks = 6;

    const Traits& traits;
    juce::Slider& distanceSlider;
    juce::Label& distanceLabel;
    juce::ToggleButton& soloToggle;
    juce::TextButton& micButton;
    juce::Label& positionLabel;
    juce::Slider& positionSlider;
    std::array<juce::Label*, numPositionMarks> positionMarks;
    juce::TextButton& tiltButton;

    // Gives every control its settings and callbacks. The other column's solo is switched
    // off when this one's is clicked.
    void setUp (Speaker_KorvanesAudioProcessor& processor, const MicColumn& other) const;

    // Copies this microphone's values into the controls without notification.
    void show (Speaker_KorvanesAudioProcessor& processor) const;

    // The Mic button's "on" fill turns red while the output clips.
    void showClipping (bool clipped) const;
};
