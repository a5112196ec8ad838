// Per-block cost of processBlock at 48 kHz, stereo, both microphones of the demo library,
// in normal and eco mode, beside juce::dsp::Convolution (zero latency) running the same
// combined response; and processBlock with the balance automated every block (a host's
// automation lane), where every block meets other gains; and processBlock with a mono
// source on the stereo input (a guitar on the interface's first input, the second one
// silent). Reports the percentage of real time each block takes.

#include <chrono>
#include <iostream>
#include <random>
#include <thread>

#include <benchmark/benchmark.h>
#include <juce_dsp/juce_dsp.h>

#include "processor/Speaker_KorvanesAudioProcessor.h"

namespace
{
constexpr double sampleRate = 48000.0;

juce::AudioBuffer<float> noiseBlock (int length, int soundingChannels = 2)
{
    juce::AudioBuffer<float> block (2, length);
    block.clear();
    std::mt19937 random (1234);
    std::uniform_real_distribution<float> dist (-0.01f, 0.01f);
    for (int ch = 0; ch < soundingChannels; ++ch)
        for (int i = 0; i < length; ++i)
            block.setSample (ch, i, dist (random));
    return block;
}

// A processor on the demo library, prepared and past its first (loading) block.
struct PreparedProcessor
{
    PreparedProcessor (int blockLength, bool eco)
    {
        processor.getEngine().setLibraryRoot (juce::File (KORVANES_DEMO_IR_DIR).getParentDirectory());
        processor.setPlayConfigDetails (2, 2, sampleRate, blockLength);
        JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")
        processor.setParameter (ParameterIndex::eco_mode, eco ? 1.0f : 0.0f);
        JUCE_END_IGNORE_WARNINGS_GCC_LIKE

        std::streambuf* previous = std::cout.rdbuf (nullptr); // keep the log lines out of the report
        processor.prepareToPlay (sampleRate, blockLength);
        auto block = noiseBlock (blockLength);
        processor.processBlock (block, midi);
        std::cout.rdbuf (previous);
    }

    Speaker_KorvanesAudioProcessor processor;
    juce::MidiBuffer midi;
};

void setRealTimeCounter (benchmark::State& state, int blockLength)
{
    state.counters["realtime_%"] = benchmark::Counter (
        blockLength / (100.0 * sampleRate), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void processBlocks (benchmark::State& state, int soundingChannels)
{
    const int blockLength = (int) state.range (0);
    const bool eco = state.range (1) != 0;
    PreparedProcessor prepared (blockLength, eco);
    const auto input = noiseBlock (blockLength, soundingChannels);
    juce::AudioBuffer<float> block (2, blockLength);

    for (auto _ : state)
    {
        block.makeCopyOf (input, true);
        prepared.processor.processBlock (block, prepared.midi);
        benchmark::DoNotOptimize (block.getReadPointer (0));
    }
    state.counters["N"] = prepared.processor.getEngine().getIRsum().getNumSamples();
    setRealTimeCounter (state, blockLength);
}

void ProcessBlock (benchmark::State& state) { processBlocks (state, 2); }
void ProcessBlockMonoSource (benchmark::State& state) { processBlocks (state, 1); }

void ProcessBlockAutomated (benchmark::State& state)
{
    const int blockLength = (int) state.range (0);
    const bool eco = state.range (1) != 0;
    PreparedProcessor prepared (blockLength, eco);
    const auto input = noiseBlock (blockLength);
    juce::AudioBuffer<float> block (2, blockLength);
    auto* balance = prepared.processor.getParameters()[ParameterIndex::balance];

    std::streambuf* previous = std::cout.rdbuf (nullptr); // the rebuild lines of every block
    float value = 0.4f;
    for (auto _ : state)
    {
        value = 1.0f - value; // between -0.2 and 0.2 raw: a change every block
        balance->setValueNotifyingHost (value);
        block.makeCopyOf (input, true);
        prepared.processor.processBlock (block, prepared.midi);
        benchmark::DoNotOptimize (block.getReadPointer (0));
    }
    std::cout.rdbuf (previous);
    setRealTimeCounter (state, blockLength);
}

void JuceConvolution (benchmark::State& state)
{
    const int blockLength = (int) state.range (0);
    const bool eco = state.range (1) != 0;
    PreparedProcessor prepared (blockLength, eco);
    auto response = prepared.processor.getEngine().getIRsum();

    juce::dsp::Convolution convolution; // zero latency
    convolution.prepare ({ sampleRate, (juce::uint32) blockLength, 2 });
    convolution.loadImpulseResponse (std::move (response), sampleRate, juce::dsp::Convolution::Stereo::no,
                                     juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::no);

    const auto input = noiseBlock (blockLength);
    juce::AudioBuffer<float> block (2, blockLength);
    const auto process = [&]
    {
        block.makeCopyOf (input, true);
        juce::dsp::AudioBlock<float> audio (block);
        convolution.process (juce::dsp::ProcessContextReplacing<float> (audio));
    };

    // The response is installed by a background thread; run until it is in place.
    for (int i = 0; i < 200; ++i)
    {
        process();
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }

    for (auto _ : state)
    {
        process();
        benchmark::DoNotOptimize (block.getReadPointer (0));
    }
    state.counters["N"] = prepared.processor.getEngine().getIRsum().getNumSamples();
    setRealTimeCounter (state, blockLength);
}

void blockArguments (benchmark::internal::Benchmark* b)
{
    b->ArgNames ({ "B", "eco" });
    for (int eco : { 0, 1 })
        for (int blockLength : { 64, 128, 256, 512, 1024 })
            b->Args ({ blockLength, eco });
}

BENCHMARK (ProcessBlock)->Apply (blockArguments);
BENCHMARK (ProcessBlockMonoSource)->Apply (blockArguments);
BENCHMARK (ProcessBlockAutomated)->Apply (blockArguments);
BENCHMARK (JuceConvolution)->Apply (blockArguments);
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
