/*
 * Runs juce::dsp::Convolution as a contender: the constructor prepares it, hands over the response
 * and feeds silence until the response is installed and faded in. On a timeout it stops early and
 * problem() returns the reason.
 */
#include "JucePeer.h"

#include <chrono>
#include <thread>

JucePeer::JucePeer (const juce::AudioBuffer<float>& response, double sampleRate, int blockLength)
{
    convolution.prepare ({ sampleRate, (juce::uint32) blockLength, 2 });
    // loadImpulseResponse takes over the buffer it is given, so it gets a copy; the length is read
    // before the move.
    juce::AudioBuffer<float> copy (response);
    const int length = copy.getNumSamples();
    convolution.loadImpulseResponse (std::move (copy), sampleRate, juce::dsp::Convolution::Stereo::no,
                                     juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::no);

    juce::AudioBuffer<float> silence (2, blockLength);
    const auto processSilence = [&]
    {
        silence.clear();
        juce::dsp::AudioBlock<float> audio (silence);
        convolution.process (juce::dsp::ProcessContextReplacing<float> (audio));
    };

    // The new engine is swapped in by process() once the background thread has built it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);
    while (convolution.getCurrentIRSize() != length)
    {
        if (std::chrono::steady_clock::now() > deadline)
        {
            failure = "juce::dsp::Convolution did not install the response within 20 s";
            return;
        }
        processSilence();
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    // The cross-fade from the empty engine lasts 50 ms; run a good deal longer.
    for (int done = 0; done < (int) (0.25 * sampleRate); done += blockLength)
        processSilence();
    convolution.reset();
}

void JucePeer::process (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output)
{
    // The context replaces its input, so the convolution overwrites the copy in output and the
    // caller's input stays untouched.
    output.makeCopyOf (input, true);
    juce::dsp::AudioBlock<float> audio (output);
    convolution.process (juce::dsp::ProcessContextReplacing<float> (audio));
}
