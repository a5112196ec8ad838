#include "InterruptCleanup.h"

#include <atomic>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace
{
// Every signal whose default action ends the process and that reaches a renderer from
// outside: Ctrl-C and Ctrl-\, kill, a closed terminal, a reader of its output that went
// away, the user signals, timers and CPU limits. (SIGXFSZ is ignored by the renderer, which
// then sees a failed write; signals of its own faults are not the user's doing.)
constexpr int handledSignals[] = { SIGINT,    SIGTERM, SIGHUP,  SIGPIPE, SIGQUIT, SIGUSR1,
                                   SIGUSR2,   SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU };

char armedName[NAME_MAX + 1];
volatile sig_atomic_t armedFolder = -1;
volatile sig_atomic_t armed = 0;

extern "C" void removeArmedFileAndDie (int signalNumber)
{
    if (armed != 0)
        ::unlinkat (armedFolder, armedName, 0);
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

bool InterruptCleanup::arm (int folder, const char* name) noexcept
{
    disarm();
    const size_t length = std::strlen (name);
    if (length >= sizeof (armedName))
        return false;

    std::memcpy (armedName, name, length + 1);
    armedFolder = folder;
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
