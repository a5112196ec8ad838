// Every block the audio thread runs must be real-time: no allocation or free, no lock, no
// file, stat or console call. This program stands in for the C allocator (which operator
// new and JUCE use too), for the system calls that open, read, write or look at files and
// for the pthread mutex, and counts every call the audio thread makes while a flag is set.
// A realtime host's processor does its files, memory and console output on a background
// thread, which is not counted.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <pthread.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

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
// What the audio thread called, by name; only counted while `watching` is set on it.
thread_local bool watching = false;
constexpr int numKinds = 6;
const char* const kindNames[numKinds] = { "allocation", "free", "write", "open", "stat", "lock" };
std::atomic<long> calls[numKinds];

enum Kind
{
    allocation,
    release,
    writing,
    opening,
    looking,
    locking
};

inline void note (Kind kind) noexcept
{
    if (watching)
        calls[kind].fetch_add (1, std::memory_order_relaxed);
}

// Counts what the calling thread does within its lifetime.
struct Watch
{
    Watch()
    {
        for (auto& c : calls)
            c = 0;
        watching = true;
    }
    ~Watch() { watching = false; }

    std::string made() const
    {
        std::string text;
        for (int k = 0; k < numKinds; ++k)
            if (const long n = calls[k].load(); n > 0)
                text += std::string (kindNames[k]) + " x" + std::to_string (n) + " ";
        return text;
    }
};
} // namespace

extern "C"
{
void* malloc (size_t n)
{
    note (allocation);
    return __libc_malloc (n);
}
void* calloc (size_t n, size_t size)
{
    note (allocation);
    return __libc_calloc (n, size);
}
void* realloc (void* p, size_t n)
{
    note (allocation);
    return __libc_realloc (p, n);
}
void* memalign (size_t alignment, size_t n)
{
    note (allocation);
    return __libc_memalign (alignment, n);
}
void* aligned_alloc (size_t alignment, size_t n)
{
    note (allocation);
    return __libc_memalign (alignment, n);
}
int posix_memalign (void** p, size_t alignment, size_t n)
{
    note (allocation);
    *p = __libc_memalign (alignment, n);
    return *p != nullptr ? 0 : 12; // ENOMEM
}
void free (void* p)
{
    if (p != nullptr)
        note (release);
    __libc_free (p);
}

ssize_t write (int fd, const void* data, size_t n)
{
    note (writing);
    return syscall (SYS_write, fd, data, n);
}
ssize_t writev (int fd, const struct iovec* v, int count)
{
    note (writing);
    return syscall (SYS_writev, fd, v, count);
}
// The mode argument exists only with O_CREAT or O_TMPFILE.
#define KORVANES_OPENAT(dir)                                                                    \
    note (opening);                                                                             \
    mode_t mode = 0;                                                                            \
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE)                             \
    {                                                                                           \
        va_list args;                                                                           \
        va_start (args, flags);                                                                 \
        mode = (mode_t) va_arg (args, int);                                                     \
        va_end (args);                                                                          \
    }                                                                                           \
    return (int) syscall (SYS_openat, dir, path, flags, mode);

int open (const char* path, int flags, ...) { KORVANES_OPENAT (AT_FDCWD) }
int open64 (const char* path, int flags, ...) { KORVANES_OPENAT (AT_FDCWD) }
int openat (int dir, const char* path, int flags, ...) { KORVANES_OPENAT (dir) }
#undef KORVANES_OPENAT
int stat (const char* path, struct stat* info)
{
    note (looking);
    return (int) syscall (SYS_newfstatat, AT_FDCWD, path, info, 0);
}
int stat64 (const char* path, struct stat64* info)
{
    note (looking);
    return (int) syscall (SYS_newfstatat, AT_FDCWD, path, info, 0);
}
int lstat (const char* path, struct stat* info)
{
    note (looking);
    return (int) syscall (SYS_newfstatat, AT_FDCWD, path, info, AT_SYMLINK_NOFOLLOW);
}
int fstat (int fd, struct stat* info)
{
    note (looking);
    return (int) syscall (SYS_fstat, fd, info);
}
int fstatat (int dir, const char* path, struct stat* info, int flags)
{
    note (looking);
    return (int) syscall (SYS_newfstatat, dir, path, info, flags);
}
int pthread_mutex_lock (pthread_mutex_t* mutex)
{
    note (locking);
    // The real lock, reached through the trylock the test does not watch for waiting.
    while (pthread_mutex_trylock (mutex) != 0)
        sched_yield();
    return 0;
}
}

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")

namespace
{
// A processor playing a library of long recorded responses at one rate, in realtime use.
class Session
{
public:
    Session (const juce::File& root, double rate, int announced, int inputs = 2)
        : rate (rate), announced (announced)
    {
        processor.getEngine().setLibraryRoot (root);
        processor.setPlayConfigDetails (inputs, 2, rate, announced);
        CaptureStdout quiet;
        processor.prepareToPlay (rate, announced);
    }

    // One block of low-level noise of length samples (0 allowed), processed or bypassed;
    // returns what the audio thread did that it must not.
    std::string play (int length, bool bypassed = false)
    {
        block.setSize (2, length, false, false, true);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < length; ++i)
                block.setSample (ch, i, dist (rng));
        Watch watch;
        if (bypassed)
            processor.processBlockBypassed (block, midi);
        else
            processor.processBlock (block, midi);
        return watch.made();
    }

    // Does the background thread's pending work (a load checked, a convolver made) here and
    // now, so that the next step starts from a settled state.
    void settle() { BackgroundService::runAllNow(); }

    void set (int index, float value) { processor.setParameterFromHost (index, value); }

    const double rate;
    const int announced;
    Speaker_KorvanesAudioProcessor processor;

private:
    std::mt19937 rng { 1 };
    std::uniform_real_distribution<float> dist { -0.05f, 0.05f };
    juce::AudioBuffer<float> block { 2, 1 };
    juce::MidiBuffer midi;
};
} // namespace

TEST (RealtimeBlocks, DoNothingTheAudioThreadMustNot)
{
    const TempFolder root;
    fixture::writeLibrary (root.folder, 24000); // long recorded cabinet responses

    using namespace ParameterIndex;
    struct Case
    {
        const char* name;
        std::function<std::string (Session&)> run; // the blocks that are watched
    };
    const Case cases[] = {
        { "first block after prepare (loads both, builds)", [] (Session& s) { return s.play (s.announced); } },
        { "ordinary blocks, steady and uneven",
          [] (Session& s)
          {
              s.play (s.announced);
              std::string made;
              const int lengths[] = { s.announced, 1, 17, s.announced - 1, 3 };
              for (int i = 0; i < 1500; ++i)
                  made += s.play (lengths[i % 5]);
              return made;
          } },
        { "load hitting the read-ahead",
          [] (Session& s)
          {
              s.play (s.announced);
              s.settle();
              s.set (mic2_position, 3.0f);
              return s.play (s.announced);
          } },
        { "load of a file changed since the read-ahead",
          [&root] (Session& s)
          {
              s.play (s.announced);
              const auto folder = root.folder.getChildFile ("IRs_Korvanes").getChildFile (IREngine::rateFolderName (s.rate));
              fixture::writeWav (folder.getChildFile ("Korvane JJ EDGE 0.wav"), { std::vector<float> (30000, 0.001f) }, s.rate);
              s.set (mic2_position, 1.0f);
              auto made = s.play (s.announced);
              s.settle(); // read and made ready in the background
              for (int i = 0; i < 4; ++i)
                  made += s.play (s.announced); // served again from the fresh copy
              return made;
          } },
        { "rebuild (balance), old tail sounding",
          [] (Session& s)
          {
              s.play (s.announced);
              s.set (balance, 0.5f);
              auto made = s.play (s.announced);
              for (int i = 0; i < 50; ++i)
                  made += s.play (s.announced);
              return made;
          } },
        { "eco rebuild",
          [] (Session& s)
          {
              s.play (s.announced);
              s.set (eco_mode, 1.0f);
              auto made = s.play (s.announced);
              s.set (balance, -0.7f);
              made += s.play (s.announced);
              return made;
          } },
        { "eco mode, balance automated in small steps",
          [] (Session& s)
          {
              s.play (s.announced);
              s.set (eco_mode, 1.0f);
              std::string made = s.play (s.announced);
              for (int i = 0; i < 300; ++i)
              {
                  s.set (balance, 0.2f + 0.002f * (float) i);
                  made += s.play (s.announced);
              }
              return made;
          } },
        { "position changes faster than tails end",
          [] (Session& s)
          {
              s.play (s.announced);
              std::string made;
              for (int i = 0; i < 24; ++i)
              {
                  s.set (mic1_position, (float) (i % 5));
                  made += s.play (s.announced);
              }
              return made;
          } },
        { "live again after an offline stretch (an export)",
          [] (Session& s)
          {
              s.play (s.announced);
              s.processor.setNonRealtime (true); // offline the engine may allocate: not watched
              for (int i = 0; i < 6; ++i)
              {
                  s.set (mic1_position, (float) (i % 5));
                  s.play (s.announced);
              }
              s.processor.setNonRealtime (false);
              std::string made;
              for (int i = 0; i < 6; ++i)
              {
                  s.set (mic2_position, (float) (i % 5));
                  made += s.play (s.announced);
              }
              return made;
          } },
        { "bypassed blocks, tails sounding, and back",
          [] (Session& s)
          {
              s.play (s.announced);
              s.set (mic1_position, 2.0f);
              auto made = s.play (s.announced);
              for (int i = 0; i < 3; ++i)
                  made += s.play (s.announced, true);
              return made + s.play (s.announced) + s.play (s.announced);
          } },
        { "longer block than announced", [] (Session& s) { s.play (s.announced); return s.play (s.announced * 5 + 3); } },
        { "0-sample block carrying a change",
          [] (Session& s)
          {
              s.play (s.announced);
              s.set (solo1_is_selected, 1.0f);
              auto made = s.play (0);
              return made + s.play (s.announced);
          } },
    };

    for (const double rate : { 44100.0, 88200.0, 96000.0, 192000.0 })
        for (const auto& c : cases)
        {
            SCOPED_TRACE (::testing::Message() << rate << " Hz: " << c.name);
            Session session (root.folder, rate, 64);
            session.settle();
            EXPECT_EQ (c.run (session), "");
            // The long responses were played, at the session rate.
            const double folderRate = rate == 96000.0 ? 96000.0 : 44100.0;
            EXPECT_NEAR (session.processor.getEngine().getMicIR (0).getNumSamples(), 24000.0 * rate / folderRate, 1.0);
        }
    // mono input
    Session mono (root.folder, 48000.0, 128, 1);
    EXPECT_EQ (mono.play (128) + mono.play (33), "");
}

TEST (RealtimeBlocks, TheWatchSeesWhatItWatches)
{
    // Without a realtime host, a load reads its file on the calling thread: the watch
    // must see that.
    const TempFolder root;
    fixture::writeLibrary (root.folder, 256);
    Speaker_KorvanesAudioProcessor processor;
    processor.setNonRealtime (true);
    processor.getEngine().setLibraryRoot (root.folder);
    processor.setPlayConfigDetails (2, 2, 48000.0, 64);
    CaptureStdout quiet;
    processor.prepareToPlay (48000.0, 64);

    juce::AudioBuffer<float> block (2, 64);
    juce::MidiBuffer midi;
    block.clear();
    Watch watch;
    processor.processBlock (block, midi);
    const auto made = watch.made();
    EXPECT_NE (made.find ("stat"), std::string::npos) << made;
}

JUCE_END_IGNORE_WARNINGS_GCC_LIKE
