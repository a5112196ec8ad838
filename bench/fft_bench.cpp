// Forward + backward real FFT pair: our transform at each of its SIMD levels (AVX2 + FMA
// and the SSE2 base) against FFTW3f (FFTW_MEASURE plans) and KissFFT, at the sizes the
// convolver uses; also the plan's split-layout pair, which the partitioned convolver runs.
// After the benchmarks a summary prints our times as ratios to FFTW's (median of the
// repetitions when there are any). The summary uses CPU time: on a shared machine wall
// time also counts the waits for a core.

#include "dsp/AlignedBuffer.h"
#include "dsp/BinMath.h"
#include "dsp/FFTPlan.h"
#include "dsp/RealFFT.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <kiss_fftr.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace
{

// 64 and 128 are the head partitions of 32- and 64-sample blocks.
const std::vector<int> sizes = { 64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384, 32768, 65536 };

void fillSignal (float* x, int n)
{
    for (int i = 0; i < n; ++i)
        x[i] = static_cast<float> ((i * 7919) % 2003) / 1001.0f - 1.0f;
}

// The signal, its spectrum and the way back: n aligned floats each.
struct PairBuffers
{
    explicit PairBuffers (int n)
    {
        const auto size = static_cast<size_t> (n);
        ok = in.resize (size) && spectrum.resize (size) && out.resize (size);
        if (ok)
            fillSignal (in.data(), n);
    }

    AlignedBuffer in, spectrum, out;
    bool ok = false;
};

// Runs a benchmark of ours at one SIMD level, and puts the process's level back after it.
class AtLevel
{
public:
    AtLevel (benchmark::State& state, binmath::SimdLevel level) : previous (binmath::activeSimdLevel())
    {
        if ((int) level > (int) binmath::supportedSimdLevel())
            state.SkipWithError ("this SIMD level is not available on this processor");
        else
            binmath::setSimdLevel (level);
    }
    ~AtLevel() { binmath::setSimdLevel (previous); }
    AtLevel (const AtLevel&) = delete;
    AtLevel& operator= (const AtLevel&) = delete;

private:
    binmath::SimdLevel previous;
};

// Through a plan: the caller-provided work area the system's code uses; native order, or
// the split layout of the partitioned convolver.
void ours (benchmark::State& state, binmath::SimdLevel level, bool split)
{
    const AtLevel atLevel (state, level);
    const int n = static_cast<int> (state.range (0));
    FFTPlan plan;
    PairBuffers b (n);
    if (! plan.prepare (n) || ! b.ok)
    {
        state.SkipWithError ("out of memory");
        return;
    }
    float* out = b.out.data();

    for (auto _ : state)
    {
        if (split)
        {
            plan.forwardSplit (b.in.data(), b.spectrum.data());
            plan.backwardSplit (b.spectrum.data(), out);
        }
        else
        {
            plan.forward (b.in.data(), b.spectrum.data());
            plan.backward (b.spectrum.data(), out);
        }
        benchmark::DoNotOptimize (out);
        benchmark::ClobberMemory();
    }
}

// The overload without a work area (at the best level): stack below 4097 floats, heap
// above.
void oursOwnWorkArea (benchmark::State& state)
{
    const int n = static_cast<int> (state.range (0));
    const realfft::SetupPtr setup (realfft::fftNewSetup (n));
    PairBuffers b (n);
    if (setup == nullptr || ! b.ok)
    {
        state.SkipWithError ("out of memory");
        return;
    }
    float* out = b.out.data();

    for (auto _ : state)
    {
        realfft::fftTransform (setup.get(), b.in.data(), b.spectrum.data(), realfft::FFTDirection::forward);
        realfft::fftTransform (setup.get(), b.spectrum.data(), out, realfft::FFTDirection::backward);
        benchmark::DoNotOptimize (out);
        benchmark::ClobberMemory();
    }
}

void fftw (benchmark::State& state)
{
    const int n = static_cast<int> (state.range (0));
    float* in = fftwf_alloc_real (static_cast<size_t> (n));
    float* out = fftwf_alloc_real (static_cast<size_t> (n));
    fftwf_complex* spectrum = fftwf_alloc_complex (static_cast<size_t> (n / 2 + 1));
    fftwf_plan forwardPlan = fftwf_plan_dft_r2c_1d (n, in, spectrum, FFTW_MEASURE);
    fftwf_plan backwardPlan = fftwf_plan_dft_c2r_1d (n, spectrum, out, FFTW_MEASURE);
    fillSignal (in, n); // after planning: FFTW_MEASURE overwrites the arrays

    for (auto _ : state)
    {
        fftwf_execute (forwardPlan);
        fftwf_execute (backwardPlan);
        benchmark::DoNotOptimize (out);
        benchmark::ClobberMemory();
    }

    fftwf_destroy_plan (backwardPlan);
    fftwf_destroy_plan (forwardPlan);
    fftwf_free (spectrum);
    fftwf_free (out);
    fftwf_free (in);
}

void kiss (benchmark::State& state)
{
    const int n = static_cast<int> (state.range (0));
    kiss_fftr_cfg forwardCfg = kiss_fftr_alloc (n, 0, nullptr, nullptr);
    kiss_fftr_cfg backwardCfg = kiss_fftr_alloc (n, 1, nullptr, nullptr);
    std::vector<kiss_fft_scalar> in (static_cast<size_t> (n)), out (static_cast<size_t> (n));
    std::vector<kiss_fft_cpx> spectrum (static_cast<size_t> (n / 2 + 1));
    fillSignal (in.data(), n);

    for (auto _ : state)
    {
        kiss_fftr (forwardCfg, in.data(), spectrum.data());
        kiss_fftri (backwardCfg, spectrum.data(), out.data());
        benchmark::DoNotOptimize (out.data());
        benchmark::ClobberMemory();
    }

    kiss_fftr_free (backwardCfg);
    kiss_fftr_free (forwardCfg);
}

// Console output, plus the time of every (benchmark, size) kept for the summary:
// the median aggregate when repetitions run, else the single run.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    // Plain tabular output: a reporter of our own does not see --benchmark_color, and the
    // results usually go to a log.
    RatioReporter() : ConsoleReporter (OO_Tabular) {}

    void ReportRuns (const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns (runs);
        for (const auto& run : runs)
        {
            if (run.error_occurred)
                continue;
            const std::string name = run.run_name.function_name;
            const std::string& aggregate = run.aggregate_name;
            if (run.run_type == Run::RT_Aggregate && aggregate != "median")
                continue;
            const int n = std::stoi (run.run_name.args);
            auto& slot = times[name][n];
            if (run.run_type == Run::RT_Aggregate || slot.count == 0)
                slot = { run.GetAdjustedCPUTime(), 1, run.run_type == Run::RT_Aggregate };
            else if (! slot.isMedian && run.GetAdjustedCPUTime() < slot.time)
                slot.time = run.GetAdjustedCPUTime();
        }
    }

    void printSummary() const
    {
        std::printf ("\nForward + backward pair, CPU time per pair (ns) and ratios to FFTW (ours with a caller work area;"
                     " split: forwardSplit + backwardSplit; own: the overload without a work area, best level):\n");
        std::printf ("%6s %9s %9s %9s %9s %9s %9s %9s | %9s %9s %9s %9s %9s %9s\n", "N", "avx2", "sse2", "splitAvx2",
                     "splitSse2", "own", "FFTW", "Kiss", "avx2/F", "sse2/F", "spAvx2/F", "spSse2/F", "avx2/sse2", "Kiss/F");
        for (int n : sizes)
        {
            const double a = time ("ours_avx2", n), s = time ("ours_sse2", n);
            const double sa = time ("oursSplit_avx2", n), ss = time ("oursSplit_sse2", n);
            const double w = time ("oursOwnWorkArea", n), f = time ("fftw", n), k = time ("kiss", n);
            if (f <= 0.0)
                continue;
            auto ratio = [] (double x, double y) { return x > 0.0 && y > 0.0 ? x / y : 0.0; };
            std::printf ("%6d %9.0f %9.0f %9.0f %9.0f %9.0f %9.0f %9.0f | %9.2f %9.2f %9.2f %9.2f %9.2f %9.2f\n", n, a, s, sa,
                         ss, w, f, k, ratio (a, f), ratio (s, f), ratio (sa, f), ratio (ss, f), ratio (a, s), ratio (k, f));
        }
    }

private:
    struct Slot
    {
        double time = 0.0;
        int count = 0;
        bool isMedian = false;
    };

    double time (const std::string& name, int n) const
    {
        const auto byName = times.find (name);
        if (byName == times.end())
            return 0.0;
        const auto bySize = byName->second.find (n);
        return bySize == byName->second.end() ? 0.0 : bySize->second.time;
    }

    std::map<std::string, std::map<int, Slot>> times;
};

// Registered size by size, so that the contenders of one size run close together in time
// and share the machine's state of the moment.
void registerAll()
{
    using binmath::SimdLevel;
    for (int n : sizes)
    {
        for (const SimdLevel level : { SimdLevel::avx2, SimdLevel::sse2 })
        {
            const std::string suffix = std::string ("_") + binmath::nameOf (level);
            benchmark::RegisterBenchmark (("ours" + suffix).c_str(), ours, level, false)->Arg (n)->Unit (benchmark::kNanosecond);
            benchmark::RegisterBenchmark (("oursSplit" + suffix).c_str(), ours, level, true)->Arg (n)->Unit (benchmark::kNanosecond);
        }
        benchmark::RegisterBenchmark ("oursOwnWorkArea", oursOwnWorkArea)->Arg (n)->Unit (benchmark::kNanosecond);
        benchmark::RegisterBenchmark ("fftw", fftw)->Arg (n)->Unit (benchmark::kNanosecond);
        benchmark::RegisterBenchmark ("kiss", kiss)->Arg (n)->Unit (benchmark::kNanosecond);
    }
}

} // namespace

int main (int argc, char** argv)
{
    registerAll();
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    reporter.printSummary();
    benchmark::Shutdown();
    return 0;
}
