#include "processor/Speaker_KorvanesAudioProcessor.h"

#include <cmath>
#include <limits>
#include <sstream>

#include "dsp/SampleScan.h"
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

void Speaker_KorvanesAudioProcessor::releaseResources() { writeParameter (ParameterIndex::has_clipped, 0.0f); }
void Speaker_KorvanesAudioProcessor::reset() { writeParameter (ParameterIndex::has_clipped, 0.0f); }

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
        parameter->tellHost (newValue);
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
    // A host plays in real time unless it says otherwise (an offline bounce, the renderer):
    // then blocks must never wait for files, memory or the console. The background work
    // is set up either way, for a host that goes live without preparing again.
    irEngine.setRealtime (true);
    irEngine.followHost (! isNonRealtime());

    announcedBlockLength = maximumExpectedSamplesPerBlock > 0 ? maximumExpectedSamplesPerBlock : getBlockSize();
    irEngine.updateIRLocation (sampleRate);
    irEngine.reserveConvolution (juce::jmax (1, announcedBlockLength), 0);

    writeParameter (ParameterIndex::mic1_load_new_IR, 1.0f);
    writeParameter (ParameterIndex::mic2_load_new_IR, 1.0f);

    std::ostringstream text;
    text << "\n..............................\n\n" << std::endl;
    text << "\nSample Rate:\t" << "\t" << getSampleRate() << std::endl;
    text << "\nsamplesPerBlock:\t" << getBlockSize() << std::endl;
    text << "\ngetNumInputChannels():\t" << "\t" << getTotalNumInputChannels() << std::endl;
    text << "getMainBusNumInputChannels():\t" << getMainBusNumInputChannels() << std::endl;
    text << "getNumOutputChannels():\t" << "\t" << getTotalNumOutputChannels() << std::endl;
    text << "getMainBusNumOutputChannels():\t" << getMainBusNumOutputChannels() << std::endl;
    text << "\n.....prepareToPlay() done.....\n\n" << std::endl;
    // Queued in a realtime host, like the blocks' lines: a host must not hang in its
    // preparation on an output that has stopped taking lines.
    irEngine.getLog().post ({ text.str() });
}

void Speaker_KorvanesAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::AudioProcessor::processBlockBypassed (buffer, midi);
    // When processing resumes, the blocks before the bypass are long past.
    irEngine.forgetInput();
    // Nothing is silenced while bypassed; a clip before must not keep the Mic buttons red.
    writeParameter (ParameterIndex::has_clipped, 0.0f);
}

void Speaker_KorvanesAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    using namespace ParameterIndex;

    const int blockLength = buffer.getNumSamples();

    // Hosts switch to offline processing (an export) and back without preparing again.
    irEngine.followHost (! isNonRealtime());

    // A load served from a copy that turned out stale (or from none yet) is served again
    // now that the background thread has read the file.
    const int reloads = irEngine.takeReloads();
    if ((reloads & 1) != 0)
        writeParameter (mic1_load_new_IR, 1.0f);
    if ((reloads & 2) != 0)
        writeParameter (mic2_load_new_IR, 1.0f);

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

    if (parameters[(size_t) create_new_IRsum].exchange (0.0f, std::memory_order_acq_rel) != 0.0f)
    {
        // The response is shaped for the block length the host announced, so a short or
        // empty block (a host passing a change, or splitting at a loop end) builds the
        // same response as any other.
        irEngine.createIRsum (readParameter (mic1_is_activated), readParameter (mic2_is_activated),
                              readParameter (solo1_is_selected), readParameter (solo2_is_selected),
                              readParameter (balance), announcedBlockLength > 0 ? announcedBlockLength : blockLength,
                              readParameter (eco_mode));
        char digits[24];
        irEngine.getLog().post ({ "\nbuffer.getNumChannels():\t",
                                  DiagnosticLog::formatInteger (buffer.getNumChannels(), digits), "\n\n" });
    }

    const int numChannels = buffer.getNumChannels();
    const int numInputs = juce::jmin (getTotalNumInputChannels(), numChannels);
    if (numChannels == 0 || blockLength == 0)
    {
        writeParameter (has_clipped, 0.0f);
        return;
    }

    // A NaN or infinite input sample would spread through the transforms into the whole
    // tail and silence the following blocks; it is taken as silence instead.
    for (int ch = 0; ch < numInputs; ++ch)
    {
        float* samples = buffer.getWritePointer (ch);
        if (anyMagnitudeAbove (samples, blockLength, std::numeric_limits<float>::max()))
            for (int i = 0; i < blockLength; ++i)
                samples[i] = finiteOrZero (samples[i]);
    }

    // Convolved in place: one output channel per input channel (at least one). Output
    // channels beyond repeat the last, so a mono input still reaches both speakers.
    const int resultChannels = juce::jmin (numChannels, juce::jmax (1, numInputs));
    irEngine.process (buffer.getArrayOfReadPointers(), numInputs, buffer.getArrayOfWritePointers(), resultChannels,
                      blockLength);
    for (int ch = resultChannels; ch < numChannels; ++ch)
        buffer.copyFrom (ch, 0, buffer, resultChannels - 1, 0, blockLength);

    const bool clipped = silenceIfClipped (buffer);
    writeParameter (has_clipped, clipped ? 1.0f : 0.0f);
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new Speaker_KorvanesAudioProcessor();
}
