#include "editor/ParameterBinding.h"

#include <cmath>
#include <memory>

#include "processor/Speaker_KorvanesAudioProcessor.h"

namespace ParameterBinding
{
namespace
{
// A host records touch automation, stops playing a parameter's automation back and
// merges undo steps only between a gesture's begin and end, so every user edit of a
// setting is framed by one. A gesture still open when it goes is ended, so none is left
// begun (an editor closed mid-drag: JUCE's slider sends no drag end then).
class Gesture
{
public:
    Gesture (Speaker_KorvanesAudioProcessor& p, int i) : processor (p), index (i) {}
    ~Gesture() { end(); }

    bool isOpen() const noexcept { return open; }

    void begin()
    {
        if (auto* parameter = processor.getParameters()[index]; parameter != nullptr && ! open)
        {
            open = true;
            parameter->beginChangeGesture();
        }
    }

    void end()
    {
        if (auto* parameter = processor.getParameters()[index]; parameter != nullptr && open)
        {
            open = false;
            parameter->endChangeGesture();
        }
    }

private:
    Speaker_KorvanesAudioProcessor& processor;
    const int index;
    bool open = false;
};
} // namespace

void setFramed (Speaker_KorvanesAudioProcessor& processor, int index, float value)
{
    Gesture gesture (processor, index);
    gesture.begin();
    processor.setRawParameterNotifyingHost (index, value);
}

void writeFramed (Speaker_KorvanesAudioProcessor& processor, int index, float value)
{
    setFramed (processor, index, value);
    processor.setRawParameterNotifyingHost (Speaker_KorvanesAudioProcessor::requestFor (index), 1.0f);
}

void writeSetting (Speaker_KorvanesAudioProcessor& processor, int index, float value)
{
    // Value first: whoever acts on the request then finds the new value already stored.
    processor.setRawParameterNotifyingHost (index, value);
    processor.setRawParameterNotifyingHost (Speaker_KorvanesAudioProcessor::requestFor (index), 1.0f);
}

float valueOf (const juce::Button& button) noexcept
{
    return button.getToggleState() ? 1.0f : 0.0f;
}

void writeOnChange (juce::Slider& slider, Speaker_KorvanesAudioProcessor& processor, int index)
{
    auto gesture = std::make_shared<Gesture> (processor, index);
    slider.onDragStart = [gesture] { gesture->begin(); };
    slider.onDragEnd = [gesture] { gesture->end(); };
    slider.onValueChange = [&slider, &processor, index, gesture]
    {
        // A change outside a drag (a step that sends no drag notification) is its own gesture.
        if (gesture->isOpen())
            writeSetting (processor, index, (float) slider.getValue());
        else
            writeFramed (processor, index, (float) slider.getValue());
    };
}

void writeOnClick (juce::Button& button, Speaker_KorvanesAudioProcessor& processor, int index)
{
    button.onClick = [&button, &processor, index] { writeFramed (processor, index, valueOf (button)); };
}

void show (juce::Slider& slider, float value)
{
    // A restored value must never reach the slider unbounded.
    const double position = std::isnan (value) ? slider.getMinimum()
                                               : juce::jlimit (slider.getMinimum(), slider.getMaximum(), (double) value);
    slider.setValue (position, juce::dontSendNotification);
}

void show (juce::Button& button, float value)
{
    // An exact comparison: 0.99 or a NaN shows as off.
    button.setToggleState (value == 1.0f, juce::dontSendNotification);
}
} // namespace ParameterBinding
