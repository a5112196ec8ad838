#include "InterruptCleanup.h"

#include <atomic>
#include <climits>
#include <cstring>
#include <pthread.h>
#include <unistd.h>

namespace
{
// Those that end a renderer in ordinary use: Ctrl-C, kill, a closed terminal, a reader of
// its output that went away.
constexpr int handledSignals[] = { SIGINT, SIGTERM, SIGHUP, SIGPIPE };

char armedPath[PATH_MAX];
volatile sig_atomic_t armed = 0;

extern "C" void removeArmedFileAndDie (int signalNumber)
{
    if (armed != 0)
        ::unlink (armedPath);
    ::signal (signalNumber, SIG_DFL);
    ::raise (signalNumber); // delivered as the handler returns, with the default action
}

void installHandlers() noexcept
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;

    for (int signalNumber : handledSignals)
    {
        struct sigaction current {};
        if (::sigaction (signalNumber, nullptr, &current) != 0 || current.sa_handler == SIG_IGN)
            continue;

        struct sigaction action {};
        action.sa_handler = removeArmedFileAndDie;
        sigemptyset (&action.sa_mask);
        ::sigaction (signalNumber, &action, nullptr);
    }
}

sigset_t handledSet() noexcept
{
    sigset_t set;
    sigemptyset (&set);
    for (int signalNumber : handledSignals)
        sigaddset (&set, signalNumber);
    return set;
}
} // namespace

bool InterruptCleanup::arm (const char* path) noexcept
{
    disarm();
    const size_t length = std::strlen (path);
    if (length >= sizeof (armedPath))
        return false;

    std::memcpy (armedPath, path, length + 1);
    installHandlers();
    std::atomic_signal_fence (std::memory_order_seq_cst); // the path is whole before it is armed
    armed = 1;
    return true;
}

void InterruptCleanup::disarm() noexcept
{
    armed = 0;
}

InterruptCleanup::Hold::Hold() noexcept
{
    const sigset_t set = handledSet();
    ::pthread_sigmask (SIG_BLOCK, &set, &previous);
}

InterruptCleanup::Hold::~Hold()
{
    ::pthread_sigmask (SIG_SETMASK, &previous, nullptr);
}
