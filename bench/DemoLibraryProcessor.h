#pragma once

#include <iostream>

#include "processor/Speaker_KorvanesAudioProcessor.h"

// The plug-in's processor on the demo library (KORVANES_DEMO_IR_DIR) at 48 kHz stereo,
// normal mode, prepared and past its first (loading) block, as bench/process_bench.cpp
// prepares it.
struct DemoLibraryProcessor
{
    DemoLibraryProcessor (double sampleRate, int blockLength);
    // The same on the library under libraryRoot (the folder that holds IRs_Korvanes).
    DemoLibraryProcessor (double sampleRate, int blockLength, const juce::File& libraryRoot);

    Speaker_KorvanesAudioProcessor processor;
    juce::MidiBuffer midi;

    // Sends std::cout (the processor's log lines) nowhere while it lives.
    struct MutedLog
    {
        MutedLog() : previous (std::cout.rdbuf (nullptr)) {}
        ~MutedLog() { std::cout.rdbuf (previous); } // rdbuf() also clears the error state
        MutedLog (const MutedLog&) = delete;
        MutedLog& operator= (const MutedLog&) = delete;
        std::streambuf* previous;
    };
};
