#include "dsp/AlignedBuffer.h"
#include "dsp/BinMath.h"
#include "dsp/FFTPlan.h"
#include "dsp/RealFFT.h"
#include "support/SimdLevelScope.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

using namespace realfft;

namespace
{

using Complex = std::complex<double>;
constexpr double pi = 3.14159265358979323846;

// N zeroed floats from the transform's own allocator.
AlignedBuffer zeroedFloats (int size)
{
    AlignedBuffer buffer;
    EXPECT_TRUE (buffer.resize (static_cast<size_t> (size)));
    return buffer;
}

std::vector<float> randomSignal (int size, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    std::vector<float> x (static_cast<size_t> (size));
    for (auto& v : x)
        v = dist (rng);
    return x;
}

// Reference spectrum in double precision, bins 0 .. N/2. Powers of two go through a plain
// radix-2 FFT with exactly computed twiddles (checked against the direct sum below);
// other sizes use the direct sum.
std::vector<Complex> directDft (const std::vector<float>& x)
{
    const size_t n = x.size();
    std::vector<Complex> out (n / 2 + 1);
    for (size_t k = 0; k <= n / 2; ++k)
    {
        Complex sum = 0.0;
        for (size_t t = 0; t < n; ++t)
            sum += static_cast<double> (x[t]) * std::polar (1.0, -2.0 * pi * static_cast<double> ((k * t) % n) / static_cast<double> (n));
        out[k] = sum;
    }
    return out;
}

std::vector<Complex> referenceDft (const std::vector<float>& x)
{
    const size_t n = x.size();
    if ((n & (n - 1)) != 0)
        return directDft (x);

    std::vector<Complex> a (n);
    for (size_t i = 0, j = 0; i < n; ++i)
    {
        a[j] = x[i];
        size_t bit = n >> 1;
        for (; (j & bit) != 0; bit >>= 1)
            j ^= bit;
        j |= bit;
    }
    for (size_t len = 2; len <= n; len <<= 1)
        for (size_t start = 0; start < n; start += len)
            for (size_t i = 0; i < len / 2; ++i)
            {
                const Complex w = std::polar (1.0, -2.0 * pi * static_cast<double> (i) / static_cast<double> (len));
                const Complex u = a[start + i], v = a[start + i + len / 2] * w;
                a[start + i] = u + v;
                a[start + i + len / 2] = u - v;
            }
    a.resize (n / 2 + 1);
    return a;
}

// Reads a native-order spectrum back into bins 0 .. N/2. This mirrors the transform's
// documented layout: pair 4g + c, lane l, k = 4g + l holds bin k, n + k, 2n - k or n - k
// for c = 0 .. 3 (n = N/4); lane 0 of group 0 holds (DC, Nyquist), bin n, bin n/2 and
// bin 3n/2. Each bin must be written exactly once, which the decoder checks too.
std::vector<Complex> decodeNative (const float* s, int size, bool* eachBinOnce)
{
    const int n = size / 4;
    std::vector<Complex> bins (static_cast<size_t> (size / 2 + 1));
    std::vector<int> hits (bins.size(), 0);
    auto put = [&] (int bin, Complex value) {
        bins[static_cast<size_t> (bin)] = value;
        ++hits[static_cast<size_t> (bin)];
    };
    for (int p = 0; p < size / 8; ++p)
        for (int l = 0; l < 4; ++l)
        {
            const int g = p / 4, c = p % 4, k = 4 * g + l;
            const Complex value (s[p * 8 + l], s[p * 8 + 4 + l]);
            if (k == 0)
            {
                if (c == 0)
                {
                    put (0, value.real());
                    put (size / 2, value.imag());
                }
                else
                    put (c == 1 ? n : c == 2 ? n / 2 : 3 * n / 2, value);
                continue;
            }
            put (c == 0 ? k : c == 1 ? n + k : c == 2 ? 2 * n - k : n - k, value);
        }
    *eachBinOnce = std::all_of (hits.begin(), hits.end(), [] (int h) { return h == 1; });
    return bins;
}

double maxAbsError (const std::vector<Complex>& a, const std::vector<Complex>& b)
{
    double e = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
        e = std::max (e, std::abs (a[i] - b[i]));
    return e;
}

// Float FFT error grows like eps * log2(N) * rms(X); rms(X) = sqrt(N) * rms(x).
double spectrumTolerance (int size, double rmsInput)
{
    return 2.0e-7 * std::log2 (static_cast<double> (size)) * std::sqrt (static_cast<double> (size)) * rmsInput;
}

std::vector<int> powersOfTwo (int from, int to)
{
    std::vector<int> sizes;
    for (int n = from; n <= to; n *= 2)
        sizes.push_back (n);
    return sizes;
}

// Every power of two the engine uses, and sizes with the odd radices 3 and 5.
std::vector<int> allSizes()
{
    std::vector<int> sizes = powersOfTwo (32, 1 << 20);
    for (int size : { 96, 160, 480, 1440 })
        sizes.push_back (size);
    return sizes;
}

double maxRoundTripError (const float* back, const std::vector<float>& x)
{
    double err = 0.0;
    for (size_t i = 0; i < x.size(); ++i)
        err = std::max (err, std::abs (back[i] / static_cast<double> (x.size()) - x[i]));
    return err;
}

// The transform runs at the SIMD level of the process (BinMath.h). The levels it has are
// the base (SSE2) and AVX2 + FMA; a level the processor lacks is skipped.
const binmath::SimdLevel transformLevels[] = { binmath::SimdLevel::sse2, binmath::SimdLevel::avx2 };

std::string levelName (binmath::SimdLevel level) { return binmath::nameOf (level); }

class FFTAtLevel : public ::testing::TestWithParam<binmath::SimdLevel>
{
protected:
    void SetUp() override
    {
        if (! level.enter (GetParam()))
            GTEST_SKIP() << levelName (GetParam()) << " is not available on this processor";
    }

    SimdLevelScope level;
};

} // namespace

// ---------------------------------------------------------------------------------------

TEST (FFTReference, RadixTwoMatchesDirectSum)
{
    for (int size : { 32, 64, 256 })
    {
        const auto x = randomSignal (size, 7);
        const auto fast = referenceDft (x);
        auto naive = directDft (x);
        EXPECT_LT (maxAbsError (fast, naive), 1e-9) << "N = " << size;
    }
}

TEST (FFTSetup, FactorsAndTables)
{
    struct Case
    {
        int size;
        std::vector<int> factors;
    };
    const Case cases[] = {
        { 32, { 2, 4 } },
        { 64, { 4, 4 } },
        { 128, { 2, 4, 4 } },
        { 1024, { 4, 4, 4, 4 } },
        { 65536, { 4, 4, 4, 4, 4, 4, 4 } },
        { 96, { 2, 4, 3 } },
        { 480, { 2, 4, 3, 5 } },
    };
    for (const auto& c : cases)
    {
        SetupPtr setup (fftNewSetup (c.size));
        ASSERT_NE (setup.get(), nullptr) << "N = " << c.size;
        EXPECT_EQ (setup->size, c.size);
        EXPECT_EQ (setup->numVectorPairs, c.size / 8);
        EXPECT_EQ (setup->factors[0], c.size / 4);
        ASSERT_EQ (setup->factors[1], static_cast<int> (c.factors.size())) << "N = " << c.size;
        for (size_t i = 0; i < c.factors.size(); ++i)
            EXPECT_EQ (setup->factors[2 + i], c.factors[i]) << "N = " << c.size << ", factor " << i;
        EXPECT_EQ (reinterpret_cast<uintptr_t> (setup->tables) % 64, 0u);
        EXPECT_EQ (setup->mergeTable, setup->tables);
        EXPECT_EQ (setup->passTable, setup->tables + 3 * c.size / 4);
    }
}

TEST (FFTSetup, RejectsUnsupportedSizes)
{
    // Not a positive multiple of 32, a prime factor other than 2, 3, 5, or more factors
    // than the list holds.
    for (int size : { 0, -32, 1, 16, 31, 48, 100, 224, 32 * 49, 1 << 30 })
        EXPECT_EQ (fftNewSetup (size), nullptr) << "N = " << size;
    fftDestroySetup (nullptr);
}

TEST_P (FFTAtLevel, EdgeSignals)
{
    for (int size : { 32, 64, 128, 1024 })
    {
        SetupPtr setup (fftNewSetup (size));
        ASSERT_NE (setup.get(), nullptr);
        auto in = zeroedFloats (size), out = zeroedFloats (size);

        // Unit impulse: every bin is 1, so every real slot holds 1 and every imaginary
        // slot 0, except the Nyquist bin's real value in lane 0 of the first pair.
        in.data()[0] = 1.0f;
        fftTransform (setup.get(), in.data(), out.data(), FFTDirection::forward);
        for (int i = 0; i < size; ++i)
        {
            const bool realSlot = (i / 4) % 2 == 0;
            const float expected = (realSlot || i == 4) ? 1.0f : 0.0f;
            EXPECT_NEAR (out.data()[i], expected, 1e-6f) << "N = " << size << ", slot " << i;
        }

        // All ones: N in the DC slot, nothing anywhere else.
        std::fill (in.data(), in.data() + size, 1.0f);
        fftTransform (setup.get(), in.data(), out.data(), FFTDirection::forward);
        EXPECT_NEAR (out.data()[0], static_cast<float> (size), 1e-4f * size);
        for (int i = 1; i < size; ++i)
            EXPECT_NEAR (out.data()[i], 0.0f, 1e-5f * size) << "N = " << size << ", slot " << i;
    }
}

TEST_P (FFTAtLevel, ForwardMatchesDoublePrecisionDft)
{
    for (int size : allSizes())
    {
        SetupPtr setup (fftNewSetup (size));
        ASSERT_NE (setup.get(), nullptr) << "N = " << size;
        const auto x = randomSignal (size, static_cast<unsigned> (size));
        auto in = zeroedFloats (size), out = zeroedFloats (size);
        std::copy (x.begin(), x.end(), in.data());

        fftTransform (setup.get(), in.data(), out.data(), FFTDirection::forward);

        bool eachBinOnce = false;
        const auto bins = decodeNative (out.data(), size, &eachBinOnce);
        EXPECT_TRUE (eachBinOnce) << "N = " << size;
        EXPECT_LT (maxAbsError (bins, referenceDft (x)), spectrumTolerance (size, 1.0 / std::sqrt (3.0)))
            << "N = " << size;
        EXPECT_TRUE (std::equal (x.begin(), x.end(), in.data())) << "input written, N = " << size;
    }
}

TEST_P (FFTAtLevel, BackwardOfForwardIsNTimesInput)
{
    for (int size : allSizes())
    {
        SetupPtr setup (fftNewSetup (size));
        ASSERT_NE (setup.get(), nullptr);
        const auto x = randomSignal (size, 3);
        auto in = zeroedFloats (size), spectrum = zeroedFloats (size);
        auto back = zeroedFloats (size), work = zeroedFloats (size);
        std::copy (x.begin(), x.end(), in.data());

        fftTransform (setup.get(), in.data(), spectrum.data(), FFTDirection::forward);
        fftTransform (setup.get(), spectrum.data(), back.data(), FFTDirection::backward);
        EXPECT_LT (maxRoundTripError (back.data(), x), 1e-6 * std::log2 (size)) << "N = " << size;

        // In place, with and without a caller work area: the same results.
        std::copy (x.begin(), x.end(), back.data());
        fftTransform (setup.get(), back.data(), back.data(), work.data(), FFTDirection::forward);
        EXPECT_EQ (std::memcmp (back.data(), spectrum.data(), sizeof (float) * static_cast<size_t> (size)), 0) << "N = " << size;
        fftTransform (setup.get(), back.data(), back.data(), FFTDirection::backward);
        EXPECT_LT (maxRoundTripError (back.data(), x), 1e-6 * std::log2 (size)) << "N = " << size;
    }
}

// The plan's entry points for the split layout: the spectrum is BinMath's regrouping of
// the native one, and backwardSplit takes it back to N times the signal.
TEST_P (FFTAtLevel, SplitLayoutEntryPoints)
{
    for (int size : allSizes())
    {
        FFTPlan plan;
        ASSERT_TRUE (plan.prepare (size)) << "N = " << size;
        const auto x = randomSignal (size, 5);
        auto in = zeroedFloats (size), spectrum = zeroedFloats (size), back = zeroedFloats (size);
        std::copy (x.begin(), x.end(), in.data());

        plan.forwardSplit (in.data(), spectrum.data());
        EXPECT_TRUE (std::equal (x.begin(), x.end(), in.data())) << "input written, N = " << size;

        auto native = zeroedFloats (size);
        std::copy (spectrum.data(), spectrum.data() + size, native.data());
        binmath::fromSplitLayout (native.data(), size);
        bool eachBinOnce = false;
        const auto bins = decodeNative (native.data(), size, &eachBinOnce);
        EXPECT_TRUE (eachBinOnce) << "N = " << size;
        EXPECT_LT (maxAbsError (bins, referenceDft (x)), spectrumTolerance (size, 1.0 / std::sqrt (3.0)))
            << "N = " << size;

        plan.backwardSplit (spectrum.data(), back.data());
        EXPECT_LT (maxRoundTripError (back.data(), x), 1e-6 * std::log2 (size)) << "N = " << size;
    }
}

INSTANTIATE_TEST_SUITE_P (Simd, FFTAtLevel, ::testing::ValuesIn (transformLevels),
                          [] (const auto& info) { return levelName (info.param); });

// A spectrum made at one level is read at the other: both keep the native order and the
// split layout, so either may have made what a later call reads.
TEST (FFTLevels, SpectraPassBetweenLevels)
{
    using binmath::SimdLevel;
    if (binmath::supportedSimdLevel() != SimdLevel::avx2)
        GTEST_SKIP() << "one transform level on this processor";

    for (int size : { 32, 64, 128, 256, 2048, 4096, 65536 })
        for (const auto& levels : { std::make_pair (SimdLevel::avx2, SimdLevel::sse2), std::make_pair (SimdLevel::sse2, SimdLevel::avx2) })
        {
            SCOPED_TRACE (::testing::Message() << "N = " << size << ", from " << levelName (levels.first));
            FFTPlan plan;
            ASSERT_TRUE (plan.prepare (size));
            const auto x = randomSignal (size, 9);
            auto in = zeroedFloats (size), spectrum = zeroedFloats (size), split = zeroedFloats (size);
            auto back = zeroedFloats (size);
            std::copy (x.begin(), x.end(), in.data());
            {
                SimdLevelScope from;
                ASSERT_TRUE (from.enter (levels.first));
                plan.forward (in.data(), spectrum.data());
                plan.forwardSplit (in.data(), split.data());
            }
            SimdLevelScope to;
            ASSERT_TRUE (to.enter (levels.second));
            plan.backward (spectrum.data(), back.data());
            EXPECT_LT (maxRoundTripError (back.data(), x), 1e-6 * std::log2 (size));
            plan.backwardSplit (split.data(), back.data());
            EXPECT_LT (maxRoundTripError (back.data(), x), 1e-6 * std::log2 (size));
        }
}

// Spectral product, checked against a circular convolution computed directly in double.
class FFTConvolve : public ::testing::TestWithParam<std::tuple<binmath::SimdLevel, int>>
{
protected:
    void SetUp() override
    {
        if (! level.enter (std::get<0> (GetParam())))
            GTEST_SKIP() << levelName (std::get<0> (GetParam())) << " is not available on this processor";
    }

    int size() const { return std::get<1> (GetParam()); }

    std::vector<double> convolve (const std::vector<float>& a, const std::vector<float>& b, const std::vector<float>& accumulated)
    {
        const int size = this->size();
        SetupPtr setup (fftNewSetup (size));
        auto ta = zeroedFloats (size), tb = zeroedFloats (size), sa = zeroedFloats (size);
        auto sb = zeroedFloats (size), ab = zeroedFloats (size), result = zeroedFloats (size);
        std::copy (a.begin(), a.end(), ta.data());
        std::copy (b.begin(), b.end(), tb.data());
        fftTransform (setup.get(), ta.data(), sa.data(), FFTDirection::forward);
        fftTransform (setup.get(), tb.data(), sb.data(), FFTDirection::forward);

        // Start the accumulator from the spectrum of another signal (times N, so that the
        // backward transform returns it unscaled), so that += is really tested.
        std::copy (accumulated.begin(), accumulated.end(), ta.data());
        fftTransform (setup.get(), ta.data(), ab.data(), FFTDirection::forward);
        for (int i = 0; i < size; ++i)
            ab.data()[i] *= 1.0f / static_cast<float> (size);

        fftConvolveAccumulate (setup.get(), sa.data(), sb.data(), ab.data(), 1.0f / static_cast<float> (size));
        fftTransform (setup.get(), ab.data(), result.data(), FFTDirection::backward);
        return std::vector<double> (result.data(), result.data() + size);
    }

    SimdLevelScope level;
};

TEST_P (FFTConvolve, EqualsCircularConvolutionPlusAccumulator)
{
    const int size = this->size();
    const auto a = randomSignal (size, 11);
    const auto b = randomSignal (size, 12);
    const auto z = randomSignal (size, 13);
    const auto got = convolve (a, b, z);

    double err = 0.0;
    for (int t = 0; t < size; ++t)
    {
        double expected = z[static_cast<size_t> (t)];
        for (int k = 0; k < size; ++k)
            expected += static_cast<double> (a[static_cast<size_t> (k)]) * b[static_cast<size_t> ((t - k + size) % size)];
        err = std::max (err, std::abs (got[static_cast<size_t> (t)] - expected));
    }
    // The circular convolution's values are of size sqrt(N / 9).
    EXPECT_LT (err, 1e-6 * std::log2 (size) * std::sqrt (static_cast<double> (size))) << "N = " << size;
}

TEST_P (FFTConvolve, UnitImpulseReturnsTheSignal)
{
    const int size = this->size();
    const auto a = randomSignal (size, 21);
    std::vector<float> impulse (static_cast<size_t> (size), 0.0f);
    impulse[0] = 1.0f;
    const auto got = convolve (a, impulse, std::vector<float> (static_cast<size_t> (size), 0.0f));
    for (int t = 0; t < size; ++t)
        EXPECT_NEAR (got[static_cast<size_t> (t)], a[static_cast<size_t> (t)], 1e-5) << "N = " << size << ", t = " << t;
}

INSTANTIATE_TEST_SUITE_P (Simd, FFTConvolve,
                          ::testing::Combine (::testing::ValuesIn (transformLevels), ::testing::Values (32, 64, 128, 1024, 4096, 96)),
                          [] (const auto& info) {
                              return levelName (std::get<0> (info.param)) + "_" + std::to_string (std::get<1> (info.param));
                          });

// ---------------------------------------------------------------------------------------

TEST (FFTAlignedMalloc, AlignsAndFrees)
{
    for (size_t bytes : { size_t (0), size_t (1), size_t (3), size_t (64), size_t (1000), size_t (1) << 20 })
    {
        void* block = fftAlignedMalloc (bytes);
        ASSERT_NE (block, nullptr) << bytes << " bytes";
        EXPECT_EQ (reinterpret_cast<uintptr_t> (block) % 64, 0u) << bytes << " bytes";
        std::memset (block, 0x5a, bytes);
        fftAlignedFree (block);
    }
    fftAlignedFree (nullptr);
}

TEST (FFTAlignedMalloc, SizeOverflowReturnsNull)
{
    EXPECT_EQ (fftAlignedMalloc (SIZE_MAX), nullptr);
    EXPECT_EQ (fftAlignedMalloc (SIZE_MAX - 63), nullptr);
}

// A buffer moved away from holds nothing; growing it again gives it a block of its own.
TEST (AlignedBufferMove, TheMovedFromBufferAllocatesAgain)
{
    AlignedBuffer first;
    ASSERT_TRUE (first.resize (64));
    first.data()[3] = 1.0f;

    AlignedBuffer second (std::move (first));
    EXPECT_EQ (second.size(), 64u);
    EXPECT_EQ (second.data()[3], 1.0f);

    ASSERT_TRUE (first.resize (32));
    ASSERT_NE (first.data(), nullptr);
    EXPECT_NE (first.data(), second.data());
    first.data()[31] = 2.0f;

    AlignedBuffer third;
    third = std::move (second);
    EXPECT_EQ (third.data()[3], 1.0f);
    ASSERT_TRUE (second.resize (16));
    EXPECT_EQ (second.data()[15], 0.0f);
}
