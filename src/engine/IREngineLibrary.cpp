#include "engine/IREngine.h"
#include "engine/ModuleLocation.h"
#include "engine/RegularFile.h"
#include "engine/WavChunkScreen.h"

#include <cmath>
#include <iostream>

#include <juce_audio_formats/juce_audio_formats.h>

namespace
{
// Truncates toward zero when the result is a representable int; NaN, infinity and
// values beyond the int range have no integer and give false.
bool truncateToInt (double value, int& result) noexcept
{
    if (! std::isfinite (value) || value <= -2147483649.0 || value >= 2147483648.0)
        return false;

    result = static_cast<int> (value);
    return true;
}

// The largest file that can hold a response the engine accepts (the longest, widest one
// in 32-bit samples), with room to spare for metadata. Files are read whole, and the
// reader allocates a metadata chunk's size, so nothing larger is read at all.
constexpr size_t maxIRFileBytes =
    (size_t) IREngine::maxIRFileSamples * IREngine::maxIRFileChannels * 4 + ((size_t) 1 << 20);

const char* positionWord (int position) noexcept
{
    switch (position)
    {
        case 0: return "FRED45";
        case 1: return "EDGE";
        case 2: return "BBAE";
        case 3: return "BETWEEN";
        case 4: return "CENTRE";
        default: return "";
    }
}

juce::AudioBuffer<float> failedLoad (const juce::String& path)
{
    juce::AudioBuffer<float> silent (1, 2);
    silent.clear();
    std::cout << "\nIR could not be loaded: " << path << std::endl;
    return silent;
}

// Reads and normalises one response file into decoded; false when the file cannot be used.
// Silent, so that the cache can read a folder ahead without logging: the load that meets a
// failure reports it.
bool decodeIRFile (const juce::String& path, juce::AudioBuffer<float>& decoded)
{
    if (path.isEmpty())
        return false;

    const juce::File file = juce::File::isAbsolutePath (path)
                                ? juce::File (path)
                                : juce::File::getCurrentWorkingDirectory().getChildFile (path);

    // The reader parses a screened copy, so that it cannot meet a size the screen did not
    // see, nor wait on a FIFO.
    juce::MemoryBlock bytes;
    if (! readRegularFile (file, maxIRFileBytes, bytes)
        || ! WavChunkScreen::passes (bytes.getData(), bytes.getSize(), IREngine::maxIRFileChannels))
        return false;
    WavChunkScreen::hideMetadata (bytes.getData(), bytes.getSize());

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (
        wav.createReaderFor (new juce::MemoryInputStream (bytes, false), true));
    if (reader == nullptr)
        return false;

    const int numChannels = (int) reader->numChannels;
    const int bitsPerSample = (int) reader->bitsPerSample;
    const juce::int64 length = reader->lengthInSamples;

    // The reader converts only these sample sizes; it accepts 12- or 20-bit files but
    // leaves their samples unconverted.
    const bool convertible =
        bitsPerSample == 8 || bitsPerSample == 16 || bitsPerSample == 24 || bitsPerSample == 32;

    // Every data chunk ends within the file (checked above), so the reader never pads a
    // short file with zeros: what it returns is what the file holds.
    if (! (reader->sampleRate > 0.0) || numChannels <= 0 || numChannels > IREngine::maxIRFileChannels
        || ! convertible || length < 0 || length > IREngine::maxIRFileSamples)
        return false;

    juce::AudioBuffer<float> result (numChannels, (int) length);
    result.clear();
    if (length > 0 && ! reader->read (&result, 0, (int) length, 0, true, true))
        return false;
    reader.reset();

    float sum = 0.0f;
    const float* first = result.getReadPointer (0);
    for (int i = 0; i < (int) length; ++i)
        sum += std::abs (first[i]);

    // A float file holding infinity or NaN cannot be normalised.
    if (! std::isfinite (sum))
        return false;

    // Compared as a double: 0.01f itself lies below one hundredth.
    const float divisor = (double) sum < 0.01 ? 100.0f : sum;
    const float gain = 1.0f / divisor;
    for (int ch = 0; ch < numChannels; ++ch)
    {
        float* samples = result.getWritePointer (ch);
        for (int i = 0; i < (int) length; ++i)
            samples[i] *= gain;
    }

    decoded = std::move (result);
    return true;
}
} // namespace

juce::String IREngine::rateFolderName (double sampleRate)
{
    int rate = 0;
    if (truncateToInt (sampleRate, rate))
    {
        if (rate == 48000)
            return "48000/";
        if (rate == 96000)
            return "96000/";
    }
    return "44100/";
}

void IREngine::setLibraryRoot (const juce::File& folderHoldingLibrary)
{
    libraryRoot = folderHoldingLibrary;
}

void IREngine::updateIRLocation (double sampleRate)
{
    const juce::File root = libraryRoot == juce::File()
                                ? currentModuleFile().getParentDirectory()
                                : libraryRoot;

    irLocation = root.getFullPathName() + "/IRs_Korvanes/" + rateFolderName (sampleRate);

    std::cout << "\nSample Rate: " << sampleRate << std::endl;
    std::cout << "\nLocation of IRs: " << irLocation << std::endl;

    // Read the folder's responses here, off the audio thread, so that a load block only
    // checks its file and copies.
    juce::StringArray paths;
    for (int position = 0; position <= 4; ++position)
        for (int tilt = 0; tilt <= (position == 4 ? 1 : 0); ++tilt)
            for (int distance = 0; distance <= 2; ++distance)
                paths.add (irLocation + irFileName ((float) position, (float) distance, (float) tilt));

    fileCache.fill (paths, decodeIRFile);
}

juce::String IREngine::irFileName (float position, float distance, float centre45)
{
    juce::String name ("Korvane JJ ");

    int pos = 0;
    const bool hasPosition = truncateToInt (position, pos);
    if (hasPosition)
        name << positionWord (pos);

    if (hasPosition && pos == 4 && centre45 != 0.0f)
        name << "45";

    int dist = 0;
    if (truncateToInt (distance, dist))
    {
        if (dist == 0)
            name << " 0";
        else if (dist == 1)
            name << ((hasPosition && pos == 2) ? "-half" : "-HALF");
        else if (dist == 2)
            name << "-1";
    }

    return name + ".wav";
}

void IREngine::loadMicIR (int mic, float position, float distance, float centre45)
{
    if (mic != 1 && mic != 2)
        return;

    // The copy read when the folder was set is the file's content while the file is
    // unchanged; a file changed since, or one that failed then, is read as it is now.
    auto& target = micIRs[(size_t) (mic - 1)];
    const juce::String path = irLocation + irFileName (position, distance, centre45);
    if (fileCache.copyTo (path, target) || decodeIRFile (path, target))
        ++numResponsesLoaded;
    else
        target = failedLoad (path);
}

juce::AudioBuffer<float> IREngine::readIRFile (const juce::String& path)
{
    juce::AudioBuffer<float> result;
    if (! decodeIRFile (path, result))
        return failedLoad (path);
    return result;
}
