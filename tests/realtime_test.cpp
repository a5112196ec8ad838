// Ordinary blocks (no load or rebuild pending) must not allocate: a host's audio thread
// may not wait for the allocator. This program counts every allocation the calling thread
// makes while a flag is set, by standing in for the C allocator, which operator new and
// JUCE use too.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <random>

#include "processor/Speaker_KorvanesAudioProcessor.h"
#include "support/CaptureStdout.h"
#include "support/TempFolder.h"
#include "support/WavFixture.h"

extern "C"
{
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void* __libc_memalign (size_t, size_t);
void __libc_free (void*);
}

namespace
{
thread_local bool counting = false;
std::atomic<long> allocations { 0 };

inline void count() noexcept
{
    if (counting)
        allocations.fetch_add (1, std::memory_order_relaxed);
}

// Counts the allocations of this thread within its lifetime.
struct CountAllocations
{
    CountAllocations()
    {
        allocations = 0;
        counting = true;
    }
    ~CountAllocations() { counting = false; }
    long made() const { return allocations.load(); }
};
} // namespace

extern "C"
{
void* malloc (size_t n)
{
    count();
    return __libc_malloc (n);
}
void* calloc (size_t n, size_t size)
{
    count();
    return __libc_calloc (n, size);
}
void* realloc (void* p, size_t n)
{
    count();
    return __libc_realloc (p, n);
}
void* memalign (size_t alignment, size_t n)
{
    count();
    return __libc_memalign (alignment, n);
}
void* aligned_alloc (size_t alignment, size_t n)
{
    count();
    return __libc_memalign (alignment, n);
}
int posix_memalign (void** p, size_t alignment, size_t n)
{
    count();
    *p = __libc_memalign (alignment, n);
    return *p != nullptr ? 0 : 12; // ENOMEM
}
void free (void* p)
{
    __libc_free (p);
}
}

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")

TEST (OrdinaryBlocks, AllocateNothing)
{
    struct Case
    {
        const char* name;
        int announced;
        std::vector<int> blocks; // shorter than announced, odd lengths, one sample
        int inputs;
        float eco;
        bool rebuildBeforeCounting; // tails of the old response sound while counting
    };
    const Case cases[] = {
        { "stereo, steady", 64, { 64 }, 2, 0.0f, false },
        { "stereo, host blocks shorter and uneven", 256, { 256, 1, 17, 100, 255 }, 2, 0.0f, false },
        { "mono in", 128, { 128, 33 }, 1, 0.0f, false },
        { "after a rebuild, with the old tail sounding", 64, { 64, 31 }, 2, 0.0f, true },
        { "eco mode", 64, { 64, 20 }, 2, 1.0f, false },
    };

    const TempFolder root;
    fixture::writeLibrary (root.folder, 24000); // a long recorded cabinet response

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Speaker_KorvanesAudioProcessor processor;
        processor.getEngine().setLibraryRoot (root.folder);
        processor.setParameter (ParameterIndex::eco_mode, c.eco);
        processor.setPlayConfigDetails (c.inputs, 2, 48000.0, c.announced);

        std::mt19937 rng (1);
        std::uniform_real_distribution<float> dist (-0.05f, 0.05f);
        juce::AudioBuffer<float> block (2, c.announced);
        juce::MidiBuffer midi;
        const auto play = [&] (int length)
        {
            block.setSize (2, length, false, false, true);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < length; ++i)
                    block.setSample (ch, i, dist (rng));
            processor.processBlock (block, midi);
        };

        {
            CaptureStdout quiet;
            processor.prepareToPlay (48000.0, c.announced);
            play (c.announced); // loads and rebuilds
            for (int i = 0; i < 50; ++i)
                play (c.blocks[(size_t) i % c.blocks.size()]);
            if (c.rebuildBeforeCounting)
            {
                processor.setParameter (ParameterIndex::balance, 0.5f);
                processor.setParameter (ParameterIndex::create_new_IRsum, 1.0f);
                play (c.announced);
                ASSERT_GE (processor.getEngine().getNumSoundingConvolvers(), 2);
            }
        }

        {
            CountAllocations counter;
            for (int i = 0; i < 2000; ++i)
                play (c.blocks[(size_t) i % c.blocks.size()]);
            EXPECT_EQ (counter.made(), 0);
        }

        // A block that loads a response does allocate (the file is read): the count works.
        processor.setParameter (ParameterIndex::mic2_load_new_IR, 1.0f);
        CaptureStdout quiet;
        CountAllocations counter;
        play (c.announced);
        EXPECT_GT (counter.made(), 0);
    }
}

JUCE_END_IGNORE_WARNINGS_GCC_LIKE
