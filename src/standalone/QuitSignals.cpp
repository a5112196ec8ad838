#include "standalone/QuitSignals.h"

#include <atomic>
#include <csignal>

#if JUCE_LINUX || JUCE_BSD || JUCE_MAC
 #include <signal.h>
#endif

namespace
{
std::atomic<bool> quitSignalled { false };

#if JUCE_LINUX || JUCE_BSD || JUCE_MAC
constexpr int watchedSignals[] = { SIGTERM, SIGHUP };
struct sigaction previousActions[std::size (watchedSignals)];

extern "C" void noteQuitSignal (int signalNumber)
{
    // Only what a signal handler may do: a lock-free flag, and the default action again.
    if (quitSignalled.exchange (true))
    {
        std::signal (signalNumber, SIG_DFL);
        std::raise (signalNumber);
    }
}
#endif
} // namespace

QuitSignals::QuitSignals (std::function<void()> onQuit) : onQuitRequest (std::move (onQuit))
{
    static_assert (std::atomic<bool>::is_always_lock_free);
    quitSignalled.store (false);

#if JUCE_LINUX || JUCE_BSD || JUCE_MAC
    struct sigaction action {};
    action.sa_handler = noteQuitSignal;
    sigemptyset (&action.sa_mask);
    action.sa_flags = SA_RESTART;

    for (size_t i = 0; i < std::size (watchedSignals); ++i)
        sigaction (watchedSignals[i], &action, &previousActions[i]);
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
    if (quitSignalled.load() && onQuitRequest != nullptr)
    {
        stopTimer();
        onQuitRequest();
    }
}
