#include "ZitaPeer.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <zita-convolver.h>

#if ZITA_CONVOLVER_MAJOR_VERSION != 4
 #error "The zita peer is written for zita-convolver 4"
#endif

namespace
{
// True once every thread of this process other than the calling one is asleep (state S in
// /proc), false if that has not happened before the timeout.
bool waitUntilOtherThreadsSleep (std::chrono::milliseconds timeout)
{
    const auto self = juce::String ((int) syscall (SYS_gettid));
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;)
    {
        bool allAsleep = true;
        for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        {
            if (task.getFileName() == self)
                continue;
            // "<tid> (<name>) <state> ...": the state follows the last ')'.
            const auto stat = task.getChildFile ("stat").loadFileAsString();
            const auto state = stat.fromLastOccurrenceOf (")", false, false).trimStart().substring (0, 1);
            if (state != "S")
                allAsleep = false;
        }
        if (allAsleep)
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
}
} // namespace

ZitaPeer::ZitaPeer (const juce::AudioBuffer<float>& response, int blockLength_)
    : convolver (std::make_unique<Convproc>()), blockLength (blockLength_)
{
    minPartition = juce::jmax ((int) Convproc::MINPART, blockLength);
    latency = minPartition == blockLength ? 0 : 2 * minPartition - blockLength;

    const int length = response.getNumSamples();
    convolver->set_options (Convproc::OPT_FFTW_MEASURE | Convproc::OPT_VECTOR_MODE);
    if (convolver->configure (2, 2, (uint32_t) length, (uint32_t) blockLength, (uint32_t) minPartition,
                              Convproc::MAXPART, 0.0f)
        != 0)
    {
        failure = "zita-convolver rejected the configuration (B = " + std::to_string (blockLength) + ")";
        return;
    }

    // impdata_create takes a non-const pointer but only reads through it.
    juce::AudioBuffer<float> copy (response);
    if (convolver->impdata_create (0, 0, 1, copy.getWritePointer (0), 0, length) != 0
        || convolver->impdata_link (0, 0, 1, 1) != 0)
    {
        failure = "zita-convolver could not take the response";
        return;
    }

    if (convolver->start_process (0, SCHED_OTHER) != 0)
    {
        failure = "zita-convolver did not start";
        return;
    }

    // zita expects its level threads to be up before audio flows (as in jconvolver): a
    // level whose thread has not yet entered its loop is computed on the calling thread,
    // in another period than its thread delivers it, and a stop_process that comes before
    // that thread has started is missed by it (cleanup then waits for ever). So wait until
    // the threads sleep on their semaphores, then run silence through every level's
    // period so that nothing of the start-up remains in the output.
    if (! waitUntilOtherThreadsSleep (std::chrono::seconds (5)))
    {
        failure = "zita-convolver's threads did not start within 5 s";
        return;
    }
    juce::AudioBuffer<float> silence (2, blockLength), ignored (2, blockLength);
    silence.clear();
    for (int done = 0; done < 4 * (int) Convproc::MAXPART; done += blockLength)
        process (silence, ignored);
}

ZitaPeer::~ZitaPeer()
{
    if (convolver->state() == Convproc::ST_PROC)
        convolver->stop_process();

    // cleanup() polls every 100 ms, without end, until the level threads have ended; wait
    // here with a limit and rather leave a stuck convolver behind than hang the benchmark.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (5);
    while (! convolver->check_stop())
    {
        if (std::chrono::steady_clock::now() > deadline)
        {
            std::fprintf (stderr, "zita-convolver's threads did not stop; its convolver is left behind\n");
            convolver.release();
            return;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    convolver->cleanup();
}

void ZitaPeer::process (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output)
{
    const size_t bytes = (size_t) blockLength * sizeof (float);
    for (int ch = 0; ch < 2; ++ch)
        std::memcpy (convolver->inpdata ((uint32_t) ch), input.getReadPointer (ch), bytes);
    convolver->process (true);
    for (int ch = 0; ch < 2; ++ch)
        std::memcpy (output.getWritePointer (ch), convolver->outdata ((uint32_t) ch), bytes);
}
