#include "processor/Speaker_KorvanesAudioProcessor.h"

#include <cmath>
#include <iostream>

#include "processor/ClipGuard.h"
#include "processor/HostParameter.h"

using ParameterTable::isValidIndex;

// One stereo input and one stereo output bus, both active from the start, as hosts and
// the standalone shell expect (JUCE 7's default constructor leaves them inactive).
Speaker_KorvanesAudioProcessor::Speaker_KorvanesAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
    for (int i = 0; i < numParameters; ++i)
        parameters[(size_t) i].store (ParameterTable::rows[(size_t) i].defaultValue, std::memory_order_relaxed);

    gui_needs_update.store (true, std::memory_order_release);

    for (int i = 0; i < numParameters; ++i)
        addParameter (new HostParameter (*this, i));
}

Speaker_KorvanesAudioProcessor::~Speaker_KorvanesAudioProcessor() = default;

float Speaker_KorvanesAudioProcessor::readParameter (int index, std::memory_order order) const noexcept
{
    return isValidIndex (index) ? parameters[(size_t) index].load (order) : 0.0f;
}

bool Speaker_KorvanesAudioProcessor::consumeLoadRequest (int index) noexcept
{
    // Only exactly 1.0 is a load request; any other value stays as it is.
    float expected = 1.0f;
    return isValidIndex (index)
           && parameters[(size_t) index].compare_exchange_strong (expected, 0.0f, std::memory_order_acq_rel,
                                                                  std::memory_order_acquire);
}

void Speaker_KorvanesAudioProcessor::writeParameter (int index, float value, std::memory_order order) noexcept
{
    if (isValidIndex (index))
        parameters[(size_t) index].store (value, order);
}

juce::String Speaker_KorvanesAudioProcessor::parameterName (int index)
{
    const auto* row = ParameterTable::find (index);
    return row != nullptr ? juce::String (row->name) : juce::String();
}

//==============================================================================
const juce::String Speaker_KorvanesAudioProcessor::getName() const
{
    return KORVANES_PRODUCT_NAME;
}

bool Speaker_KorvanesAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    // One main input and one main output, each mono or stereo: the convolver routes each
    // input channel to its own output and never sees more than two.
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();
    const auto monoOrStereo = [] (const juce::AudioChannelSet& set)
    { return set == juce::AudioChannelSet::mono() || set == juce::AudioChannelSet::stereo(); };
    return monoOrStereo (in) && monoOrStereo (out) && in.size() <= out.size();
}

void Speaker_KorvanesAudioProcessor::releaseResources() {}

double Speaker_KorvanesAudioProcessor::getTailLengthSeconds() const { return 0.0; }
bool Speaker_KorvanesAudioProcessor::acceptsMidi() const { return false; }
bool Speaker_KorvanesAudioProcessor::producesMidi() const { return false; }
bool Speaker_KorvanesAudioProcessor::silenceInProducesSilenceOut() const { return false; }

// createEditor lives with the editor (src/editor/CreateEditor.cpp), so that the processor's
// own code never depends on the editor.

bool Speaker_KorvanesAudioProcessor::hasEditor() const { return true; }

//==============================================================================
int Speaker_KorvanesAudioProcessor::getNumParameters() { return numParameters; }

const juce::String Speaker_KorvanesAudioProcessor::getParameterName (int index) { return parameterName (index); }

float Speaker_KorvanesAudioProcessor::getParameter (int index) { return readParameter (index); }

const juce::String Speaker_KorvanesAudioProcessor::getParameterText (int index)
{
    return isValidIndex (index) ? formatParameterValue (readParameter (index)) : juce::String();
}

void Speaker_KorvanesAudioProcessor::setParameter (int index, float newValue)
{
    if (! isValidIndex (index))
        return;

    // Release order: a request flag written after a setting must not be seen before it.
    writeParameter (index, newValue, std::memory_order_release);
    gui_needs_update.store (true, std::memory_order_release);
}

void Speaker_KorvanesAudioProcessor::setRawParameterNotifyingHost (int index, float newValue)
{
    if (! isValidIndex (index))
        return;

    setParameter (index, newValue);

    if (auto* parameter = dynamic_cast<HostParameter*> (getParameters()[index]))
        parameter->sendValueChangedMessageToListeners (parameter->toNormalised (newValue));
}

int Speaker_KorvanesAudioProcessor::requestFor (int index) noexcept
{
    const auto* row = ParameterTable::find (index);
    return row != nullptr ? row->request : -1;
}

void Speaker_KorvanesAudioProcessor::requestBothResponses()
{
    setParameter (ParameterIndex::mic1_load_new_IR, 1.0f);
    setParameter (ParameterIndex::mic2_load_new_IR, 1.0f);
}

bool Speaker_KorvanesAudioProcessor::isSameSetting (float a, float b) noexcept
{
    return a == b || (std::isnan (a) && std::isnan (b));
}

void Speaker_KorvanesAudioProcessor::setParameterFromHost (int index, float newValue)
{
    if (! isValidIndex (index))
        return;

    const bool changed = ! isSameSetting (readParameter (index), newValue);

    // Write, then raise (both release): the block that sees the request sees the value.
    setParameter (index, newValue);

    if (const int request = requestFor (index); changed && request >= 0)
        writeParameter (request, 1.0f, std::memory_order_release);
}

void Speaker_KorvanesAudioProcessor::raiseRequestsForChanges (const std::array<float, ParameterIndex::count>& before) noexcept
{
    bool raise[numParameters] = {};

    for (int index = 0; index < numParameters; ++index)
        if (const int request = requestFor (index);
            request >= 0 && ! isSameSetting (before[(size_t) index], readParameter (index)))
            raise[request] = true;

    for (int request = 0; request < numParameters; ++request)
        if (raise[request])
            writeParameter (request, 1.0f, std::memory_order_release);
}

const juce::String Speaker_KorvanesAudioProcessor::getInputChannelName (int channelIndex) const
{
    return juce::String (channelIndex + 1);
}

const juce::String Speaker_KorvanesAudioProcessor::getOutputChannelName (int channelIndex) const
{
    return juce::String (channelIndex + 1);
}

bool Speaker_KorvanesAudioProcessor::isInputChannelStereoPair (int) const { return true; }
bool Speaker_KorvanesAudioProcessor::isOutputChannelStereoPair (int) const { return true; }

//==============================================================================
int Speaker_KorvanesAudioProcessor::getNumPrograms() { return 0; }
int Speaker_KorvanesAudioProcessor::getCurrentProgram() { return 0; }
void Speaker_KorvanesAudioProcessor::setCurrentProgram (int) {}
const juce::String Speaker_KorvanesAudioProcessor::getProgramName (int) { return {}; }
void Speaker_KorvanesAudioProcessor::changeProgramName (int, const juce::String&) {}

//==============================================================================
void Speaker_KorvanesAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    irEngine.updateIRLocation (sampleRate);
    // Memory for responses of up to half a second, so that changing a microphone while
    // playing does not allocate on the audio thread.
    irEngine.reserveConvolution (maximumExpectedSamplesPerBlock,
                                 juce::jlimit (0, IREngine::maxIRFileSamples, (int) (std::isfinite (sampleRate) ? sampleRate * 0.5 : 0.0)));

    writeParameter (ParameterIndex::mic1_load_new_IR, 1.0f);
    writeParameter (ParameterIndex::mic2_load_new_IR, 1.0f);

    std::cout << "\n..............................\n\n" << std::endl;
    std::cout << "\nSample Rate:\t" << "\t" << getSampleRate() << std::endl;
    std::cout << "\nsamplesPerBlock:\t" << getBlockSize() << std::endl;
    std::cout << "\ngetNumInputChannels():\t" << "\t" << getTotalNumInputChannels() << std::endl;
    std::cout << "getMainBusNumInputChannels():\t" << getMainBusNumInputChannels() << std::endl;
    std::cout << "getNumOutputChannels():\t" << "\t" << getTotalNumOutputChannels() << std::endl;
    std::cout << "getMainBusNumOutputChannels():\t" << getMainBusNumOutputChannels() << std::endl;
    std::cout << "\n.....prepareToPlay() done.....\n\n" << std::endl;
}

void Speaker_KorvanesAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    using namespace ParameterIndex;

    const int blockLength = buffer.getNumSamples();

    // Each request is consumed (acquire) before the settings it refers to are read, so a
    // request raised again while this block loads or rebuilds is kept for the next block.
    if (consumeLoadRequest (mic1_load_new_IR))
    {
        irEngine.loadMicIR (1, readParameter (mic1_position), readParameter (mic1_distance),
                            readParameter (mic1_centre_45));
        writeParameter (create_new_IRsum, 1.0f);
    }

    if (consumeLoadRequest (mic2_load_new_IR))
    {
        irEngine.loadMicIR (2, readParameter (mic2_position), readParameter (mic2_distance),
                            readParameter (mic2_centre_45));
        writeParameter (create_new_IRsum, 1.0f);
    }

    // A block longer than the one the response was sized for would wrap around the
    // transform; rebuilding for the longer block keeps the convolution exact.
    const bool blockOutgrewResponse = irEngine.getIRsum().getNumSamples() > 0
                                      && blockLength > irEngine.getBuiltBlockLength();

    const bool rebuildRequested = parameters[(size_t) create_new_IRsum].exchange (0.0f, std::memory_order_acq_rel) != 0.0f;

    if (rebuildRequested || blockOutgrewResponse)
    {
        irEngine.createIRsum (readParameter (mic1_is_activated), readParameter (mic2_is_activated),
                              readParameter (solo1_is_selected), readParameter (solo2_is_selected),
                              readParameter (balance), blockLength, readParameter (eco_mode));
        std::cout << "\nbuffer.getNumChannels():\t" << buffer.getNumChannels() << "\n" << std::endl;
    }

    const int numInputs = juce::jmin (getTotalNumInputChannels(), buffer.getNumChannels());

    // A NaN or infinite input sample would spread through the transform into the whole
    // tail and silence the following blocks; it is taken as silence instead.
    for (int ch = 0; ch < numInputs; ++ch)
    {
        float* samples = buffer.getWritePointer (ch);
        for (int i = 0; i < blockLength; ++i)
            if (! std::isfinite (samples[i]))
                samples[i] = 0.0f;
    }

    irEngine.process (buffer, numInputs, convolved);

    // The result has one channel per input channel (at least one). Output channels beyond
    // it repeat its last channel, so a mono input still reaches both speakers.
    const int resultChannels = convolved.getNumChannels();
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        if (resultChannels == 0)
            buffer.clear (ch, 0, blockLength);
        else
            buffer.copyFrom (ch, 0, convolved, juce::jmin (ch, resultChannels - 1), 0, blockLength);
    }

    const bool clipped = silenceIfClipped (buffer);
    writeParameter (has_clipped, clipped ? 1.0f : 0.0f);
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new Speaker_KorvanesAudioProcessor();
}
