// Response files that would make a load allocate gigabytes, never finish or block the
// audio thread. Each load runs in a child process with a deadline and, where the fault
// was an allocation, a tight address-space limit, so that a regression fails the test
// instead of hanging or exhausting the machine.

#include <gtest/gtest.h>

#include "support/CaptureStdout.h"
#include "support/FailedLoad.h"
#include "support/TempFolder.h"
#include "support/WavChunks.h"

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/IREngine.h"

namespace
{
using namespace wavchunks;

// 16-bit mono samples 1000, 2000, ... (n of them).
Chunk pcm16Data (int n)
{
    Bytes body;
    for (int i = 0; i < n; ++i)
        putLE (body, (uint64_t) (1000 * (i + 1)), 2);
    return { "data", body };
}

Chunk ds64Chunk (uint64_t riffSize, uint64_t dataSize, uint32_t bodySize = 28)
{
    Bytes body;
    putLE (body, riffSize, 8);
    putLE (body, dataSize, 8);
    putLE (body, 0, 8); // sample count
    putLE (body, 0, 4); // table length
    body.resize (bodySize, 0);
    return { "ds64", body };
}

Bytes bytesOf (const char* text)
{
    return Bytes (text, text + std::strlen (text));
}

Bytes concat (std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const auto& p : parts)
        all.insert (all.end(), p.begin(), p.end());
    return all;
}

// ---- running a load in a child process -------------------------------------------------

struct ChildEnd
{
    bool timedOut = false;
    int exitCode = -1; // when it exited
    int signal = 0;    // when a signal ended it

    bool succeeded() const { return ! timedOut && signal == 0 && exitCode == 0; }
    std::string describe() const
    {
        if (timedOut)
            return "did not finish in time";
        if (signal != 0)
            return "ended by signal " + std::to_string (signal);
        return "exit code " + std::to_string (exitCode);
    }
};

size_t addressSpaceInUse()
{
    long pages = 0;
    if (FILE* f = std::fopen ("/proc/self/statm", "r"))
    {
        if (std::fscanf (f, "%ld", &pages) != 1)
            pages = 0;
        std::fclose (f);
    }
    return (size_t) pages * (size_t) sysconf (_SC_PAGESIZE);
}

// Runs body in a forked child, which exits with body's result. headroomBytes > 0 limits
// the child's address space to what it uses now plus that much, so that an allocation of
// gigabytes fails there (and a reader that does not expect that crashes) instead of
// being granted by overcommit. A child still running after the deadline is killed.
ChildEnd runInChild (const std::function<int()>& body, size_t headroomBytes, double seconds = 10.0)
{
    std::fflush (stdout);
    const pid_t pid = fork();
    if (pid == 0)
    {
        if (headroomBytes > 0)
        {
            const rlim_t limit = (rlim_t) (addressSpaceInUse() + headroomBytes);
            const struct rlimit r { limit, limit };
            if (setrlimit (RLIMIT_AS, &r) != 0)
                _exit (90);
        }
        _exit (body());
    }

    ChildEnd end;
    if (pid < 0)
        return end;

    const auto deadline = juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0;
    int status = 0;
    for (;;)
    {
        const pid_t done = waitpid (pid, &status, WNOHANG);
        if (done == pid)
            break;
        if (juce::Time::getMillisecondCounterHiRes() > deadline)
        {
            kill (pid, SIGKILL);
            waitpid (pid, &status, 0);
            end.timedOut = true;
            return end;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }

    if (WIFEXITED (status))
        end.exitCode = WEXITSTATUS (status);
    else if (WIFSIGNALED (status))
        end.signal = WTERMSIG (status);
    return end;
}

// Exit codes of a child that loaded a file.
constexpr int failedAsSpecified = 0, loadedAnyway = 1, wrongLog = 2;

int readExpectingFailure (const juce::String& path)
{
    CaptureStdout capture;
    const auto loaded = IREngine::readIRFile (path);
    if (! isFailedLoad (loaded))
        return loadedAnyway;
    return capture.text() == failureLog (path) ? failedAsSpecified : wrongLog;
}

constexpr size_t tightHeadroom = (size_t) 64 << 20;

// ---- fixtures -----------------------------------------------------------------------------

// The 244-byte file of the report: 64 samples of 16-bit mono, then a chunk that declares
// nearly 4 GiB and holds 64 bytes.
Bytes withHugeChunk (const char* id, bool beforeData = false)
{
    Chunk huge { id, Bytes (64, 0x11), 0xfffffff0 };
    if (beforeData)
        return waveFile ({ fmtChunk (1, 16), huge, pcm16Data (64) });
    return waveFile ({ fmtChunk (1, 16), pcm16Data (64), huge });
}

struct FileCase
{
    const char* name;
    Bytes bytes;
};
} // namespace

TEST (ResponseFileChunks, ASizeRunningPastTheEndIsAFailedLoadWithoutAllocatingIt)
{
    ASSERT_EQ (withHugeChunk ("smpl").size(), 244u);

    TempFolder temp;

    const std::vector<FileCase> cases = {
        { "smpl", withHugeChunk ("smpl") },
        { "bext", withHugeChunk ("bext") },
        { "inst", withHugeChunk ("inst") },
        { "cue", withHugeChunk ("cue ") },
        { "smpl before data", withHugeChunk ("smpl", true) },
        { "bext before data", withHugeChunk ("bext", true) },
        { "iXML", withHugeChunk ("iXML") },
        { "LIST", withHugeChunk ("LIST") },
        { "unknown chunk", withHugeChunk ("zzzz") },
        { "fmt", waveFile ({ { "fmt ", fmtChunk (1, 16).body, 0xfffffff0 }, pcm16Data (64) }) },
        { "data one byte too long", waveFile ({ fmtChunk (1, 16), { "data", pcm16Data (64).body, 129 } }) },
        // RF64: the sizes that count are the ds64 ones
        { "RF64 without ds64", waveFile ({ fmtChunk (1, 16), pcm16Data (64) }, "RF64", 0xffffffff) },
        { "RF64 ds64 data size past the end",
          waveFile ({ ds64Chunk (200, (uint64_t) 1 << 32), fmtChunk (1, 16),
                      { "data", pcm16Data (64).body, 0xffffffff } },
                    "RF64", 0xffffffff) },
        { "RF64 ds64 data size of 2^63 - 1",
          waveFile ({ ds64Chunk (200, INT64_MAX), fmtChunk (1, 16),
                      { "data", pcm16Data (64).body, 0xffffffff } },
                    "RF64", 0xffffffff) },
        { "RF64 negative ds64 data size",
          waveFile ({ ds64Chunk (200, (uint64_t) -128), fmtChunk (1, 16),
                      { "data", pcm16Data (64).body, 0xffffffff } },
                    "RF64", 0xffffffff) },
        { "RF64 ds64 data size 0 and data chunk 0xFFFFFFFF",
          waveFile ({ ds64Chunk (200, 0), fmtChunk (1, 16), { "data", pcm16Data (64).body, 0xffffffff } },
                    "RF64", 0xffffffff) },
        { "RF64 ds64 too short",
          waveFile ({ ds64Chunk (200, 128, 24), fmtChunk (1, 16), pcm16Data (64) }, "RF64", 0xffffffff) },
        { "RF64 ds64 past the end",
          waveFile ({ { "ds64", ds64Chunk (200, 128).body, 0xfffffff0 } }, "RF64", 0xffffffff) },
        { "RF64 metadata past the end",
          waveFile ({ ds64Chunk (400, 128), fmtChunk (1, 16), pcm16Data (64), { "bext", Bytes (64, 1), 0xfffffff0 } },
                    "RF64", 0xffffffff) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto path = temp.write (juce::String (c.name) + ".wav", c.bytes).getFullPathName();
        const auto end = runInChild ([&] { return readExpectingFailure (path); }, tightHeadroom);
        EXPECT_TRUE (end.succeeded()) << end.describe();
    }
}

TEST (ResponseFileChunks, MetadataIsNeverParsed)
{
    // Metadata the reader's parsers cannot cope with, around 4 good samples that must load.
    std::string deep;
    for (int i = 0; i < 200000; ++i)
        deep += "<a>";
    for (int i = 0; i < 200000; ++i)
        deep += "</a>";

    const std::vector<FileCase> cases = {
        // the XML parser spins on a processing instruction followed by text
        { "iXML processing instruction", waveFile ({ fmtChunk (1, 16), pcm16Data (4),
                                                     { "iXML", bytesOf ("<PROPERTIES><?x y?>text</PROPERTIES>") } }) },
        { "axml processing instruction", waveFile ({ fmtChunk (1, 16), pcm16Data (4),
                                                     { "axml", bytesOf ("<PROPERTIES><?x y?>text</PROPERTIES>") } }) },
        // and recurses once per nested element
        { "iXML nested 200000 deep",
          waveFile ({ fmtChunk (1, 16), { "iXML", Bytes (deep.begin(), deep.end()) }, pcm16Data (4) }) },
        // an adtl list is walked to its padded end: at the end of the file without its pad
        // byte that walk never finishes
        { "LIST adtl without its last pad byte",
          waveFile ({ fmtChunk (1, 16), pcm16Data (4),
                      { "LIST", concat ({ bytesOf ("adtl"), bytesOf ("zzzz"), Bytes (4, 0), Bytes (1, 7) }), -1,
                        false } }) },
        // a labl text shorter than its identifier is read as the rest of the file, each time
        { "LIST adtl of empty labl",
          waveFile ({ fmtChunk (1, 16),
                      { "LIST", concat ({ bytesOf ("adtl"), concat ({ bytesOf ("labl"), Bytes (4, 0) }),
                                          concat ({ bytesOf ("labl"), Bytes (4, 0) }) }) },
                      pcm16Data (4) }) },
    };

    TempFolder temp;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto path = temp.write (juce::String (c.name) + ".wav", c.bytes).getFullPathName();
        const auto end = runInChild (
            [&]
            {
                const auto loaded = IREngine::readIRFile (path);
                return loaded.getNumChannels() == 1 && loaded.getNumSamples() == 4
                               && std::abs (loaded.getSample (0, 3) - 0.4f) < 1e-6f
                           ? 0
                           : 1;
            },
            tightHeadroom);
        EXPECT_TRUE (end.succeeded()) << end.describe();
    }
}

TEST (ResponseFileChunks, AFileLargerThanAnyResponseIsNotRead)
{
    // 40 MB, sparse: a valid start, then a bext chunk that fits the file but whose size the
    // reader would allocate. No response the engine accepts needs a file this large.
    TempFolder temp;
    const auto file = temp.write ("large.wav", waveFile ({ fmtChunk (1, 16), pcm16Data (64),
                                                           { "bext", {}, 40 << 20, false } }));
    ASSERT_EQ (truncate (file.getFullPathName().toRawUTF8(), (off_t) file.getSize() + (40 << 20)), 0);

    const auto end = runInChild ([&] { return readExpectingFailure (file.getFullPathName()); }, (size_t) 16 << 20);
    EXPECT_TRUE (end.succeeded()) << end.describe();
}

TEST (ResponseFileFormats, FormatsTheReaderCannotHandleFail)
{
    // A sample size above 64 bits makes the reader divide the byte rate by the sample rate
    // as ints: INT_MIN by -1 traps.
    Bytes trapping;
    putLE (trapping, 1, 2);
    putLE (trapping, 1, 2);
    putLE (trapping, 0xffffffff, 4);
    putLE (trapping, 0x80000000, 4);
    putLE (trapping, 2, 2);
    putLE (trapping, 72, 2);

    Bytes shortFormat = fmtChunk (1, 16).body;
    shortFormat.resize (12);

    TempFolder temp;
    const std::vector<FileCase> cases = {
        { "byte rate over sample rate traps", waveFile ({ { "fmt ", trapping }, { "data", Bytes (64, 0) } }) },
        // the reader would take the rest of the format from the data chunk's header
        { "fmt of 12 bytes", waveFile ({ { "fmt ", shortFormat }, { "data", Bytes (64, 0x40) } }) },
        // the reader accepts these and leaves their samples unconverted: they loaded as silence
        { "12-bit", waveFile ({ fmtChunk (1, 12, 1, 2), { "data", Bytes (64, 0x40) } }) },
        { "20-bit", waveFile ({ fmtChunk (1, 20, 1, 3), { "data", Bytes (66, 0x40) } }) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto path = temp.write (juce::String (c.name) + ".wav", c.bytes).getFullPathName();
        const auto end = runInChild ([&] { return readExpectingFailure (path); }, 0);
        EXPECT_TRUE (end.succeeded()) << end.describe();
    }
}

TEST (ResponseFileChunks, WellFormedFilesStillLoad)
{
    TempFolder temp;
    const Bytes oddSamples = { 0x80 + 64, 0x80 - 64, 0x80 + 32 }; // 8-bit: 0.5, -0.5, 0.25

    struct Case
    {
        const char* name;
        Bytes bytes;
        std::vector<float> expected; // channel 0, normalised
    };
    const std::vector<float> ramp4 = { 0.1f, 0.2f, 0.3f, 0.4f }; // 1000..4000 over their sum
    const std::vector<Case> cases = {
        { "plain", waveFile ({ fmtChunk (1, 16), pcm16Data (4) }), ramp4 },
        { "odd chunks with their pad bytes",
          waveFile ({ { "zzzz", Bytes (3, 9) }, fmtChunk (1, 16), { "yyyy", Bytes (1, 9) }, pcm16Data (4) }), ramp4 },
        { "odd data chunk at the end without its pad byte",
          waveFile ({ fmtChunk (1, 8), { "data", oddSamples, -1, false } }), { 0.4f, -0.4f, 0.2f } },
        { "metadata after the data",
          waveFile ({ fmtChunk (1, 16), pcm16Data (4), { "smpl", Bytes (36, 0) }, { "bext", Bytes (602, 0) },
                      { "cue ", Bytes (4, 0) }, { "inst", Bytes (7, 0) } }),
          ramp4 },
        { "LIST INFO and adtl",
          waveFile ({ fmtChunk (1, 16),
                      { "LIST", concat ({ bytesOf ("INFO"), bytesOf ("INAM"), { 5, 0, 0, 0 }, bytesOf ("cab 1"),
                                          { 0 } }) },
                      { "LIST", concat ({ bytesOf ("adtl"), bytesOf ("labl"), { 6, 0, 0, 0 }, { 1, 0, 0, 0 },
                                          bytesOf ("a"), { 0 }, bytesOf ("ltxt"), { 20, 0, 0, 0 }, Bytes (20, 0) }) },
                      pcm16Data (4) }),
          ramp4 },
        // bytes beyond the RIFF size are not walked, whatever they look like
        { "trailing bytes beyond the RIFF size",
          concat ({ waveFile ({ fmtChunk (1, 16), pcm16Data (4) }), bytesOf ("bext"), { 0xf0, 0xff, 0xff, 0xff } }),
          ramp4 },
        { "RF64 with ds64 sizes",
          waveFile ({ ds64Chunk (4 + 36 + 24 + 8 + 8, 8), fmtChunk (1, 16),
                      { "data", pcm16Data (4).body, 0xffffffff } },
                    "RF64", 0xffffffff),
          ramp4 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto path = temp.write (juce::String (c.name) + ".wav", c.bytes).getFullPathName();
        CaptureStdout capture;
        const auto loaded = IREngine::readIRFile (path);
        EXPECT_EQ (capture.text(), "");
        ASSERT_EQ (loaded.getNumChannels(), 1);
        ASSERT_EQ (loaded.getNumSamples(), (int) c.expected.size());
        for (int i = 0; i < loaded.getNumSamples(); ++i)
            EXPECT_NEAR (loaded.getSample (0, i), c.expected[(size_t) i], 1e-6f) << i;
    }
}

// ---- what is opened ---------------------------------------------------------------------

TEST (ResponseFileKinds, OnlyRegularFilesAreOpened)
{
    TempFolder temp;
    const auto folder = temp.folder.getChildFile ("IRs_Korvanes/48000");
    ASSERT_TRUE (folder.createDirectory());
    const auto fifo = temp.folder.getChildFile ("fifo");
    ASSERT_EQ (mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    // Mic 1's default file as each kind of thing that is not a regular file.
    const auto name = IREngine::irFileName (4.0f, 0.0f, 1.0f);
    const auto path = folder.getChildFile (name).getFullPathName();
    const std::pair<const char*, std::function<bool()>> kinds[] = {
        { "FIFO", [&] { return mkfifo (path.toRawUTF8(), 0600) == 0; } },
        { "link to a FIFO", [&] { return symlink (fifo.getFullPathName().toRawUTF8(), path.toRawUTF8()) == 0; } },
        { "folder", [&] { return mkdir (path.toRawUTF8(), 0700) == 0; } },
        { "link to a device", [&] { return symlink ("/dev/null", path.toRawUTF8()) == 0; } },
    };

    for (const auto& [kind, make] : kinds)
    {
        SCOPED_TRACE (kind);
        ASSERT_TRUE (make());

        // read on demand, and through the engine with the folder read ahead first
        auto end = runInChild ([&] { return readExpectingFailure (path); }, 0);
        EXPECT_TRUE (end.succeeded()) << end.describe();

        end = runInChild (
            [&]
            {
                IREngine engine;
                engine.setLibraryRoot (temp.folder);
                CaptureStdout capture;
                engine.updateIRLocation (48000.0);
                const auto before = capture.text();
                engine.loadMicIR (1, 4.0f, 0.0f, 1.0f);
                if (! isFailedLoad (engine.getMicIR (0)))
                    return loadedAnyway;
                return capture.text() == before + failureLog (path) ? failedAsSpecified : wrongLog;
            },
            0);
        EXPECT_TRUE (end.succeeded()) << end.describe();

        juce::File (path).deleteRecursively();
        ASSERT_FALSE (juce::File (path).exists());
    }
}

TEST (ResponseFileKinds, ALinkToARegularFileLoads)
{
    TempFolder temp;
    const auto target = temp.write ("target.wav", waveFile ({ fmtChunk (1, 16), pcm16Data (4) }));
    const auto link = temp.folder.getChildFile ("link.wav");
    ASSERT_EQ (symlink (target.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);

    const auto loaded = IREngine::readIRFile (link.getFullPathName());
    ASSERT_EQ (loaded.getNumSamples(), 4);
    EXPECT_FLOAT_EQ (loaded.getSample (0, 3), 0.4f);
}
