#pragma once

#include <array>
#include <atomic>
#include <memory>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "engine/IREngine.h"
#include "processor/ParameterTable.h"

// The plug-in's audio processor. It presents 17 raw float parameters through the
// index-based parameter interface; the editor and the host raise request flags that the
// next processBlock carries out on the audio thread.
class Speaker_KorvanesAudioProcessor : public juce::AudioProcessor
{
public:
    static constexpr int numParameters = ParameterIndex::count;

    Speaker_KorvanesAudioProcessor();
    ~Speaker_KorvanesAudioProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    // Both clear the clip indicator: no block plays until processing resumes, so the Mic
    // buttons must not stay red for a block that clipped before the host stopped.
    void releaseResources() override;
    void reset() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    using juce::AudioProcessor::processBlock;
    // The framework's bypass (the input passes); what the blocks before started does not
    // sound again when processing resumes.
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    using juce::AudioProcessor::processBlockBypassed;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")
    int getNumParameters() override;
    const juce::String getParameterName (int index) override;
    float getParameter (int index) override;
    const juce::String getParameterText (int index) override;
    void setParameter (int index, float newValue) override;
    const juce::String getInputChannelName (int channelIndex) const override;
    const juce::String getOutputChannelName (int channelIndex) const override;
    bool isInputChannelStereoPair (int index) const override;
    bool isOutputChannelStereoPair (int index) const override;
    JUCE_END_IGNORE_WARNINGS_GCC_LIKE

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool silenceInProducesSilenceOut() const override;

    // Writes a raw value as setParameter does, then tells the host, which sees the value
    // mapped onto 0 to 1 (the editor's way of writing a setting).
    void setRawParameterNotifyingHost (int index, float newValue);

    // A host's change of a parameter (automation, its generic controls, a preset or undo
    // recall), already mapped back to the raw value: writes it as setParameter does and,
    // when it differs from the value held, raises the request that makes the next block
    // hear it, as the editor would. A re-sent, unchanged value raises nothing.
    void setParameterFromHost (int index, float newValue);

    // The request that a change of the parameter calls for (its row of ParameterTable): a
    // microphone's load request or the rebuild request; -1 for the requests and
    // indicators themselves and outside 0 to 16.
    static int requestFor (int index) noexcept;

    // Raises both microphones' load requests, as setParameter would: the next block loads
    // the responses of the settings held then.
    void requestBothResponses();
    // Whether a new value is a change the listener can hear: values that compare equal
    // (0 and -0 included) or are both NaN are the same setting.
    static bool isSameSetting (float a, float b) noexcept;

    // The parameter's name, or an empty string outside 0 to 16.
    static juce::String parameterName (int index);
    // The parameter a state restore sets from an element of this name, matched whatever
    // its case; -1 when a restore takes no parameter from it.
    static int restorableIndexOf (const juce::String& elementName);
    // Text of a parameter value: general notation, at most six significant digits, no
    // trailing zeros, a minus sign for negative values including negative zero.
    static juce::String formatParameterValue (float value);

    // The engine, for tools and tests that point it at another library or inspect it.
    IREngine& getEngine() noexcept { return irEngine; }

    // The tooltip window of the editors, or nullptr while no editor has been created.
    const juce::TooltipWindow* getTooltipWindow() const noexcept { return tooltipWindow.get(); }

private:
    float readParameter (int index, std::memory_order order = std::memory_order_acquire) const noexcept;
    void writeParameter (int index, float value, std::memory_order order = std::memory_order_release) noexcept;
    bool consumeLoadRequest (int index) noexcept;
    // A restored value: a setting as it stands, a request only where it raises one.
    void restoreValue (int index, float value) noexcept;
    static bool isPending (int request, float value) noexcept;
    // Raises (release order) every request that the change of the settings from before
    // to the values held now calls for.
    void raiseRequestsForChanges (const std::array<float, ParameterIndex::count>& before) noexcept;

    std::array<std::atomic<float>, numParameters> parameters;
    IREngine irEngine;
    // Made with the first editor: a tooltip window needs JUCE's desktop, which connects
    // to the display, and a processor that never shows an editor (an offline render, a
    // headless host) must not touch one. Kept from then on, so that a later editor shows
    // its tooltips as the first did.
    std::unique_ptr<juce::TooltipWindow> tooltipWindow;

public:
    // Set by every valid parameter write and state restore; cleared by the editor once
    // it has copied every value into its controls. Shared with the audio thread's
    // callers, so it is atomic.
    std::atomic<bool> gui_needs_update { true };
    // Counts the copies editors made after taking gui_needs_update, so that a second
    // editor on this processor copies what the first took the flag for. Message thread.
    std::atomic<juce::uint32> guiCopiesMade { 0 };

private:

    // The block length the host announced at prepareToPlay (0 before): the length
    // responses are shaped for, whatever the length of the block that rebuilds them.
    int announcedBlockLength = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Speaker_KorvanesAudioProcessor)
};
