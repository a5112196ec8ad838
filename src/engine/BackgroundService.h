#pragma once

#include <functional>

// One thread for the whole process that does the engines' work that must not run on the
// audio thread: writing out queued diagnostic lines, checking the response library for
// changed files and reading them, preparing convolvers. Each engine in realtime use adds
// itself with a tick function, which runs every few milliseconds until it is removed.
// The thread starts with the first client and ends with the last.
//
// Threads: add, remove and runAllNow from any thread but the audio thread. remove waits
// for a tick of that client that is running, so after it returns the tick never runs
// again. A client's tick must not call add or remove.
namespace BackgroundService
{
void add (const void* client, std::function<void()> tick);
void remove (const void* client);

// Runs every client's tick once on the calling thread (tests, and tools that want the
// work done now).
void runAllNow();

// How long the thread sleeps between rounds.
constexpr int tickMilliseconds = 10;
} // namespace BackgroundService
