#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "dsp/AlignedBuffer.h"

// The engine's diagnostic lines on standard output, each written as given and flushed.
//
// Direct (the default, for tools and tests that run everything on one thread): a posted
// line is written at once. Queued (a realtime host): post copies the line into a ring of
// fixed size without allocating, locking or calling the system, and drain writes the lines
// out in order on another thread, so the audio thread never waits on a slow or full pipe.
// A line that does not fit in the ring is dropped and counted; the next drain says how
// many were lost, in one line.
//
// Threads: one thread posts at a time (the audio thread, or the thread that prepares the
// processor while no block runs). drain and write may run on any other thread; they
// serialise among themselves. setQueued only while nothing posts.
class DiagnosticLog
{
public:
    explicit DiagnosticLog (size_t capacityBytes = (size_t) 1 << 16);

    DiagnosticLog (const DiagnosticLog&) = delete;
    DiagnosticLog& operator= (const DiagnosticLog&) = delete;

    void setQueued (bool queued) noexcept;
    bool isQueued() const noexcept { return queued; }

    // One line made of the given pieces, concatenated. False when it was dropped.
    bool post (std::initializer_list<std::string_view> pieces) noexcept;

    // Writes the queued lines. Never on the audio thread.
    void drain();
    // Writes the queued lines the output takes now: a pipe that is full (its reader
    // stopped) keeps the rest queued for a later call, and so does another thread's
    // write under way. For a thread that other work waits on (the background thread of
    // every engine).
    void drainWithoutWaiting();
    // Writes the queued lines, waiting for the output's room at most this long in all;
    // what it has not taken by then stays queued (a closing host, a slow reader).
    void drainWaitingAtMost (int milliseconds);
    // Writes the queued lines, then text (off the audio thread, keeping the order).
    void write (std::string_view text);

    // Lines dropped since construction because the ring was full.
    uint64_t getNumDropped() const noexcept { return dropped.load (std::memory_order_relaxed); }

    // Formats a whole number into buffer (at least 24 chars) without allocating.
    static std::string_view formatInteger (int64_t value, char* buffer) noexcept;

private:
    void drainLocked (int maxWaitMilliseconds); // < 0: as long as the output takes
    void copyIn (uint64_t at, const char* bytes, size_t count) noexcept;
    void copyOut (uint64_t at, char* bytes, size_t count) const noexcept;

    AlignedBuffer storage; // the ring, as floats for their alignment; used as bytes
    size_t capacity = 0;   // bytes, a power of two
    std::atomic<uint64_t> writePosition { 0 };
    std::atomic<uint64_t> readPosition { 0 };
    std::atomic<uint64_t> dropped { 0 };
    uint64_t droppedReported = 0;
    bool queued = false;
    std::mutex drainLock;
    std::string line; // drain's buffer
};
