#pragma once

#include <memory>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

class Speaker_KorvanesAudioProcessor;
struct MicColumn;

// The plug-in's window content: two microphone columns and the balance slider between
// them. The controls write the user's choices into the processor's parameters and raise
// its request flags; a 200 ms timer copies the processor back into the controls whenever
// it reports a change, and colours the Mic buttons red while the output clips.
class Speaker_KorvanesAudioProcessorEditor : public juce::AudioProcessorEditor,
                                             public juce::Timer,
                                             public juce::Slider::Listener,
                                             public juce::Button::Listener
{
public:
    static constexpr int editorWidth = 600;
    static constexpr int editorHeight = 375;
    static constexpr int timerIntervalMs = 200;

    explicit Speaker_KorvanesAudioProcessorEditor (Speaker_KorvanesAudioProcessor& owner);
    ~Speaker_KorvanesAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    void timerCallback() override;

    // Each control does its work in its own onValueChange or onClick. The editor is not
    // registered as their listener: JUCE calls the listeners and then the callback, so the
    // work would be done twice. These run the callback for a caller that names one of the
    // editor's controls, and ignore any other.
    void sliderValueChanged (juce::Slider* slider) override;
    void buttonClicked (juce::Button* button) override;

    // The child held by the member of that name (e.g. "positionSlider1"), or nullptr: every
    // child has its member's name as its component ID. Tests and tools use it to drive and
    // read the controls.
    juce::Component* findChildByMemberName (const juce::String& memberName) const noexcept;

private:
    // One row a child, in member order: which member holds it, its component ID, what its
    // constructor is given and its fixed bounds.
    struct Child;
    static const Child childTable[];

    Speaker_KorvanesAudioProcessor& owner() const noexcept;
    MicColumn micColumn1() const;
    MicColumn micColumn2() const;
    void updateClipIndicator();

    // The controls are drawn the same way on every JUCE version. Declared before the
    // children, so it outlives them.
    juce::LookAndFeel_V3 lookAndFeel;

    // The processor's guiCopiesMade when this editor last copied its values.
    juce::uint32 copiesSeen = 0;

    std::unique_ptr<juce::Slider> distanceSlider1;
    std::unique_ptr<juce::Label> distanceLabel1;
    std::unique_ptr<juce::Slider> balanceSlider;
    std::unique_ptr<juce::Label> balanceLabel;
    std::unique_ptr<juce::ToggleButton> soloToggle1;
    std::unique_ptr<juce::ToggleButton> soloToggle2;
    std::unique_ptr<juce::TextButton> mic1Button;
    std::unique_ptr<juce::TextButton> mic2Button;
    std::unique_ptr<juce::Label> positionLabel1;
    std::unique_ptr<juce::Label> distanceLabel2;
    std::unique_ptr<juce::Label> positionLabel2;
    std::unique_ptr<juce::ToggleButton> ecoModeToggle;
    std::unique_ptr<juce::Slider> positionSlider1;
    std::unique_ptr<juce::Label> centreLabel1;
    std::unique_ptr<juce::Label> betweenLabel1;
    std::unique_ptr<juce::Label> bbaeLabel1;
    std::unique_ptr<juce::Label> edgeLabel1;
    std::unique_ptr<juce::Label> fredLabel1;
    std::unique_ptr<juce::Label> fred45Label1;
    std::unique_ptr<juce::TextButton> tiltButton1;
    std::unique_ptr<juce::Slider> distanceSlider2;
    std::unique_ptr<juce::Slider> positionSlider2;
    std::unique_ptr<juce::Label> centreLabel2;
    std::unique_ptr<juce::Label> betweenLabel2;
    std::unique_ptr<juce::Label> bbaeLabel2;
    std::unique_ptr<juce::Label> edgeLabel2;
    std::unique_ptr<juce::Label> fredLabel2;
    std::unique_ptr<juce::Label> fred45Label2;
    std::unique_ptr<juce::TextButton> tiltButton2;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Speaker_KorvanesAudioProcessorEditor)
};
