#pragma once

#include <csignal>

// Removes one file when SIGINT, SIGTERM, SIGHUP or SIGPIPE ends the process, then lets
// the signal end it as it would have (the exit status still shows the signal). The
// renderer's half-written temporary output is that file. A signal the process was started with
// ignored (nohup, a background job) stays ignored.
//
// The handler only calls unlink, signal and raise on a path copied in advance, which are
// safe in a signal handler. One file at a time, for the whole process.
class InterruptCleanup
{
public:
    // Removes path when one of the signals arrives; false (nothing armed) when the path
    // does not fit the copy kept for the handler.
    static bool arm (const char* path) noexcept;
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
