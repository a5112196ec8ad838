#include "standalone/QuitSignals.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>

#if JUCE_LINUX || JUCE_BSD || JUCE_MAC
 #include <signal.h>
 #include <time.h>
#endif

namespace
{
// When the first signal came (monotonic ms, 0 for none yet): a request to quit.
std::atomic<long long> firstSignalMs { 0 };

#if JUCE_LINUX || JUCE_BSD || JUCE_MAC
constexpr int watchedSignals[] = { SIGTERM, SIGHUP };
struct sigaction previousActions[std::size (watchedSignals)];

// How long after the first signal a further one is still taken as part of the same request.
std::atomic<long long> graceMs { 0 };

long long monotonicMs() noexcept
{
    timespec now {};
    clock_gettime (CLOCK_MONOTONIC, &now); // async-signal-safe
    return (long long) now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

extern "C" void noteQuitSignal (int signalNumber)
{
    // Only what a signal handler may do: lock-free atomics, the clock, and the default
    // action again. A closed terminal sends SIGHUP twice within milliseconds (the shell
    // passes its own on, and the kernel signals the foreground group when the shell ends),
    // and a session may send SIGHUP and SIGTERM together: such a burst is one request.
    // The first signal's time is set by one compare-and-swap, so that a second signal
    // handled on another thread at the same moment sees it.
    const int savedErrno = errno;
    const long long now = std::max (monotonicMs(), 1LL);
    long long first = 0;
    if (! firstSignalMs.compare_exchange_strong (first, now) && now - first >= graceMs.load())
    {
        std::signal (signalNumber, SIG_DFL);
        std::raise (signalNumber);
    }

    errno = savedErrno;
}
#endif
} // namespace

QuitSignals::QuitSignals (std::function<void()> onQuit, int graceMilliseconds) : onQuitRequest (std::move (onQuit))
{
    static_assert (std::atomic<long long>::is_always_lock_free);
    firstSignalMs.store (0);

#if JUCE_LINUX || JUCE_BSD || JUCE_MAC
    graceMs.store (graceMilliseconds);
    struct sigaction action {};
    action.sa_handler = noteQuitSignal;
    sigemptyset (&action.sa_mask);
    action.sa_flags = SA_RESTART;

    for (size_t i = 0; i < std::size (watchedSignals); ++i)
        sigaction (watchedSignals[i], &action, &previousActions[i]);
#else
    juce::ignoreUnused (graceMilliseconds);
#endif

    startTimer (100);
}

QuitSignals::~QuitSignals()
{
    stopTimer();

#if JUCE_LINUX || JUCE_BSD || JUCE_MAC
    for (size_t i = 0; i < std::size (watchedSignals); ++i)
        sigaction (watchedSignals[i], &previousActions[i], nullptr);
#endif
}

void QuitSignals::timerCallback()
{
    // Asked once; a further signal while quitting ends the process (see the handler).
    if (firstSignalMs.load() != 0 && onQuitRequest != nullptr)
    {
        stopTimer();
        onQuitRequest();
    }
}
