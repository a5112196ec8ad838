/*
 * Builds one base response, then writes a shifted, scaled copy for each position, tilt and
 * distance, under the folder and file names IREngine gives. The first failure returns false and
 * leaves files already written in place.
 */
#include "RecordedLibrary.h"

#include <memory>

#include <juce_audio_formats/juce_audio_formats.h>

#include "CabinetResponse.h"
#include "engine/IREngine.h"

bool writeRecordedLibrary (const juce::File& root, int length, double sampleRate)
{
    const auto folder = root.getChildFile ("IRs_Korvanes").getChildFile (IREngine::rateFolderName (sampleRate));
    if (! folder.createDirectory())
        return false;

    const auto base = makeCabinetResponse (length, sampleRate);
    // Runs from 0 to 17: positions 0 to 3 have one tilt, position 4 has two, each at three
    // distances.
    int index = 0;
    for (int position = 0; position <= 4; ++position)
        for (int tilt = 0; tilt <= (position == 4 ? 1 : 0); ++tilt)
            for (int distance = 0; distance <= 2; ++distance, ++index)
            {
                // Each file delayed by a few samples and scaled, so no two are equal.
                juce::AudioBuffer<float> response (1, length);
                // The copy below starts at sample index, so the samples before it would otherwise
                // stay uninitialised.
                response.clear();
                response.copyFrom (0, index, base, 0, 0, length - index);
                // Gains run from 0.5 to 0.84 (index 17).
                response.applyGain (0.5f + 0.02f * (float) index);

                const auto file = folder.getChildFile (IREngine::irFileName ((float) position, (float) distance, (float) tilt));
                juce::WavAudioFormat wav;
                std::unique_ptr<juce::AudioFormatWriter> writer (
                    wav.createWriterFor (file.createOutputStream().release(), sampleRate, 1, 24, {}, 0));
                if (writer == nullptr || ! writer->writeFromAudioSampleBuffer (response, 0, length))
                    return false;
            }
    return true;
}
