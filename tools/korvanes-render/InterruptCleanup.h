#pragma once

#include <csignal>

// Removes one file when a signal from outside ends the process (SIGINT, SIGTERM, SIGHUP,
// SIGPIPE, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU), then lets the
// signal end it as it would have (the exit status still shows the signal). The renderer's
// half-written temporary output is that file. A signal the process was started with
// ignored (nohup, a background job) stays ignored.
//
// The handler only calls unlinkat, signal and raise on a folder descriptor and a name
// copied in advance, which are safe in a signal handler; the descriptor finds the file
// also after its folder was renamed. One file at a time, for the whole process.
class InterruptCleanup
{
public:
    // Removes the file name in the folder of the descriptor folder when one of the signals
    // arrives; false (nothing armed) when the name does not fit the copy kept for the
    // handler. The descriptor must stay open while armed.
    static bool arm (int folder, const char* name) noexcept;
    static void disarm() noexcept;

    // Holds the signals back for its lifetime, so that creating a file and arming (or
    // renaming it and disarming) cannot be split by one: a signal that arrives meanwhile
    // is handled when the hold ends.
    class Hold
    {
    public:
        Hold() noexcept;
        ~Hold();
        Hold (const Hold&) = delete;
        Hold& operator= (const Hold&) = delete;

    private:
        sigset_t previous;
    };
};
