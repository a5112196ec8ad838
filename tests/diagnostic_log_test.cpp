// The engine's diagnostic lines leave the audio thread through a ring of fixed size: every
// line arrives whole and in order, a line that does not fit is dropped and counted, and the
// count is said once, later.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "engine/DiagnosticLog.h"
#include "processor/Speaker_KorvanesAudioProcessor.h"
#include "support/CaptureStdout.h"
#include "support/TempFolder.h"
#include "support/WavFixture.h"

TEST (DiagnosticLog, DirectLinesAreWrittenAtOnceQueuedOnesWhenDrained)
{
    DiagnosticLog log;
    {
        CaptureStdout capture;
        EXPECT_TRUE (log.post ({ "\nIR could not be loaded: ", "/some/path.wav", "\n" }));
        EXPECT_EQ (capture.text(), "\nIR could not be loaded: /some/path.wav\n");
    }

    log.setQueued (true);
    CaptureStdout capture;
    char digits[24];
    EXPECT_TRUE (log.post ({ "\nnew IRsum was created\t\tChannels:\t", DiagnosticLog::formatInteger (1, digits), "\n" }));
    EXPECT_TRUE (log.post ({ "\nbuffer.getNumChannels():\t", DiagnosticLog::formatInteger (2, digits), "\n\n" }));
    EXPECT_EQ (capture.text(), "");
    log.write ("\nSample Rate: 48000\n"); // what a non-realtime caller writes comes after
    EXPECT_EQ (capture.text(), "\nnew IRsum was created\t\tChannels:\t1\n\nbuffer.getNumChannels():\t2\n\n"
                               "\nSample Rate: 48000\n");
}

TEST (DiagnosticLog, AFullRingDropsLinesAndSaysHowManyOnce)
{
    DiagnosticLog log (1024);
    log.setQueued (true);
    const std::string line (100, 'x');
    int posted = 0, dropped = 0;
    for (int i = 0; i < 20; ++i)
        (log.post ({ line, "\n" }) ? posted : dropped) += 1;
    EXPECT_EQ (posted, 9); // 105 bytes each (length and text) in 1024
    EXPECT_EQ (dropped, 11);
    EXPECT_EQ (log.getNumDropped(), 11u);

    CaptureStdout capture;
    log.drain();
    std::string expected;
    for (int i = 0; i < posted; ++i)
        expected += line + "\n";
    expected += "\ndiagnostic lines dropped (the output could not keep up): 11\n";
    EXPECT_EQ (capture.text(), expected);

    // Said once: a later drain with nothing lost adds nothing.
    EXPECT_TRUE (log.post ({ "after\n" }));
    log.drain();
    EXPECT_EQ (capture.text(), expected + "after\n");
}

TEST (DiagnosticLog, LinesFromAnotherThreadArriveWholeAndInOrder)
{
    // One thread posts numbered lines as fast as it can while this one drains: every line
    // either arrives whole, in order, or is counted as dropped.
    DiagnosticLog log (4096);
    log.setQueued (true);
    std::atomic<bool> done { false };
    constexpr int count = 20000;
    std::thread producer ([&]
    {
        char digits[24];
        for (int i = 0; i < count; ++i)
            log.post ({ "line ", DiagnosticLog::formatInteger (i, digits), " of many, padded to some length\n" });
        done = true;
    });

    CaptureStdout capture;
    while (! done)
        log.drain();
    producer.join();
    log.drain();

    std::istringstream lines (capture.text());
    std::string text;
    int received = 0, last = -1;
    uint64_t reportedDropped = 0;
    while (std::getline (lines, text))
    {
        if (text.empty())
            continue;
        if (text.rfind ("diagnostic lines dropped", 0) == 0)
        {
            reportedDropped += std::stoull (text.substr (text.rfind (' ') + 1));
            continue;
        }
        ASSERT_EQ (text.substr (text.find (" of")), " of many, padded to some length") << text;
        const int number = std::stoi (text.substr (5));
        ASSERT_GT (number, last);
        last = number;
        ++received;
    }
    EXPECT_EQ ((uint64_t) received + log.getNumDropped(), (uint64_t) count);
    EXPECT_EQ (reportedDropped, log.getNumDropped());
}

TEST (DiagnosticLog, FormatsWholeNumbersWithoutAllocating)
{
    char digits[24];
    const std::pair<int64_t, const char*> cases[] = { { 0, "0" }, { 7, "7" }, { -12, "-12" }, { 1234567890123, "1234567890123" },
                                                      { INT64_MIN, "-9223372036854775808" } };
    for (const auto& [value, text] : cases)
        EXPECT_EQ (std::string (DiagnosticLog::formatInteger (value, digits)), text);
}

// Standard output may be a pipe whose reader has stopped. The background thread, which
// every engine's files and convolvers wait on, must not wait on it: its drain writes what
// the pipe takes and keeps the rest queued, whole, for when there is room again.
TEST (DiagnosticLog, AFullPipeKeepsTheLinesQueuedWithoutHoldingUpTheDrain)
{
    int pipeEnds[2];
    ASSERT_EQ (::pipe (pipeEnds), 0);
    std::cout.flush();
    const int savedOutput = ::dup (STDOUT_FILENO);
    ASSERT_GE (savedOutput, 0);

    // Standard output becomes the pipe, filled to the brim (no assertion may print then).
    ::dup2 (pipeEnds[1], STDOUT_FILENO);
    ::fcntl (STDOUT_FILENO, F_SETFL, ::fcntl (STDOUT_FILENO, F_GETFL) | O_NONBLOCK);
    const std::string filler (4096, 'f');
    size_t filled = 0;
    for (ssize_t n; (n = ::write (STDOUT_FILENO, filler.data(), filler.size())) > 0;)
        filled += (size_t) n;
    ::fcntl (STDOUT_FILENO, F_SETFL, ::fcntl (STDOUT_FILENO, F_GETFL) & ~O_NONBLOCK);

    DiagnosticLog log;
    log.setQueued (true);
    const bool posted = log.post ({ "\nnew IRsum was created\n" });
    auto drained = std::async (std::launch::async, [&] { log.drainWithoutWaiting(); });
    const bool returned = drained.wait_for (std::chrono::seconds (5)) == std::future_status::ready;

    // Room again: read what the pipe holds, then the lines kept come out on the next drain.
    std::string received;
    char chunk[4096];
    ::fcntl (pipeEnds[0], F_SETFL, ::fcntl (pipeEnds[0], F_GETFL) | O_NONBLOCK);
    const auto readAll = [&]
    {
        for (ssize_t n; (n = ::read (pipeEnds[0], chunk, sizeof chunk)) > 0;)
            received.append (chunk, (size_t) n);
    };
    readAll();
    drained.wait();
    const size_t before = received.size();
    log.drainWithoutWaiting();
    readAll();

    std::cout.flush();
    ::dup2 (savedOutput, STDOUT_FILENO);
    ::close (savedOutput);
    ::close (pipeEnds[0]);
    ::close (pipeEnds[1]);

    ASSERT_TRUE (posted);
    ASSERT_GT (filled, 0u);
    EXPECT_TRUE (returned) << "the drain waited on the full pipe";
    EXPECT_EQ (before, filled) << "nothing was written while the pipe was full";
    EXPECT_EQ (received.substr (filled), "\nnew IRsum was created\n");
}

namespace
{
// Standard output replaced by a pipe filled to the brim, for as long as it lives; what
// the pipe takes later is read into `received` by readAll. No assertion may print then.
struct FullPipeAsStdout
{
    FullPipeAsStdout()
    {
        if (::pipe (ends) != 0)
            return;
        std::cout.flush();
        saved = ::dup (STDOUT_FILENO);
        ::dup2 (ends[1], STDOUT_FILENO);
        ::fcntl (STDOUT_FILENO, F_SETFL, ::fcntl (STDOUT_FILENO, F_GETFL) | O_NONBLOCK);
        const std::string filler (4096, 'f');
        for (ssize_t n; (n = ::write (STDOUT_FILENO, filler.data(), filler.size())) > 0;)
            filled += (size_t) n;
        ::fcntl (STDOUT_FILENO, F_SETFL, ::fcntl (STDOUT_FILENO, F_GETFL) & ~O_NONBLOCK);
        ::fcntl (ends[0], F_SETFL, ::fcntl (ends[0], F_GETFL) | O_NONBLOCK);
    }
    ~FullPipeAsStdout()
    {
        std::cout.flush();
        ::dup2 (saved, STDOUT_FILENO);
        ::close (saved);
        ::close (ends[0]);
        ::close (ends[1]);
    }
    void readAll()
    {
        char chunk[4096];
        for (ssize_t n; (n = ::read (ends[0], chunk, sizeof chunk)) > 0;)
            received.append (chunk, (size_t) n);
    }

    int ends[2] = { -1, -1 };
    int saved = -1;
    size_t filled = 0;
    std::string received;
};
} // namespace

// A host whose standard output has stopped taking lines (a pipe nobody reads) prepares
// the plug-in, plays it and closes it without waiting on the pipe; lines the pipe does
// not take before the plug-in is closed are lost.
TEST (DiagnosticLog, AFullPipeHoldsUpNeitherAHostsPreparationNorItsClosing)
{
    const TempFolder root;
    fixture::writeLibrary (root.folder);
    bool returned = false;
    std::string received;
    size_t filled = 0;
    {
        FullPipeAsStdout output;
        filled = output.filled;
        auto processor = std::make_unique<Speaker_KorvanesAudioProcessor>();
        processor->getEngine().setLibraryRoot (root.folder);
        processor->setPlayConfigDetails (2, 2, 48000.0, 64);
        auto hosted = std::async (std::launch::async, [&]
        {
            processor->prepareToPlay (48000.0, 64);
            juce::AudioBuffer<float> block (2, 64);
            block.clear();
            juce::MidiBuffer midi;
            processor->processBlock (block, midi);
            processor.reset();
        });
        returned = hosted.wait_for (std::chrono::seconds (5)) == std::future_status::ready;
        output.readAll(); // room again, for a preparation that waited
        hosted.wait();
        received = output.received;
    }
    ASSERT_GT (filled, 0u);
    EXPECT_TRUE (returned) << "the host waited on the full pipe";
    EXPECT_EQ (received.size(), filled) << "nothing was written while the pipe was full";
}

// A reader that is only slow (a pipe through tee) still gets a closing plug-in's last
// lines, here those of its preparation, which the full pipe kept queued until then.
TEST (DiagnosticLog, AClosingPlugInWaitsAMomentForASlowReader)
{
    const TempFolder root;
    fixture::writeLibrary (root.folder);
    std::string received;
    {
        FullPipeAsStdout output;
        auto processor = std::make_unique<Speaker_KorvanesAudioProcessor>();
        processor->getEngine().setLibraryRoot (root.folder);
        processor->setPlayConfigDetails (2, 2, 48000.0, 64);
        processor->prepareToPlay (48000.0, 64);
        juce::AudioBuffer<float> block (2, 64);
        block.clear();
        juce::MidiBuffer midi;
        processor->processBlock (block, midi);

        auto closing = std::async (std::launch::async, [&] { processor.reset(); });
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
        output.readAll(); // the reader catches up while the plug-in closes
        closing.wait();
        output.readAll();
        received = output.received;
    }
    EXPECT_NE (received.find (".....prepareToPlay() done....."), std::string::npos);
}
