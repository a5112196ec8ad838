#include "engine/IREngine.h"

#include <iostream>
#include <sstream>

juce::String IREngine::rateFolderName (double sampleRate)
{
    return IRLibrary::rateFolderName (sampleRate);
}

juce::String IREngine::irFileName (float position, float distance, float centre45)
{
    return IRLibrary::fileName (position, distance, centre45);
}

void IREngine::setLibraryRoot (const juce::File& folderHoldingLibrary)
{
    library.setRoot (folderHoldingLibrary);
}

void IREngine::updateIRLocation (double sampleRate)
{
    std::ostringstream text;
    {
        const std::lock_guard<std::mutex> lock (serviceLock);
        library.open (sampleRate);
        // Loads are counted anew for the new folder; what the microphones hold stays theirs.
        micUnconfirmed = {};
        text << "\nSample Rate: " << sampleRate << "\n";
        text << "\nLocation of IRs: " << library.getLocation() << "\n";
    }
    // Posted after the background work is let go: the output may be slow, or (queued)
    // a full pipe that must not hold up the host's preparation.
    log.post ({ text.str() });
}

void IREngine::loadMicIR (int mic, float position, float distance, float centre45)
{
    if (mic != 1 && mic != 2)
        return;

    const auto m = (size_t) (mic - 1);
    const int key = IRLibrary::keyFor (position, distance, centre45);

    // The copy read ahead stands for the file; realtime, the background thread checks the
    // file after this load and, if it changed, the load is served again from a fresh copy.
    micLoads[m] = library.noteLoad (key);
    micKeys[m] = key;
    micUnconfirmed[m] = realtime;
    IRLibrary::Response* response = library.acquire (key);
    library.release (micResponses[m]);
    micResponses[m] = response;
    responsesChanged = true;
    ecoCertificate.forget();

    if (response != nullptr && response->usable)
    {
        const auto& samples = response->samples;
        micIRs[m].setDataToReferTo (const_cast<float* const*> (samples.getArrayOfReadPointers()), samples.getNumChannels(),
                                    samples.getNumSamples());
        ++responsesLoaded;
        return;
    }

    float* zeros[] = { silence.data() };
    micIRs[m].setDataToReferTo (zeros, 1, 2);

    // Not read yet (realtime): silence until the copy arrives, and no verdict yet.
    if (response != nullptr)
        log.post ({ "\nIR could not be loaded: ", library.pathText (key), "\n" });
}

juce::AudioBuffer<float> IREngine::readIRFile (const juce::String& path)
{
    juce::AudioBuffer<float> result;
    if (IRLibrary::decode (path, 0.0, result))
        return result;

    juce::AudioBuffer<float> silent (1, 2);
    silent.clear();
    std::cout << "\nIR could not be loaded: " << path << std::endl;
    return silent;
}
