// The convolution engine against its peers, 48 kHz stereo, one mono response for both
// channels (issue 9, point 6).
//
// Contenders, registered as CONTENDER/L:<L>/B:<B> for responses of L samples and blocks of
// B samples:
//   ours      IREngine through its public interface in normal mode (mixMicIRs,
//             fitIRsumLength for B, prepareConvolution, then process per block)
//   ours_eco  the same in eco mode (a shortened response by design, so not compared)
//   juce      juce::dsp::Convolution, zero latency, uniform partitions (JucePeer)
//   zita      zita-convolver at its smallest partition for B (ZitaPeer; CPU time of the
//             whole process, zita's own threads included, see ZitaPeer.h)
//   lsp       LSP Impulse Responses Stereo (LV2) through a lilv host (LspHost)
// The response is makeCabinetResponse (L); ours convolves IRsum, the combined response the
// engine builds from it (gain 6 included, zero-padded to a transform size). Every peer
// gets exactly that IRsum with its zero tail cut, so L samples: a peer convolves what is
// heard, and zeros that are only there for the engine's transform size are not charged
// to it.
//
// Before a contender is timed for an (L, B) it is checked once against ours on a stream of
// noise that covers the whole response: outputs equal to 1e-4 of the output's peak, after
// the peer's latency (searched, reported as the counter "latency"). A peer that does not
// match, does not load or is missing is reported as an error instead of timed.
//
// Reported: CPU time per block, and realtime_%, the CPU time as a percentage of the
// block's duration (B / 48000 s). zita also reports caller_%, the calling thread's share;
// zita and lsp report reported_latency, the latency they give themselves (zita's from its
// configuration, LSP's from its latency port), beside the measured one.
//
// Also:
//   worst_block/CONTENDER/L:<L>/B:<B>  10,000 consecutive blocks, each timed with the
//             calling thread's CPU clock: median_us, p99_us, max_us, max_over_median,
//             cycle_max_us (the slowest position in a cycle of 1024 blocks, see
//             slowestCyclePosition) and cycle_max_over_median
//             (KORVANES_BENCH_BLOCK_TIMES=<folder> also writes every block's time there).
//   load_block/ours[/L:<L>]/B:64  a processBlock of the plug-in's processor (realtime use)
//             that loads both microphones and rebuilds, on the demo library or on one of
//             recorded-length responses of L samples: median_us, max_us and both as a
//             percentage of the block's budget (1,333 us at B = 64), over 200 loads; and
//             after_median_us, after_max_us: the slowest of the blocks that follow while
//             the new response's later partitions are transformed.
//   rebuild_block/ours[/L:<L>]/B:64  the same for a balance change (a rebuild that keeps
//             the responses).
//   sweep_block/ours[_eco][/L:<L>]/B:64  processBlock while the balance sweeps from one
//             end to the other and back, a step in every block (two seconds each way), as
//             a host's automation lane moves it: the CPU time per block over whole sweeps.
//   load_block/ours/L:24000/R:<rate>/B:64  the load block at 48 kHz and at 88.2 kHz, where
//             the library's 44.1 kHz files are brought to the session rate.
//   prepare/ours/L:24000/R:<rate>  prepareToPlay on a library of 24,000-sample responses,
//             which reads the rate folder ahead (resampling it at 192 kHz).
//
// Run as in docs/performance.md; scripts/convolution-bench.sh runs it and makes the table
// and the plot from its JSON output.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include "CabinetResponse.h"
#include "engine/BackgroundService.h"
#include "CpuClock.h"
#include "DemoLibraryProcessor.h"
#include "RecordedLibrary.h"
#include "JucePeer.h"
#include "OursContender.h"
#include "OutputCheck.h"

#if KORVANES_BENCH_HAS_ZITA
 #include "ZitaPeer.h"
#endif
#if KORVANES_BENCH_HAS_LSP
 #include "LspHost.h"
#endif

namespace
{
constexpr double sampleRate = 48000.0;
constexpr double tolerance = 1e-4;
constexpr int responseLengths[] = { 2048, 8192, 16384, 24000 };
constexpr int blockLengths[] = { 32, 64, 128, 256, 512, 1024 };
// (L, B) of the worst-block measurement.
constexpr std::pair<int, int> worstBlockPoints[] = { { 24000, 64 }, { 24000, 32 }, { 24000, 256 }, { 8192, 64 } };
constexpr int worstBlockCount = 10000;
constexpr int loadBlockLength = 64;
constexpr int loadBlockRepetitions = 200;

enum class Kind
{
    ours,
    oursEco,
    juce,
    zita,
    lsp
};

const char* nameOf (Kind kind)
{
    switch (kind)
    {
        case Kind::ours: return "ours";
        case Kind::oursEco: return "ours_eco";
        case Kind::juce: return "juce";
        case Kind::zita: return "zita";
        case Kind::lsp: return "lsp";
    }
    return "?";
}

// A contender that cannot be built in this configuration of the benchmark.
class Missing : public Contender
{
public:
    explicit Missing (std::string why) : why (std::move (why)) {}
    void process (const juce::AudioBuffer<float>&, juce::AudioBuffer<float>&) override {}
    std::string problem() const override { return why; }

private:
    std::string why;
};

std::unique_ptr<Contender> makeContender (Kind kind, int responseLength, int blockLength)
{
    const auto micResponse = makeCabinetResponse (responseLength, sampleRate);
    if (kind == Kind::ours || kind == Kind::oursEco)
        return std::make_unique<OursContender> (micResponse, blockLength, kind == Kind::oursEco);

    const auto response = OursContender (micResponse, blockLength, false).trimmedResponse();
    switch (kind)
    {
        case Kind::juce:
            return std::make_unique<JucePeer> (response, sampleRate, blockLength);
        case Kind::zita:
#if KORVANES_BENCH_HAS_ZITA
            return std::make_unique<ZitaPeer> (response, blockLength);
#else
            return std::make_unique<Missing> ("built without zita-convolver (libzita-convolver-dev)");
#endif
        case Kind::lsp:
        {
#if KORVANES_BENCH_HAS_LSP
            const auto wav = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                 .getChildFile ("korvanes-convolution-bench-" + juce::String ((int) getpid()) + "-"
                                                + juce::String (responseLength) + "-" + juce::String (blockLength)
                                                + ".wav");
            auto host = std::make_unique<LspHost> (response, sampleRate, blockLength, wav);
            wav.deleteFile(); // the plug-in holds the response in memory once loaded
            return host;
#else
            return std::make_unique<Missing> ("built without lilv or the LSP plug-in (liblilv-dev, lsp-plugins-lv2)");
#endif
        }
        case Kind::ours:
        case Kind::oursEco:
            break;
    }
    return nullptr;
}

// The check against ours, once per contender, L and B in a process.
const OutputCheck& checkOnce (Kind kind, int responseLength, int blockLength, Contender& contender)
{
    static std::map<std::tuple<Kind, int, int>, OutputCheck> done;
    const auto key = std::make_tuple (kind, responseLength, blockLength);
    const auto found = done.find (key);
    if (found != done.end())
        return found->second;

    OutputCheck check;
    if (kind == Kind::ours)
    {
        check.matches = true;
        check.verdict = "the reference";
    }
    else if (kind == Kind::oursEco)
    {
        check.matches = true;
        check.verdict = "not compared: eco mode convolves a shortened response by design";
    }
    else
    {
        OursContender reference (makeCabinetResponse (responseLength, sampleRate), blockLength, false);
        check = OutputCheck::run (reference, contender, blockLength, responseLength, tolerance);
    }

    std::fprintf (stderr, "check %s/L:%d/B:%d: %s\n", nameOf (kind), responseLength, blockLength,
                  check.verdict.c_str());
    return done.emplace (key, check).first->second;
}

// 16 different blocks of stereo noise, used in turn.
std::vector<juce::AudioBuffer<float>> noiseBlocks (int blockLength)
{
    std::mt19937 random (1234);
    std::uniform_real_distribution<float> uniform (-0.25f, 0.25f);
    std::vector<juce::AudioBuffer<float>> blocks (16, juce::AudioBuffer<float> (2, blockLength));
    for (auto& block : blocks)
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockLength; ++i)
                block.setSample (ch, i, uniform (random));
    return blocks;
}

void setRealTimeCounter (benchmark::State& state, int blockLength)
{
    state.counters["realtime_%"] = benchmark::Counter (
        blockLength / (100.0 * sampleRate), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The contender last built. Google Benchmark calls a benchmark function several times in
// a row for one run (growing iteration counts until the run is long enough); the contender
// is built once for them, which spares its setup (JUCE's background load, zita's FFTW
// plans and thread shutdown, the plug-in's file load) and carries its state on as a host's
// would. It is rebuilt whenever another contender, L or B comes up.
struct CachedContender
{
    std::tuple<Kind, int, int> key {};
    std::unique_ptr<Contender> contender;
};

CachedContender& cached()
{
    static CachedContender c;
    return c;
}

Contender& contenderFor (Kind kind, int responseLength, int blockLength)
{
    auto& c = cached();
    const auto key = std::make_tuple (kind, responseLength, blockLength);
    if (c.contender == nullptr || c.key != key)
    {
        c.contender.reset(); // one at a time: zita's threads end before the next one starts
        c.contender = makeContender (kind, responseLength, blockLength);
        c.key = key;
    }
    return *c.contender;
}

// Builds and checks the contender; null (and the benchmark marked as an error) when it
// cannot be timed.
Contender* readyContender (benchmark::State& state, Kind kind, int responseLength, int blockLength,
                           const OutputCheck*& check)
{
    auto* contender = &contenderFor (kind, responseLength, blockLength);
    const std::string problem = contender->problem();
    if (! problem.empty())
    {
        std::fprintf (stderr, "%s/L:%d/B:%d left out: %s\n", nameOf (kind), responseLength, blockLength,
                      problem.c_str());
        state.SkipWithError (problem.c_str());
        return nullptr;
    }

    check = &checkOnce (kind, responseLength, blockLength, *contender);
    if (! check->matches)
    {
        state.SkipWithError (("not timed, its output " + check->verdict).c_str());
        return nullptr;
    }
    return contender;
}

// What perBlock and worstBlock time: the contender for the benchmark's L and B, built and
// checked (null when it cannot be timed), the noise blocks it is fed and its output.
struct TimedContender
{
    TimedContender (benchmark::State& state, Kind kind)
        : responseLength ((int) state.range (0)),
          blockLength ((int) state.range (1)),
          contender (readyContender (state, kind, responseLength, blockLength, check))
    {
        if (contender != nullptr)
            inputs = noiseBlocks (blockLength);
    }

    const int responseLength, blockLength;
    const OutputCheck* check = nullptr; // set by readyContender, so declared before contender
    Contender* const contender;
    std::vector<juce::AudioBuffer<float>> inputs;
    juce::AudioBuffer<float> output { 2, blockLength };
};

void perBlock (benchmark::State& state, Kind kind)
{
    TimedContender timed (state, kind);
    if (timed.contender == nullptr)
        return;
    juce::ScopedNoDenormals noDenormals;

    size_t next = 0;
    const int64_t callerStart = threadCpuNanoseconds();
    for (auto _ : state)
    {
        timed.contender->process (timed.inputs[next++ & 15], timed.output);
        benchmark::DoNotOptimize (timed.output.getWritePointer (0));
        benchmark::ClobberMemory();
    }
    const int64_t callerNanoseconds = threadCpuNanoseconds() - callerStart;

    setRealTimeCounter (state, timed.blockLength);
    state.counters["latency"] = timed.check->latency;
    if (kind == Kind::zita || kind == Kind::lsp)
        state.counters["reported_latency"] = timed.contender->reportedLatency(); // what the peer says of itself
    if (kind == Kind::ours || kind == Kind::oursEco)
        state.counters["N"] = static_cast<OursContender&> (*timed.contender).combinedLength();
    if (kind == Kind::zita && state.iterations() > 0)
        state.counters["caller_%"] = 100.0 * ((double) callerNanoseconds * 1e-9 / (double) state.iterations())
                                     / (timed.blockLength / sampleRate);
}

double percentile (std::vector<double> sorted, double p)
{
    if (sorted.empty())
        return 0.0;
    const size_t index = std::min (sorted.size() - 1, (size_t) (p * (double) (sorted.size() - 1) + 0.5));
    return sorted[index];
}

// What one reading of the thread CPU clock pair costs, to take out of each block's time.
double clockOverheadNanoseconds()
{
    std::vector<double> samples (2001);
    for (auto& s : samples)
    {
        const int64_t t0 = threadCpuNanoseconds();
        const int64_t t1 = threadCpuNanoseconds();
        s = (double) (t1 - t0);
    }
    std::sort (samples.begin(), samples.end());
    return percentile (samples, 0.5);
}

void setDistributionCounters (benchmark::State& state, std::vector<double> microseconds, int blockLength,
                              double rate = sampleRate)
{
    std::sort (microseconds.begin(), microseconds.end());
    const double median = percentile (microseconds, 0.5);
    const double maximum = microseconds.empty() ? 0.0 : microseconds.back();
    const double budget = 1e6 * blockLength / rate;
    state.counters["median_us"] = median;
    state.counters["p99_us"] = percentile (microseconds, 0.99);
    state.counters["max_us"] = maximum;
    state.counters["max_over_median"] = median > 0.0 ? maximum / median : 0.0;
    state.counters["median_budget_%"] = 100.0 * median / budget;
    state.counters["max_budget_%"] = 100.0 * maximum / budget;
}

// The slowest position in a cycle of 1024 blocks: each block's time is grouped by its
// index modulo 1024, the median taken within each group (about ten blocks, one per cycle),
// and the largest of those medians returned. Every partition period of the contenders
// (powers of two up to 512 blocks) divides 1024, so a block that is slow because of the
// algorithm's schedule is slow in every cycle and shows here, while a block stretched once
// by the machine (an interrupt, a cache emptied by another process) does not.
double slowestCyclePosition (const std::vector<double>& microseconds)
{
    constexpr size_t cycle = 1024;
    double slowest = 0.0;
    std::vector<double> group;
    for (size_t phase = 0; phase < cycle && phase < microseconds.size(); ++phase)
    {
        group.clear();
        for (size_t i = phase; i < microseconds.size(); i += cycle)
            group.push_back (microseconds[i]);
        std::sort (group.begin(), group.end());
        slowest = std::max (slowest, percentile (group, 0.5));
    }
    return slowest;
}

void worstBlock (benchmark::State& state, Kind kind)
{
    TimedContender timed (state, kind);
    if (timed.contender == nullptr)
        return;
    juce::ScopedNoDenormals noDenormals;
    const double overhead = clockOverheadNanoseconds();
    std::vector<double> microseconds ((size_t) worstBlockCount);

    for (auto _ : state)
    {
        for (size_t b = 0; b < microseconds.size(); ++b)
        {
            const int64_t t0 = threadCpuNanoseconds();
            timed.contender->process (timed.inputs[b & 15], timed.output);
            benchmark::ClobberMemory();
            const int64_t t1 = threadCpuNanoseconds();
            microseconds[b] = std::max (0.0, (double) (t1 - t0) - overhead) * 1e-3;
        }
    }

    // For a closer look at where the slow blocks fall: KORVANES_BENCH_BLOCK_TIMES=<folder>
    // writes each block's time (us, one a line, in order) to a file per benchmark there.
    if (const char* folder = std::getenv ("KORVANES_BENCH_BLOCK_TIMES"))
    {
        juce::String text;
        for (double us : microseconds)
            text << juce::String (us, 3) << "\n";
        juce::File (folder)
            .getChildFile (juce::String ("worst_block-") + nameOf (kind) + "-L" + juce::String (timed.responseLength)
                           + "-B" + juce::String (timed.blockLength) + ".txt")
            .replaceWithText (text);
    }

    const double cycleWorst = slowestCyclePosition (microseconds);
    setDistributionCounters (state, microseconds, timed.blockLength);
    state.counters["cycle_max_us"] = cycleWorst;
    state.counters["cycle_max_over_median"] = cycleWorst / std::max (1e-9, state.counters["median_us"].value);
    state.counters["latency"] = timed.check->latency;
    if (kind == Kind::zita)
        state.SetLabel ("calling thread only: zita's larger partitions run on its own threads");
}

// What changes before the timed block: both microphones load again (new responses, a new
// convolver), or only the balance changes (gains from the next sample on).
enum class Change
{
    load,
    rebuild
};

// The rate a library for a session rate is recorded at: the rate itself where the library
// has a folder for it, else 44.1 kHz (whose files are then brought to the session rate).
double recordingRateFor (double sessionRate)
{
    return IREngine::rateFolderName (sessionRate) == "44100/" ? 44100.0 : sessionRate;
}

void changeBlock (benchmark::State& state, Change change, int recordedLength, double sessionRate, bool eco)
{
    const int blockLength = loadBlockLength;
    // 0: the demo library; else a library of recorded-length responses in a temporary folder.
    juce::TemporaryFile folder ("korvanes-bench-library");
    if (recordedLength > 0 && ! writeRecordedLibrary (folder.getFile(), recordedLength, recordingRateFor (sessionRate)))
    {
        state.SkipWithError ("could not write the library");
        return;
    }
    DemoLibraryProcessor demo (sessionRate, blockLength,
                               recordedLength > 0 ? folder.getFile() : juce::File (KORVANES_DEMO_IR_DIR).getParentDirectory());
    const auto input = noiseBlocks (blockLength).front();
    juce::AudioBuffer<float> block (2, blockLength);
    std::vector<double> microseconds, after;
    microseconds.reserve ((size_t) loadBlockRepetitions);
    const auto& engine = demo.processor.getEngine();
    const auto play = [&]
    {
        block.makeCopyOf (input, true);
        const int64_t t0 = threadCpuNanoseconds();
        demo.processor.processBlock (block, demo.midi);
        const int64_t t1 = threadCpuNanoseconds();
        benchmark::DoNotOptimize (block.getWritePointer (0));
        return (double) (t1 - t0) * 1e-3;
    };

    DemoLibraryProcessor::MutedLog muted;
    if (eco)
    {
        // Eco mode from the start: its rebuild has run and rung out before the first change.
        demo.processor.setParameterFromHost (ParameterIndex::eco_mode, 1.0f);
        play();
    }
    float balance = 0.0f;
    // The response's length at the session rate.
    const double length = (recordedLength > 0 ? recordedLength : 2048) * sessionRate / recordingRateFor (sessionRate);
    for (auto _ : state)
    {
        // As between a user's changes: the earlier response has rung out and the
        // background thread has made a spare convolver.
        state.PauseTiming();
        while (engine.getNumSoundingConvolvers() > 1)
            play();
        BackgroundService::runAllNow();
        if (change == Change::load)
            demo.processor.requestBothResponses();
        else
            demo.processor.setParameterFromHost (ParameterIndex::balance, balance = balance == 0.0f ? 0.5f : 0.0f);
        state.ResumeTiming();

        microseconds.push_back (play());

        // The blocks that follow carry the later partitions' transforms.
        state.PauseTiming();
        double slowest = 0.0;
        for (int b = 0; b < (int) length / blockLength + 32; ++b)
            slowest = std::max (slowest, play());
        after.push_back (slowest);
        state.ResumeTiming();
    }
    setDistributionCounters (state, microseconds, blockLength, sessionRate);
    std::sort (after.begin(), after.end());
    state.counters["after_median_us"] = percentile (after, 0.5);
    state.counters["after_max_us"] = after.empty() ? 0.0 : after.back();
}

// A balance automated smoothly: every block rebuilds with gains a little from the last
// ones. Timed are whole sweeps (eco length changes and the convolvers they start included),
// so the figure is what such automation costs on average.
void sweepBlock (benchmark::State& state, int recordedLength, bool eco)
{
    const int blockLength = loadBlockLength;
    juce::TemporaryFile folder ("korvanes-bench-library");
    if (recordedLength > 0 && ! writeRecordedLibrary (folder.getFile(), recordedLength, sampleRate))
    {
        state.SkipWithError ("could not write the library");
        return;
    }
    DemoLibraryProcessor demo (sampleRate, blockLength,
                               recordedLength > 0 ? folder.getFile() : juce::File (KORVANES_DEMO_IR_DIR).getParentDirectory());
    const auto input = noiseBlocks (blockLength).front();
    juce::AudioBuffer<float> block (2, blockLength);
    DemoLibraryProcessor::MutedLog muted;
    const auto play = [&]
    {
        block.makeCopyOf (input, true);
        demo.processor.processBlock (block, demo.midi);
        benchmark::DoNotOptimize (block.getWritePointer (0));
    };
    if (eco)
    {
        demo.processor.setParameterFromHost (ParameterIndex::eco_mode, 1.0f);
        play();
    }

    const int blocksPerSweep = (int) (2.0 * sampleRate) / blockLength;
    int64_t position = 0;
    for (auto _ : state)
    {
        const int phase = (int) (position++ % (2 * blocksPerSweep));
        const int fromStart = phase < blocksPerSweep ? phase : 2 * blocksPerSweep - phase;
        demo.processor.setParameterFromHost (ParameterIndex::balance, (float) fromStart / (float) blocksPerSweep);
        play();
    }
    setRealTimeCounter (state, blockLength);
}

void prepare (benchmark::State& state, int recordedLength, double sessionRate)
{
    juce::TemporaryFile folder ("korvanes-bench-library");
    if (! writeRecordedLibrary (folder.getFile(), recordedLength, recordingRateFor (sessionRate)))
    {
        state.SkipWithError ("could not write the library");
        return;
    }
    DemoLibraryProcessor::MutedLog muted;
    // Only prepareToPlay is timed: making, configuring and destroying the processor are not
    // part of the call the figure stands for.
    std::optional<Speaker_KorvanesAudioProcessor> processor;
    for (auto _ : state)
    {
        state.PauseTiming();
        processor.reset();
        processor.emplace(); // nothing read ahead yet
        processor->getEngine().setLibraryRoot (folder.getFile());
        processor->setPlayConfigDetails (2, 2, sessionRate, loadBlockLength);
        state.ResumeTiming();

        processor->prepareToPlay (sessionRate, loadBlockLength);
        benchmark::DoNotOptimize (processor->getEngine().getLibrary().getLongestResponse());
    }
}

void registerAll (const std::vector<Kind>& kinds)
{
    for (Kind kind : kinds)
    {
        auto* b = benchmark::RegisterBenchmark (nameOf (kind), perBlock, kind);
        b->ArgNames ({ "L", "B" })->Unit (benchmark::kMicrosecond);
        for (int length : responseLengths)
            for (int block : blockLengths)
                b->Args ({ length, block });
        if (kind == Kind::zita)
            b->MeasureProcessCPUTime();
    }

    for (Kind kind : kinds)
    {
        auto* b = benchmark::RegisterBenchmark ((std::string ("worst_block/") + nameOf (kind)).c_str(), worstBlock,
                                                kind);
        b->ArgNames ({ "L", "B" })->Unit (benchmark::kMillisecond)->Iterations (1);
        for (const auto& [length, block] : worstBlockPoints)
            b->Args ({ length, block });
    }

    // The demo library (0) and recorded-length responses of 2,000, 24,000 and 96,000 samples;
    // in eco mode, where a balance change can also give another eco length (a new convolver)
    // and every change fades both responses, the demo library and 24,000 samples.
    for (const bool eco : { false, true })
        for (const int length : eco ? std::vector<int> { 0, 24000 } : std::vector<int> { 0, 2000, 24000, 96000 })
            for (const auto change : { Change::load, Change::rebuild })
            {
                const std::string name = std::string (change == Change::load ? "load_block" : "rebuild_block")
                                         + (eco ? "/ours_eco/" : "/ours/")
                                         + (length > 0 ? "L:" + std::to_string (length) + "/" : std::string()) + "B:64";
                benchmark::RegisterBenchmark (name.c_str(), changeBlock, change, length, sampleRate, eco)
                    ->Unit (benchmark::kMicrosecond)
                    ->Iterations (loadBlockRepetitions);
            }

    for (const bool eco : { false, true })
        for (const int length : { 0, 24000 })
        {
            const std::string name = std::string ("sweep_block") + (eco ? "/ours_eco/" : "/ours/")
                                     + (length > 0 ? "L:" + std::to_string (length) + "/" : std::string()) + "B:64";
            benchmark::RegisterBenchmark (name.c_str(), sweepBlock, length, eco)
                ->Unit (benchmark::kMicrosecond)
                ->MinTime (0.5); // many whole sweeps
        }

    // A session rate without a folder of its own: 24,000-sample responses recorded at
    // 44.1 kHz, played at 88.2 kHz, beside the same at 48 kHz.
    for (const double rate : { 48000.0, 88200.0 })
        benchmark::RegisterBenchmark (("load_block/ours/L:24000/R:" + std::to_string ((int) rate) + "/B:64").c_str(),
                                      changeBlock, Change::load, 24000, rate, false)
            ->Unit (benchmark::kMicrosecond)
            ->Iterations (loadBlockRepetitions);

    // prepareToPlay, which reads the rate folder ahead (and brings it to the session rate).
    for (const double rate : { 48000.0, 192000.0 })
        benchmark::RegisterBenchmark (("prepare/ours/L:24000/R:" + std::to_string ((int) rate)).c_str(), prepare, 24000, rate)
            ->Unit (benchmark::kMillisecond)
            ->Iterations (5);
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;

    std::vector<Kind> kinds { Kind::ours, Kind::oursEco, Kind::juce };
#if KORVANES_BENCH_HAS_ZITA
    kinds.push_back (Kind::zita);
#else
    std::fprintf (stderr, "zita contender left out: built without zita-convolver (libzita-convolver-dev)\n");
#endif
#if KORVANES_BENCH_HAS_LSP
    if (const auto why = LspHost::availability(); why.empty())
        kinds.push_back (Kind::lsp);
    else
        std::fprintf (stderr, "lsp contender left out: %s\n", why.c_str());
#else
    std::fprintf (stderr, "lsp contender left out: built without lilv or the LSP plug-in "
                          "(liblilv-dev, lsp-plugins-lv2)\n");
#endif
    registerAll (kinds);
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    cached().contender.reset(); // while JUCE and the lilv world are still there
    return 0;
}
